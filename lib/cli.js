'use strict';
// The `extract` command: splits a session or a recording from the shell through the Promise API.
// Exit codes: 0 done, 1 the split failed, 2 a usage error, 130 interrupted (outputs removed).
const path = require('node:path');
const { Command, InvalidArgumentError, CommanderError } = require('commander');
const cliProgress = require('cli-progress');
const { splitSession, splitRecording } = require('./index');
const { version } = require('../package.json');

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_INTERRUPTED = 130;

// "90", "1.5", "1:30", "1:02:03.250" -> seconds.
function parseTime(text) {
  const parts = text.split(':');
  const last = parts[parts.length - 1];
  const ok = parts.length <= 3 && /^(\d+(\.\d*)?|\.\d+)$/.test(last) && parts.slice(0, -1).every((p) => /^\d+$/.test(p));
  const numbers = parts.map(Number);
  if (!ok || (parts.length > 1 && numbers[parts.length - 1] >= 60) || (parts.length === 3 && numbers[1] >= 60)) {
    throw new InvalidArgumentError('expected seconds (90, 1.5) or h:mm:ss(.fff) (1:02:03.250)');
  }
  return numbers.reduce((total, n) => total * 60 + n, 0);
}

// "1,3-5" -> [1, 3, 4, 5]
function parseSelect(text) {
  const channels = [];
  for (const item of text.split(',')) {
    const m = /^(\d+)(?:-(\d+))?$/.exec(item.trim());
    if (!m || (m[2] !== undefined && Number(m[2]) < Number(m[1]))) {
      throw new InvalidArgumentError('expected channel numbers and ranges such as 1,3-5');
    }
    for (let c = Number(m[1]); c <= Number(m[2] ?? m[1]); c++) channels.push(c);
  }
  return channels;
}

function parseWhole(text) {
  if (!/^\d+$/.test(text)) throw new InvalidArgumentError('expected a whole number');
  return Number(text);
}

// The Promise API names its options; the command line names its flags.
const FLAG_OF = {
  files: 'FILES', outDir: '--out-dir', sampleRate: '--rate', channels: '--channels', select: '--select',
  from: '--from', to: '--to', threads: '--threads', log: '--log',
};

function usageMessage(err) {
  const m = /^([A-Za-z]+)(\[\d+\])?: (.*)$/s.exec(err.message);
  return m && FLAG_OF[m[1]] ? `${FLAG_OF[m[1]]}: ${m[3]}` : err.message;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

function formatTime(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = (seconds % 60).toFixed(3).padStart(6, '0');
  return `${h}:${String(m).padStart(2, '0')}:${s}`;
}

// A bar on a terminal: percent, speed against real time, data rate and time left.
function progressBar(stream, sampleRate) {
  const bar = new cliProgress.SingleBar({
    stream,
    format: '{bar} {percentage}% | {speed}x real time, {rate} MiB/s | ETA {eta_formatted}',
    hideCursor: true,
    etaBuffer: 30,
    fps: 10,
  }, cliProgress.Presets.shades_classic);
  const started = process.hrtime.bigint();
  let running = false;
  return {
    update({ framesDone, framesTotal, bytesWritten }) {
      const elapsed = Math.max(1e-3, Number(process.hrtime.bigint() - started) / 1e9);
      const payload = {
        speed: (framesDone / sampleRate / elapsed).toFixed(1),
        rate: (bytesWritten / 1048576 / elapsed).toFixed(1),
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

async function runSplit(kind, files, flags, io) {
  const split = kind === 'session' ? splitSession : splitRecording;
  const controller = new AbortController();
  const onSigint = () => {
    if (controller.signal.aborted) process.exit(EXIT_INTERRUPTED);  // a second Ctrl-C: leave now
    controller.abort();
  };
  const bar = io.stderr.isTTY ? progressBar(io.stderr, flags.rate) : null;
  process.on('SIGINT', onSigint);
  let result;
  try {
    result = await split({
      files,
      outDir: flags.outDir,
      sampleRate: flags.rate,
      channels: flags.channels,
      select: flags.select,
      from: flags.from,
      to: flags.to,
      threads: flags.threads,
      log: flags.log,
      signal: controller.signal,
      onProgress: bar ? (p) => bar.update(p) : undefined,
    });
  } catch (err) {
    if (bar) bar.stop();
    if (controller.signal.aborted && err === controller.signal.reason) {
      io.stderr.write('extract: interrupted; the outputs of this run were removed\n');
      return EXIT_INTERRUPTED;
    }
    if (err.code === 'ERR_INVALID_ARG_TYPE' || err.code === 'ERR_OUT_OF_RANGE') {
      io.stderr.write(`extract: ${usageMessage(err)}\n`);
      return EXIT_USAGE;
    }
    io.stderr.write(`extract: ${err.message}\n`);
    return EXIT_FAILED;
  } finally {
    process.off('SIGINT', onSigint);
  }
  if (bar) bar.stop();

  if (flags.json) {
    io.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  } else {
    const where = path.resolve(flags.outDir);
    io.stdout.write(`Wrote ${result.files.length} file${result.files.length === 1 ? '' : 's'} ` +
      `of ${formatTime(result.seconds)} (${result.frames} frames) to ${where}:\n`);
    for (const file of result.files) {
      io.stdout.write(`  ${path.basename(file.path).padEnd(36)} channel ${String(file.channel).padStart(2)}  ` +
        `${formatBytes(file.bytes).padStart(10)}\n`);
    }
  }
  return 0;
}

function addSplitCommand(program, kind, description, io, state) {
  const command = program.command(`${kind}`)
    .description(description)
    .argument('<files...>', kind === 'session' ? 'session files, in recording order' : 'the recording\'s WAV files, in order')
    .requiredOption('-o, --out-dir <dir>', 'directory to write the mono WAV files to (must exist)')
    .requiredOption('-r, --rate <hz>', 'sample rate in frames per second', parseWhole)
    .requiredOption('-c, --channels <n>', 'channels in the recording (1 to 32)', parseWhole)
    .option('-s, --select <list>', 'channels to write, e.g. 1,3-5 (default: all)', parseSelect)
    .option('--from <time>', 'start of the cut: seconds or h:mm:ss(.fff)', parseTime)
    .requiredOption('--to <time>', 'end of the cut: seconds or h:mm:ss(.fff)', parseTime)
    .option('-t, --threads <n>', 'worker threads (default: the number of cores, at most 64)', parseWhole)
    .option('--json', 'print the result as JSON');
  if (kind === 'recording') command.option('-l, --log <file>', 'the recorder\'s log file (date and markers)');
  command.action(async (files, flags) => {
    state.code = await runSplit(kind, files, flags, io);
  });
}

// Runs the command line `argv` (as process.argv); resolves to the exit code.
async function main(argv, io = { stdout: process.stdout, stderr: process.stderr }) {
  const state = { code: 0 };
  const program = new Command()
    .name('extract')
    .description('Split multichannel recordings into one mono WAV file per channel.')
    .version(version, '-V, --version')
    .exitOverride()
    .configureOutput({ writeOut: (s) => io.stdout.write(s), writeErr: (s) => io.stderr.write(s) })
    .showHelpAfterError('(run with --help for usage)')
    .addHelpText('after', `
Examples:
  extract session take/*.bin -o out --rate 48000 --channels 32 --select 1,3-5 --from 1:00 --to 2:30.5
  extract recording REC1.WAV REC2.WAV --log REC.LOG -o out -r 48000 -c 8 --to 0:10:00 --json`);
  addSplitCommand(program, 'session',
    'split a session (raw session files) into 24-bit mono WAV files Channel-N.WAV', io, state);
  addSplitCommand(program, 'recording',
    'split a recorder\'s Broadcast WAV recording into mono WAV files with its chunks and markers', io, state);
  try {
    await program.parseAsync(argv);
  } catch (err) {
    if (err instanceof CommanderError) {
      // --help and --version end with code 0; everything else commander refuses is a usage error.
      return err.exitCode === 0 ? 0 : EXIT_USAGE;
    }
    throw err;
  }
  return state.code;
}

module.exports = { main, parseTime, parseSelect };
