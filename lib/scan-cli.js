'use strict';
// The command's side of levels: `extract scan session|recording ...` (a table of every channel's
// levels, and an HTML overview with --report), and the level flags and lines of the splits.
const path = require('node:path');
const { Option, InvalidArgumentError } = require('commander');
const { scanSession, scanRecording } = require('./scan');
const { renderReport, openReport } = require('./report');
const { printable } = require('./terminal');

// "-60", "-72.5" -> a number of dBFS.
function parseDb(text) {
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(text)) throw new InvalidArgumentError('expected a level in dBFS such as -60');
  return Number(text);
}

// -20.004 -> "-20.0", -Infinity -> "-inf"; null (a coding without levels) -> "-".
function formatDb(db) {
  if (db === null || db === undefined) return '-';
  if (db === -Infinity) return '-inf';
  return db.toFixed(1);
}

// "Left out 2 silent channels: 1 (peak -inf dBFS), 2 Boom (peak -70.0 dBFS)", or nothing.
function skippedLine(skipped) {
  if (!skipped || skipped.length === 0) return '';
  const list = skipped.map((s) => `${s.channel}${s.track ? ` ${printable(s.track)}` : ''} (peak ${formatDb(s.peakDb)} dBFS)`)
    .join(', ');
  return `Left out ${skipped.length} silent channel${skipped.length === 1 ? '' : 's'}: ${list}\n`;
}

// The levels table of a scan: channel, track name, peak, RMS, silent.
function levelsTable(channels) {
  const names = channels.map((c) => (c.track == null ? '-' : printable(c.track)));
  const width = Math.max(5, ...names.map((n) => n.length));
  const lines = [`  channel  ${'track'.padEnd(width)}  peak dBFS  RMS dBFS  silent`];
  channels.forEach((c, i) => {
    lines.push(`  ${String(c.channel).padStart(7)}  ${names[i].padEnd(width)}  ${formatDb(c.peakDb).padStart(9)}  ` +
      `${formatDb(c.rmsDb).padStart(8)}  ${c.silent ? 'yes' : 'no'}`);
  });
  return `${lines.join('\n')}\n`;
}

async function runScan(kind, files, flags, io, shared) {
  const scan = kind === 'session' ? scanSession : scanRecording;
  let warning;
  const { result, code } = await shared.runInterruptible(async (signal, onProgress) => {
    // The report's folder and name are checked, and its temporary file made, before the scan.
    const report = flags.report === undefined ? null : await openReport(flags.report, files);
    try {
      const scanned = await scan({
        files,
        sampleRate: flags.rate,
        channels: flags.channels,
        select: flags.select,
        from: flags.from,
        to: flags.to,
        threads: flags.threads,
        silenceDb: flags.silenceDb,
        points: flags.points,
        continuity: flags.continuityCheck,
        signal,
        onProgress,
      });
      if (report) {
        const title = `${kind} ${files.map((f) => path.basename(f)).join(', ')}`;
        warning = await report.publish(renderReport(scanned, { title }), signal);
      }
      return scanned;
    } finally {
      if (report) await report.discard();
    }
  }, flags.rate ?? (kind === 'recording' ? await shared.recordingRate(files) : undefined), io, 'interrupted');
  if (!result) return code;
  shared.printWarnings(result.warnings, io);
  if (warning) io.stderr.write(`extract: warning: ${printable(warning)}\n`);

  if (flags.json) {
    io.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  } else {
    const silent = result.channels.filter((c) => c.silent).length;
    io.stdout.write(`Scanned ${result.channels.length} channel${result.channels.length === 1 ? '' : 's'} ` +
      `of ${shared.formatTime(result.seconds)} (${result.frames} frames), ${silent} silent:\n`);
    io.stdout.write(levelsTable(result.channels));
    if (flags.report) io.stdout.write(`Report: ${printable(path.resolve(flags.report))}\n`);
  }
  return 0;
}

// `extract scan session ...` and `extract scan recording ...`. `shared` holds the command's
// parsers, time format, the recording's rate for the progress bar and runInterruptible (lib/cli.js).
function addScanCommand(program, io, state, shared) {
  const scan = program.command('scan')
    .description('measure every channel\'s peak and RMS level, read once, write nothing');
  const fromFile = '(default: from the recording\'s fmt chunk)';
  for (const kind of ['session', 'recording']) {
    const session = kind === 'session';
    const command = scan.command(kind)
      .description(session ? 'scan a session (raw session files)' : 'scan a recorder\'s Broadcast WAV recording')
      .argument('<files...>', session ? 'session files, in recording order' : 'the recording\'s WAV files, in order')
      .addOption(new Option('-r, --rate <hz>', `sample rate in frames per second ${session ? '(required)' : fromFile}`)
        .argParser(shared.parseWhole).makeOptionMandatory(session))
      .addOption(new Option('-c, --channels <n>', `channels in the recording, 1 to 32 ${session ? '(required)' : fromFile}`)
        .argParser(shared.parseWhole).makeOptionMandatory(session))
      .option('-s, --select <list>', 'channels to scan, e.g. 1,3-5 (default: all)', shared.parseSelect)
      .option('--from <time>', 'start of the range: seconds or h:mm:ss(.fff) (default: 0)', shared.parseTime)
      .option('--to <time>', `end of the range: seconds or h:mm:ss(.fff) (default: the end of the ${kind})`,
        shared.parseTime)
      .option('-t, --threads <n>', 'worker threads (default: the number of cores, at most 64)', shared.parseWhole)
      .option('--silence-db <db>', 'a channel whose peak lies below this is silent (default -60)', parseDb)
      .option('--points <n>', 'envelope points per channel for --report and --json (default 1000)', shared.parseWhole)
      .option('--report <file>', 'write an HTML overview of every channel to this file')
      .option('--json', 'print the result as JSON (with each channel\'s envelope)');
    if (!session) {
      command.option('--no-continuity-check', 'scan the files even where their bext or iXML says they are not one take ' +
        'in order');
    }
    command.action(async (files, flags) => {
      state.code = await runScan(kind, files, flags, io, shared);
    });
  }
}

module.exports = { addScanCommand, parseDb, skippedLine, formatDb };
