'use strict';
// The progress bar on a terminal, and the rate it tells its speed against.
const { timeLeft } = require('../format');
const { probeRecording } = require('../inputs');

// A bar on a terminal: percent, speed against real time (when the rate is known), data rate and
// the time left once it can be told (nothing before).
function progressBar(stream, sampleRate) {
  const cliProgress = require('cli-progress');  // only on a terminal: loading it takes ~15 ms
  const bar = new cliProgress.SingleBar({
    stream,
    format: '{bar} {percentage}% | {speed}{rate} MiB/s{left}',
    hideCursor: true,
    fps: 10,
  }, cliProgress.Presets.shades_classic);
  const started = process.hrtime.bigint();
  let running = false;
  return {
    update({ framesDone, framesTotal, bytesWritten }) {
      const elapsed = Math.max(1e-3, Number(process.hrtime.bigint() - started) / 1e9);
      const rest = framesTotal - framesDone;
      const seconds = framesDone > 0 && rest > 0 && elapsed >= 0.5 ? (elapsed * rest) / framesDone : NaN;
      const payload = {
        speed: sampleRate ? `${(framesDone / sampleRate / elapsed).toFixed(1)}x real time, ` : '',
        rate: (bytesWritten / 1048576 / elapsed).toFixed(1),
        left: Number.isFinite(seconds) ? ` | ${timeLeft(seconds)} left` : '',
      };
      if (!running) {
        bar.start(Math.max(framesTotal, 1), framesDone, payload);
        running = true;
      } else {
        bar.update(framesDone, payload);
      }
    },
    stop() {
      if (running) bar.stop();
      running = false;
    },
  };
}

// The sample rate for the bar's speed: the command line's, else a recording's own.
async function barRate(kind, files, flags) {
  if (flags.rate !== undefined || kind !== 'recording') return flags.rate;
  try {
    return (await probeRecording(files[0])).sampleRate;
  } catch {
    return undefined;  // the split itself reports what is wrong
  }
}

module.exports = { progressBar, barRate };
