'use strict';
// `extract scan session ...` and `extract scan recording ...`: a table of every channel's levels,
// and an HTML overview with --report.
const path = require('node:path');
const { printable } = require('../terminal');
const { parseWhole, addFilesArgument, addInputFlags, addRunFlags, inputOptions } = require('./parse');
const { runInterruptible } = require('./interruptible');
const { printWarnings, scanText, jsonText } = require('./print');

async function runScan(kind, files, flags, io) {
  // The addon is loaded only for a run: --help works without it.
  const { scanSession, scanRecording } = require('../scan');
  const { renderReport, describeTake, openReport } = require('../report');
  const { DESCRIBED } = require('../read-inputs');
  const scan = kind === 'session' ? scanSession : scanRecording;
  let warning;
  const { result, code } = await runInterruptible(async (signal, onProgress, onDescribed) => {
    // The report's folder and name are checked, and its temporary file made, before the scan.
    const inputs = flags.log === undefined ? files : [...files, flags.log];
    const report = flags.report === undefined ? null : await openReport(flags.report, inputs);
    let found;
    let input;
    const described = (f, i) => {
      found = f;
      input = i;
      onDescribed(f);
    };
    try {
      const scanned = await scan({ ...inputOptions(files, flags), points: flags.points, signal, onProgress,
        [DESCRIBED]: described });
      if (report) {
        const title = `${kind} ${files.map((f) => path.basename(f)).join(', ')}`;
        const take = kind === 'recording' ? await describeTake(input, found) : {};
        warning = await report.publish(renderReport(scanned, { title, take, found }), signal);
      }
      return scanned;
    } finally {
      if (report) await report.discard();
    }
  }, flags.rate, io, 'interrupted');
  if (!result) return code;
  printWarnings(result.warnings, io);
  if (warning) io.stderr.write(`extract: warning: ${printable(warning)}\n`);

  io.stdout.write(flags.json ? jsonText(result) : scanText(result, flags.report));
  return 0;
}

function addScanCommand(program, io, state) {
  const scan = program.command('scan')
    .description('measure every channel\'s peak and RMS level, read once, write nothing');
  for (const kind of ['session', 'recording']) {
    const session = kind === 'session';
    const command = addFilesArgument(scan.command(kind)
      .description(session ? 'scan a session (raw session files)' : 'scan a recorder\'s Broadcast WAV recording'), kind);
    addInputFlags(command, kind, 'scan', 'range');
    if (!session) {
      command.option('--no-continuity-check', 'scan the files even where their bext or iXML says they are not one take ' +
        'in order');
    }
    addRunFlags(command)
      .option('--points <n>', 'envelope points per channel for --report and --json (default: 1000)', parseWhole)
      .option('--report <file>', 'write an HTML overview of every channel to this file (with --log, its markers)')
      .option('--json', 'print the result as JSON (with each channel\'s envelope), every path in it absolute');
    command.action(async (files, flags) => {
      state.code = await runScan(kind, files, flags, io);
    });
  }
}

module.exports = { addScanCommand };
