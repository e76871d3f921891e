'use strict';
// `extract scan session ...` and `extract scan recording ...`: a table of every channel's levels,
// and an HTML overview with --report.
const path = require('node:path');
const { scanSession, scanRecording } = require('../scan');
const { renderReport, openReport } = require('../report');
const { printable } = require('../terminal');
const { parseWhole, parseDb, addFilesArgument, addInputFlags, inputOptions } = require('./parse');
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
  for (const kind of ['session', 'recording']) {
    const session = kind === 'session';
    const command = addFilesArgument(scan.command(kind)
      .description(session ? 'scan a session (raw session files)' : 'scan a recorder\'s Broadcast WAV recording'), kind);
    addInputFlags(command, kind, 'scan', 'range')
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
