'use strict';
// `extract scan session ...` and `extract scan recording ...`: a table of every channel's levels,
// and an HTML overview with --report.
const path = require('node:path');
const { Option } = require('commander');
const { scanSession, scanRecording } = require('../scan');
const { renderReport, openReport } = require('../report');
const { printable } = require('../terminal');
const { parseTime, parseSelect, parseWhole, parseDb, inputOptions } = require('./parse');
const { runInterruptible } = require('./interruptible');
const { barRate } = require('./progress');
const { printWarnings, scanText } = require('./print');

async function runScan(kind, files, flags, io) {
  const scan = kind === 'session' ? scanSession : scanRecording;
  let warning;
  const { result, code } = await runInterruptible(async (signal, onProgress) => {
    // The report's folder and name are checked, and its temporary file made, before the scan.
    const report = flags.report === undefined ? null : await openReport(flags.report, files);
    try {
      const scanned = await scan({ ...inputOptions(files, flags), points: flags.points, signal, onProgress });
      if (report) {
        const title = `${kind} ${files.map((f) => path.basename(f)).join(', ')}`;
        warning = await report.publish(renderReport(scanned, { title }), signal);
      }
      return scanned;
    } finally {
      if (report) await report.discard();
    }
  }, await barRate(kind, files, flags), io, 'interrupted');
  if (!result) return code;
  printWarnings(result.warnings, io);
  if (warning) io.stderr.write(`extract: warning: ${printable(warning)}\n`);

  io.stdout.write(flags.json ? `${JSON.stringify(result, null, 2)}\n` : scanText(result, flags.report));
  return 0;
}

function addScanCommand(program, io, state) {
  const scan = program.command('scan')
    .description('measure every channel\'s peak and RMS level, read once, write nothing');
  const fromFile = '(default: from the recording\'s fmt chunk)';
  for (const kind of ['session', 'recording']) {
    const session = kind === 'session';
    const command = scan.command(kind)
      .description(session ? 'scan a session (raw session files)' : 'scan a recorder\'s Broadcast WAV recording')
      .argument('<files...>', session ? 'session files, in recording order' : 'the recording\'s WAV files, in order')
      .addOption(new Option('-r, --rate <hz>', `sample rate in frames per second ${session ? '(required)' : fromFile}`)
        .argParser(parseWhole).makeOptionMandatory(session))
      .addOption(new Option('-c, --channels <n>', `channels in the recording, 1 to 32 ${session ? '(required)' : fromFile}`)
        .argParser(parseWhole).makeOptionMandatory(session))
      .option('-s, --select <list>', 'channels to scan, e.g. 1,3-5 (default: all)', parseSelect)
      .option('--from <time>', 'start of the range: seconds or h:mm:ss(.fff) (default: 0)', parseTime)
      .option('--to <time>', `end of the range: seconds or h:mm:ss(.fff) (default: the end of the ${kind})`, parseTime)
      .option('-t, --threads <n>', 'worker threads (default: the number of cores, at most 64)', parseWhole)
      .option('--silence-db <db>', 'a channel whose peak lies below this is silent (default -60)', parseDb)
      .option('--points <n>', 'envelope points per channel for --report and --json (default 1000)', parseWhole)
      .option('--report <file>', 'write an HTML overview of every channel to this file')
      .option('--json', 'print the result as JSON (with each channel\'s envelope)');
    if (!session) {
      command.option('--no-continuity-check', 'scan the files even where their bext or iXML says they are not one take ' +
        'in order');
    }
    command.action(async (files, flags) => {
      state.code = await runScan(kind, files, flags, io);
    });
  }
}

module.exports = { addScanCommand };
