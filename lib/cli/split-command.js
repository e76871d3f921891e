'use strict';
// `extract session ...` and `extract recording ...`: a split from the shell.
const path = require('node:path');
const { makeOutDir, removeMadeDirs } = require('../out-dir');
const { parseTime, addFilesArgument, addInputFlags, addRunFlags, addProofFlags, proofOptions, inputOptions } = require('./parse');
const { runInterruptible } = require('./interruptible');
const { printWarnings, splitText, jsonText } = require('./print');

async function runSplit(kind, files, flags, io, state) {
  // The addon is loaded only for a run: --help works without it.
  const { splitSession, splitRecording } = require('../split');
  const { outputsExistError } = require('../outputs');
  const { DESCRIBED } = require('../read-inputs');
  const split = kind === 'session' ? splitSession : splitRecording;
  let made = [];
  const { result, late, code } = await runInterruptible((signal, onProgress, onDescribed) => {
    made = makeOutDir(flags.outDir, flags.durable);
    return split({
      ...inputOptions(files, flags),
      outDir: flags.outDir,
      name: flags.name,
      keepIxml: flags.keepIxml,
      regions: flags.regions,
      skipSilent: flags.skipSilent,
      durable: flags.durable,
      overwrite: flags.overwrite === true,
      signal,
      onProgress,
      [DESCRIBED]: onDescribed,
      cuts: flags.splitAtMarkers ? 'markers' : undefined,
      minCutLength: flags.minCutLength,
      ...proofOptions(flags),
    }).catch((err) => {
      // The refusal names the command's flag, not the Promise API's option.
      throw err.code === 'EEXIST' && err.existing ? outputsExistError(err.existing, '--overwrite') : err;
    });
  }, flags.rate, io, 'interrupted; the outputs of this run were removed', () => removeMadeDirs(made));
  if (!result) return code;
  state.done = 'the split is done and its outputs are in place';
  // Once the outputs are being renamed into place the whole set is published: a signal then
  // stops nothing, and the split is done.
  if (late) io.stderr.write(`extract: ${late} came while the outputs were being published; ${state.done}\n`);

  printWarnings(result.warnings, io);
  const where = path.resolve(flags.outDir);
  if (flags.json) {
    io.stdout.write(jsonText(made.length > 0 ? { ...result, createdOutDir: where } : result));
  } else {
    io.stdout.write(splitText(kind, result, where, made.length > 0, { hashes: flags.verify || flags.mhl }));
  }
  // The outputs are there, but not the manifest asked for (its warning says why).
  return result.manifest === null ? 1 : 0;
}

function addSplitCommand(program, kind, description, io, state) {
  const session = kind === 'session';
  const command = addFilesArgument(program.command(`${kind}`).description(description), kind)
    .requiredOption('-o, --out-dir <dir>', 'folder to write the mono WAV files to, made when missing (required)');
  addInputFlags(command, kind, 'write', 'cut');
  if (!session) {
    command.option('--keep-ixml', 'give every output the recording\'s iXML as it is, not one for its own track')
      .option('--regions', 'also write each marker as a region to the next one (ltxt), for editors that import regions')
      .option('--split-at-markers', 'one cut per song: start to the first marker, marker to marker, the last to the end, ' +
        'each in a folder 01, 02, ... (needs --log)')
      .option('--min-cut-length <time>', 'with --split-at-markers, leave out cuts shorter than this (default: 1)', parseTime)
      .option('--no-continuity-check', 'split the files even where their bext or iXML says they are not one take in order');
  }
  command
    .option('-n, --name <template>', 'output names: {channel}, {channel:02}, {track}, {date}, {time}, {input}' +
      `${session ? '' : ', {cut}, {scene}, {take}, {tape}, {project} (from iXML or bext)'}; / makes folders; .WAV is ` +
      `added unless it ends in .wav or .WAV (default: ${session ? 'Channel-{channel}' : 't7x_{date}_{time}_ch{channel}'}` +
      `${session ? '' : '; with --split-at-markers {cut}/ in front'})`)
    .option('--skip-silent', 'leave out the channels that are silent over the cut');
  addProofFlags(addRunFlags(command))
    .option('-y, --overwrite', 'replace outputs that exist already (default: refuse the split, writing nothing)')
    .option('--no-durable', 'return once the outputs are written, before they are flushed to the disk')
    .option('--json', 'print the result as JSON, every path in it absolute');
  command.action(async (files, flags) => {
    state.code = await runSplit(kind, files, flags, io, state);
  });
}

module.exports = { addSplitCommand };
