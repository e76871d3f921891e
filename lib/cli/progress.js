'use strict';
// The progress bar on a terminal: as wide as the terminal, drawn again when it is resized.
const { formatTime } = require('../format');

const MIN_BAR = 10;
const COMPLETE = '\u2588';
const INCOMPLETE = '\u2591';

// The line for `progress` (0..1) with `text` after the bar, one column short of `width` so that
// the terminal never wraps it.
function barLine(progress, text, width) {
  const size = Math.max(MIN_BAR, width - 1 - text.length - 1);
  const done = Math.round(Math.min(1, Math.max(0, progress)) * size);
  return `${COMPLETE.repeat(done)}${INCOMPLETE.repeat(size - done)} ${text}`;
}

// A bar on a terminal `stream`: percent, speed against real time (once the rate is known:
// setRate, from the description the split made of its input), data rate and the time left once
// it can be told (nothing before).
function progressBar(stream, sampleRate) {
  const cliProgress = require('cli-progress');  // only on a terminal: loading it takes ~15 ms
  let rate = sampleRate;
  const bar = new cliProgress.SingleBar({
    stream,
    format: (options, params, payload) => barLine(params.progress,
      `${Math.floor(params.progress * 100)}% | ${payload.text}`, params.maxWidth),
    hideCursor: true,
    fps: 10,
  });
  const started = process.hrtime.bigint();
  let running = false;
  const redraw = () => { if (running) bar.render(true); };
  return {
    setRate(described) {
      if (rate === undefined && described) rate = described;
    },
    update({ framesDone, framesTotal, bytesWritten }) {
      const elapsed = Math.max(1e-3, Number(process.hrtime.bigint() - started) / 1e9);
      const rest = framesTotal - framesDone;
      const seconds = framesDone > 0 && rest > 0 && elapsed >= 0.5 ? (elapsed * rest) / framesDone : NaN;
      const speed = rate ? `${(framesDone / rate / elapsed).toFixed(1)}x real time, ` : '';
      const left = Number.isFinite(seconds) ? ` | ${formatTime(seconds, { fraction: false })} left` : '';
      const payload = { text: `${speed}${(bytesWritten / 1048576 / elapsed).toFixed(1)} MiB/s${left}` };
      if (!running) {
        bar.start(Math.max(framesTotal, 1), framesDone, payload);
        stream.on('resize', redraw);
        running = true;
      } else {
        bar.update(framesDone, payload);
      }
    },
    stop() {
      if (!running) return;
      stream.removeListener('resize', redraw);
      bar.stop();
      running = false;
    },
  };
}

module.exports = { progressBar };
