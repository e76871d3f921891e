'use strict';
// The `extract` command: splits a session or a recording from the shell through the Promise API.
// Exit codes: 0 done, 1 the split failed, 2 a usage error (one line: "extract: <what is wrong>"),
// 128 + the signal's number when interrupted by SIGINT (130), SIGTERM (143) or SIGHUP (129); the
// outputs are then removed.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Command, Option, InvalidArgumentError, CommanderError } = require('commander');
const { splitSession, splitRecording } = require('./index');
const { probeRecording, wavSessionMessage } = require('./inputs');
const { clock } = require('./options');
const { addScanCommand, parseDb, skippedLine } = require('./scan-cli');
const { printable } = require('./terminal');
const { failureReason, syncFolder } = require('./command-fs');
const { outputsExistError } = require('./outputs');
const { version } = require('../package.json');

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
// Each stops the split the same way: a terminal's Ctrl-C, its closing, a polite kill.
const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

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
  from: '--from', to: '--to', threads: '--threads', log: '--log', name: '--name', keepIxml: '--keep-ixml',
  silenceDb: '--silence-db', points: '--points', skipSilent: '--skip-silent', durable: '--no-durable', regions: '--regions',
  cuts: '--split-at-markers', minCutLength: '--min-cut-length', report: '--report', overwrite: '--overwrite',
  continuity: '--no-continuity-check',
};

// A failure's message in the command's terms: a refusal that offers a call of the Promise API
// offers the command's instead.
function failureMessage(err) {
  return err.code === 'ERR_SESSION_FILE_IS_WAV' ? wavSessionMessage(err.path, err.purpose, 'command') : err.message;
}

function usageMessage(err) {
  const m = /^([A-Za-z]+)(\[\d+\])?: (.*)$/s.exec(err.message);
  return m && FLAG_OF[m[1]] ? `${FLAG_OF[m[1]]}: ${m[3]}` : err.message;
}

// The option parser's refusals, said in the command's own voice on one line.
function commanderMessage(err) {
  const text = err.message.replace(/^error: /, '').replace(/\s*\n\s*/g, ' ').trim();
  const flag = (option) => option.split(/[ ,]+/).find((part) => part.startsWith('--')) || option;
  let m;
  if (err.code === 'commander.help') return 'expected a command: session or recording (see extract --help)';
  if ((m = /^required option '(.*)' not specified$/.exec(text))) return `${flag(m[1])} is required`;
  if ((m = /^option '(.*?)' argument '(.*)' is invalid\. (.*)$/.exec(text))) return `${flag(m[1])}: '${m[2]}': ${m[3]}`;
  if ((m = /^option '(.*)' argument missing$/.exec(text))) return `${flag(m[1])}: expected a value`;
  if ((m = /^missing required argument '(.*)'$/.exec(text))) return `expected the ${m[1]} to split`;
  return text;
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

// m:ss (or h:mm:ss) of a time left.
function timeLeft(seconds) {
  const whole = Math.ceil(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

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

function outDirError(dir, reason, code) {
  return Object.assign(new Error(`Unable to make the output folder ${dir}: ${reason}`), { code, path: dir });
}

// A folder as the command line names it: relative when it was given relative.
function asGiven(given, resolved) {
  return path.isAbsolute(given) ? resolved : path.relative(process.cwd(), resolved) || '.';
}

// Makes a missing output folder (and its missing parents), each one durable in its parent when
// `durable`; returns the folders it made, outermost first, so a failed run can take them away
// again. An output folder that is there but no folder is left for the split to name.
function makeOutDir(dir, durable) {
  const missing = [];
  for (let at = path.resolve(dir); ;) {
    let st = null;
    try {
      st = fs.statSync(at);
    } catch (err) {
      if (err.code !== 'ENOENT' && err.code !== 'ENOTDIR') throw outDirError(dir, failureReason(err), err.code);
    }
    if (st) {
      if (!st.isDirectory() && missing.length > 0) {
        throw outDirError(dir, `a file is in the way (${asGiven(dir, at)} is not a folder)`, 'ENOTDIR');
      }
      break;
    }
    missing.unshift(at);
    const parent = path.dirname(at);
    if (parent === at) break;
    at = parent;
  }
  const made = [];
  for (const folder of missing) {
    try {
      fs.mkdirSync(folder);
      made.push(folder);
      if (durable) syncFolder(path.dirname(folder));
    } catch (err) {
      removeMadeDirs(made);
      throw outDirError(dir, failureReason(err), err.code);
    }
  }
  return made;
}

function removeMadeDirs(made) {
  for (const dir of [...made].reverse()) {
    try {
      fs.rmdirSync(dir);  // only while empty
    } catch {
      return;
    }
  }
}

// The recording's rate for the progress bar's speed, when the command line does not give it.
async function recordingRate(files) {
  try {
    return (await probeRecording(files[0])).sampleRate;
  } catch {
    return undefined;  // the split itself reports what is wrong
  }
}

function describeInput(kind, found) {
  if (!found) return '';
  const what = kind === 'recording'
    ? `${found.channels} channels of ${found.bitsPerSample}-bit ${found.format === 'float' ? 'float' : 'PCM'}` +
      `${found.container === 'RIFF' ? '' : ` (${found.container})`}`
    : `${found.channels} channels`;
  return `The ${kind}: ${what} at ${found.sampleRate} Hz, ${clock(found.seconds)} (${found.frames} frames)\n`;
}

// Runs call(signal, onProgress) with a progress bar on a terminal and Ctrl-C (or SIGTERM, SIGHUP)
// as an abort. Resolves to { result }, or to { code } once it has run onFailure and said on
// standard error why it failed (`interruptedMessage` when a signal stopped it).
async function runInterruptible(call, rate, io, interruptedMessage, onFailure = () => {}) {
  const controller = new AbortController();
  let interruptedCode = 0;
  let interrupted = false;
  // A further signal while the split cleans up must not cut the clean-up short.
  const onSignal = (signal) => {
    if (controller.signal.aborted) {
      io.stderr.write('extract: still cleaning up\n');
      return;
    }
    interruptedCode = 128 + os.constants.signals[signal];
    controller.abort();
  };
  const bar = io.stderr.isTTY ? progressBar(io.stderr, rate) : null;
  // The bar hides the cursor: it is shown again however the process ends.
  const stopBar = () => { if (bar) bar.stop(); };
  process.once('exit', stopBar);
  for (const signal of STOP_SIGNALS) process.on(signal, onSignal);
  try {
    return { result: await call(controller.signal, bar ? (p) => bar.update(p) : undefined) };
  } catch (err) {
    stopBar();
    onFailure();
    if (controller.signal.aborted && err === controller.signal.reason) {
      io.stderr.write(`extract: ${interruptedMessage}\n`);
      interrupted = true;
      return { code: interruptedCode };
    }
    if (err.code === 'ERR_INVALID_ARG_TYPE' || err.code === 'ERR_OUT_OF_RANGE') {
      io.stderr.write(`extract: ${printable(usageMessage(err))}\n`);
      return { code: EXIT_USAGE };
    }
    io.stderr.write(`extract: ${printable(failureMessage(err))}\n`);
    return { code: EXIT_FAILED };
  } finally {
    stopBar();
    process.off('exit', stopBar);
    // Once interrupted the process is on its way out: a signal that comes late must not kill it
    // before it has said so and exited with its code.
    if (!interrupted) for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
  }
}

// Each of a result's warnings on a line of its own, whatever goes to standard output.
function printWarnings(warnings, io) {
  for (const warning of warnings) io.stderr.write(`extract: warning: ${printable(warning.message)}\n`);
}

async function runSplit(kind, files, flags, io) {
  const split = kind === 'session' ? splitSession : splitRecording;
  const rate = flags.rate ?? (kind === 'recording' ? await recordingRate(files) : undefined);
  let made = [];
  const { result, code } = await runInterruptible((signal, onProgress) => {
    made = makeOutDir(flags.outDir, flags.durable);
    return split({
      files,
      outDir: flags.outDir,
      sampleRate: flags.rate,
      channels: flags.channels,
      select: flags.select,
      from: flags.from,
      to: flags.to,
      threads: flags.threads,
      log: flags.log,
      name: flags.name,
      keepIxml: flags.keepIxml,
      regions: flags.regions,
      skipSilent: flags.skipSilent,
      silenceDb: flags.silenceDb,
      durable: flags.durable,
      overwrite: flags.overwrite === true,
      signal,
      onProgress,
      cuts: flags.splitAtMarkers ? 'markers' : undefined,
      minCutLength: flags.minCutLength,
      continuity: flags.continuityCheck,
    }).catch((err) => {
      // The refusal names the command's flag, not the Promise API's option.
      throw err.code === 'EEXIST' && err.existing ? outputsExistError(err.existing, '--overwrite') : err;
    });
  }, rate, io, 'interrupted; the outputs of this run were removed', () => removeMadeDirs(made));
  if (!result) return code;

  const found = result[kind];
  printWarnings(result.warnings, io);
  const where = path.resolve(flags.outDir);
  if (flags.json) {
    io.stdout.write(`${JSON.stringify(made.length > 0 ? { ...result, createdOutDir: where } : result, null, 2)}\n`);
  } else {
    if (made.length > 0) io.stdout.write(`Created the folder ${printable(where)}\n`);
    io.stdout.write(describeInput(kind, found));
    if (result.cuts) {
      io.stdout.write(`Wrote ${result.files.length} file${result.files.length === 1 ? '' : 's'} in ` +
        `${result.cuts.length} cut${result.cuts.length === 1 ? '' : 's'} to ${printable(where)}:\n`);
      for (const cut of result.cuts) {
        io.stdout.write(`  cut ${printable(cut.name)}: ${formatTime(cut.from)} to ${formatTime(cut.to)} ` +
          `(${cut.endFrame - cut.startFrame} frames)\n`);
      }
    } else {
      io.stdout.write(`Wrote ${result.files.length} file${result.files.length === 1 ? '' : 's'} ` +
        `of ${formatTime(result.seconds)} (${result.frames} frames) to ${printable(where)}:\n`);
    }
    for (const file of result.files) {
      io.stdout.write(`  ${printable(path.relative(where, file.path)).padEnd(36)} channel ${String(file.channel).padStart(2)}  ` +
        `${formatBytes(file.bytes).padStart(10)}\n`);
    }
    io.stdout.write(skippedLine(result.skipped));
    if (result.dropped && result.dropped.length > 0) {
      io.stdout.write(`Not copied from the recording: ${result.dropped.map(printable).join(', ')} ` +
        '(chunks of a kind whose meaning for a single channel is unknown)\n');
    }
  }
  return 0;
}

function addSplitCommand(program, kind, description, io, state) {
  const session = kind === 'session';
  const fromFile = '(default: from the recording\'s fmt chunk)';
  const command = program.command(`${kind}`)
    .description(description)
    .argument('<files...>', session ? 'session files, in recording order' : 'the recording\'s WAV files, in order')
    .requiredOption('-o, --out-dir <dir>', 'folder to write the mono WAV files to, made when missing (required)')
    .addOption(new Option('-r, --rate <hz>', `sample rate in frames per second ${session ? '(required)' : fromFile}`)
      .argParser(parseWhole).makeOptionMandatory(session))
    .addOption(new Option('-c, --channels <n>', `channels in the recording, 1 to 32 ${session ? '(required)' : fromFile}`)
      .argParser(parseWhole).makeOptionMandatory(session))
    .option('-s, --select <list>', 'channels to write, e.g. 1,3-5 (default: all)', parseSelect)
    .option('--from <time>', 'start of the cut: seconds or h:mm:ss(.fff) (default: 0)', parseTime)
    .option('--to <time>', `end of the cut: seconds or h:mm:ss(.fff) (default: the end of the ${kind})`, parseTime)
    .option('-t, --threads <n>', 'worker threads (default: the cores this process may use; two a core up to 4 on small machines)', parseWhole)
    .option('-n, --name <template>', 'output names: {channel}, {channel:02}, {track}, {date}, {time}, {input}' +
      `${session ? '' : ', {cut}, {scene}, {take}, {tape}, {project} (from iXML or bext)'}; / makes folders (default: ${session ? 'Channel-{channel}' : 't7x_{date}_{time}_ch{channel}'}` +
      `${session ? '' : '; with --split-at-markers {cut}/ in front'})`)
    .option('--skip-silent', 'leave out the channels that are silent over the cut')
    .option('--silence-db <db>', 'a channel whose peak lies below this is silent (default -60)', parseDb)
    .option('-y, --overwrite', 'replace outputs that exist already (default: refuse the split, writing nothing)')
    .option('--no-durable', 'return once the outputs are written, before they are flushed to the disk')
    .option('--json', 'print the result as JSON');
  if (!session) {
    command.option('-l, --log <file>', 'the recorder\'s log file: date and markers (default: none)')
      .option('--keep-ixml', 'give every output the recording\'s iXML as it is, not one for its own track')
      .option('--regions', 'also write each marker as a region to the next one (ltxt), for editors that import regions')
      .option('--split-at-markers', 'one cut per song: start to the first marker, marker to marker, the last to the end, ' +
        'each in a folder 01, 02, ... (needs --log)')
      .option('--min-cut-length <time>', 'with --split-at-markers, leave out cuts shorter than this (default: 1)', parseTime)
      .option('--no-continuity-check', 'split the files even where their bext or iXML says they are not one take in order');
  }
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
    // Refusals are written in one line by main(), not by the parser.
    .configureOutput({ writeOut: (s) => io.stdout.write(s), writeErr: () => {}, outputError: () => {} })
    .addHelpText('after', `
Examples:
  extract session take/*.bin -o out --rate 48000 --channels 32 --select 1,3-5 --from 1:00 --to 2:30.5
  extract recording REC1.WAV REC2.WAV --log REC.LOG -o out
  extract recording REC1.WAV REC2.WAV -o out --to 0:10:00 --json
  extract recording REC*.WAV --log REC.LOG -o out --split-at-markers --regions
  extract scan recording REC1.WAV REC2.WAV --report overview.html`);
  addSplitCommand(program, 'session',
    'split a session (raw session files) into 24-bit mono WAV files Channel-N.WAV', io, state);
  addSplitCommand(program, 'recording',
    'split a recorder\'s Broadcast WAV recording into mono WAV files with its chunks and markers', io, state);
  addScanCommand(program, io, state,
    { parseTime, parseSelect, parseWhole, formatTime, recordingRate, runInterruptible, printWarnings });
  try {
    await program.parseAsync(argv);
  } catch (err) {
    if (err instanceof CommanderError) {
      // --help and --version end with code 0; everything else commander refuses is a usage error.
      if (err.exitCode === 0) return 0;
      io.stderr.write(`extract: ${printable(commanderMessage(err))}\n`);
      return EXIT_USAGE;
    }
    throw err;
  }
  return state.code;
}

module.exports = { main, parseTime, parseSelect };
