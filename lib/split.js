'use strict';
// splitSession(options) and splitRecording(options): Promise-returning splits that run on a
// native thread of their own, with progress reports and cancellation by an AbortSignal.
const fs = require('node:fs');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');
const addon = require('./addon');
const { splitOptions, planSplit, clock } = require('./options');
const { describeRecording, describeSession, refuseWavSessionFiles, checkLogFile } = require('./inputs');
const { planOutputs, inputFacts, refuseOverwritingInputs, refuseExistingOutputs } = require('./outputs');
const { levelOptions } = require('./levels');
const { channelForms, outputValues } = require('./ixml');

// The engines take a missing log for no log at all, as the raw function must; a log named here
// that is not there is a mistake that would lose the markers and the date, so it is refused.
const LOG_MISSING = { ENOENT: 'No such file or directory', ENOTDIR: 'Not a directory' };

async function checkLog(log) {
  try {
    fs.statSync(log);
  } catch (err) {
    if (!LOG_MISSING[err.code]) return;  // the engine reports anything else itself
    const missing = new Error(`Unable to open log file ${log}: ${LOG_MISSING[err.code]}`);
    missing.code = err.code;
    missing.path = log;
    throw missing;
  }
  await checkLogFile(log);
}

// An output folder that is not there is the caller's mistake, said as such (not as a failure to
// create the first output in it).
function checkOutDir(dir) {
  let st;
  try {
    st = fs.statSync(dir);
  } catch (err) {
    if (err.code !== 'ENOENT') return;  // the engine reports anything else itself
    const missing = new Error(`Output folder ${dir} does not exist`);
    missing.code = 'ENOENT';
    missing.path = dir;
    throw missing;
  }
  if (!st.isDirectory()) {
    const notDir = new Error(`Output folder ${dir} is not a folder`);
    notDir.code = 'ENOTDIR';
    notDir.path = dir;
    throw notDir;
  }
}

// A `to` past the end made the range, or a cut of a list, shorter than asked.
function pastEndWarnings(kind, range, cuts, found) {
  const ends = () => `the ${kind} ends at ${clock(found.seconds)}`;
  return (cuts || [range]).filter((r) => r.cut).map((r) => ({ code: 'TO_PAST_END', path: null,
    message: cuts ? `${ends()}; cut ${r.name} is cut there` : `${ends()}; cut there` }));
}

// Checks the options, reads what the inputs say and meets the options with it; nothing is
// written. A scan (`purpose` 'scan') goes no further.
async function readInputs(options, kind, purpose = 'split') {
  const { request, onProgress, signal } = splitOptions(options, kind, purpose);
  // Nothing is touched when the signal has already fired.
  if (signal && signal.aborted) throw signal.reason;
  if (request.log !== undefined) await checkLog(request.log);
  let input;
  let found;
  if (kind === 'recording') {
    input = await describeRecording(request.files, { continuity: request.continuity });
    found = input.description;
  } else {
    await refuseWavSessionFiles(request.files, purpose);
    input = describeSession(request.files, request.channels);
    if (input) {
      found = { sampleRate: request.sampleRate, channels: request.channels, frames: input.frames,
        seconds: input.frames / request.sampleRate };
    }
  }
  const markers = request.cuts === 'markers' ? await addon._readLogMarkers(request.log) : [];
  const { native: plan, range, cuts, warnings: cutWarnings } = planSplit(request, input, markers);
  // The engine reads the files as they were found here.
  const native = input ? { ...plan, inputs: input.facts } : plan;
  const warnings = [...((input && input.warnings) || []), ...cutWarnings, ...pastEndWarnings(kind, range, cuts, found)];
  return { request, input, native, range, cuts, found, warnings, onProgress, signal };
}

// What a split needs before it starts: its inputs read and every output planned.
async function prepare(options, kind) {
  const { request, input, native, range, cuts, found, warnings, onProgress, signal } = await readInputs(options, kind);
  checkOutDir(request.outDir);
  const plan = await planned(native, request, kind === 'recording' ? input.probes[0] : null, signal);
  if (signal && signal.aborted) throw signal.reason;
  const dropped = kind === 'recording' ? input.dropped : undefined;
  return { native: withOutputs(native, plan), plan, range, cuts, found, dropped,
    warnings: [...warnings, ...plan.warnings], onProgress, signal };
}

// The native record with every output's path: the job's, or each cut's own. A rewritten iXML
// goes as one form per selected channel (ixmlForms, in the order of native.select), which each
// output names by its place, with the output's own values for the form's value slots (its file
// name, its FILE_UID), so that the native side holds one form per channel, not a body per output.
function withOutputs(native, { outputs: planned, forms, values }) {
  const formOf = (channel, i) => (forms ? { ixml: native.select.indexOf(channel), ixmlValues: values[i] } : {});
  const outputs = (cut) => planned.map((o, i) => [o, i]).filter(([o]) => o.cut === cut)
    .map(([{ channel, path }, i]) => ({ channel, path, ...formOf(channel, i) }));
  const record = forms ? { ...native, ixmlForms: forms } : native;
  if (!native.cuts) return { ...record, outputs: outputs(undefined) };
  return { ...record, cuts: native.cuts.map((cut) => ({ ...cut, outputs: outputs(cut.name) })) };
}

// Every output's path and track, and each channel's iXML form with every output's values for
// it, worked out before anything is written. `first`: the first recording file's probe (its bext
// and iXML bodies).
async function planned(native, request, first, signal) {
  const split = { ...native, kind: request.kind, name: request.name, keepIxml: request.keepIxml };
  const { doc, ...plan } = planOutputs(split, await inputFacts(split, first));
  refuseOverwritingInputs(plan.outputs, native.log === undefined ? native.files : [...native.files, native.log]);
  // An input that could not be looked at (no facts) the engine refuses, naming it, before it
  // writes anything: that, not the outputs already there, is what the caller needs to hear.
  if (!request.overwrite && native.inputs) refuseExistingOutputs(plan.outputs, native.outPrefix);
  const tracks = new Map(plan.outputs.map((o) => [o.channel, o.track]));
  if (!doc) return { ...plan, tracks, forms: null, values: null };
  const forms = await channelForms(doc, native.select,
    { parentName: path.basename(native.files[0]), total: native.select.length }, signal);
  const values = outputValues(doc, plan.outputs.map((o) => path.basename(o.path)));
  return { ...plan, tracks, forms, values };
}

// Frames of the input that some cut holds.
function framesRead(cuts) {
  const sorted = [...cuts].sort((a, b) => a.startFrame - b.startFrame);
  let frames = 0;
  let end = 0;
  for (const cut of sorted) {
    const from = Math.max(cut.startFrame, end);
    if (cut.endFrame > from) frames += cut.endFrame - from;
    end = Math.max(end, cut.endFrame);
  }
  return frames;
}

async function run(begin, options, kind) {
  const levels = levelOptions(options);  // levels, silenceDb, skipSilent
  const { native, plan, range, cuts, found, dropped, warnings, onProgress, signal } = await prepare(options, kind);
  // The native side makes the name template's folders below outDir, never through a link, and
  // takes those it made away again when the split fails or leaves them empty.
  const result = await start(begin, { ...native, ...levels, makeFolders: true }, onProgress, signal);
  // Each output's track name and, for a recording, what its iXML became.
  const files = result.files.map((file) => ({ ...file, track: plan.tracks.get(file.channel) }));
  const skipped = result.skipped.map((left) => ({ ...left, track: plan.tracks.get(left.channel) }));
  let described;
  if (cuts) {
    const frames = framesRead(cuts);
    described = { files, skipped, frames, seconds: frames / native.sampleRate, cuts, [kind]: found, warnings };
  } else {
    described = { ...result, files, skipped, range, [kind]: found, warnings };
  }
  return kind === 'recording' ? { ...described, ixml: plan.ixml, dropped } : described;
}

// A process that exits with splits running stops them first: those still writing stop and the
// native side removes their temporary files; one already renaming its outputs into place ends
// that first (the exit waits), so that no set of outputs is left half old, half new. A worker's
// splits are stopped and waited for by its teardown.
const runningSplits = new Set();
let exitHooked = false;

function stopWhenProcessExits(handle) {
  if (!exitHooked) {
    process.on('exit', () => {
      for (const h of runningSplits) h.cancel();
      if (isMainThread && addon._stopPublishingForExit) addon._stopPublishingForExit();
    });
    exitHooked = true;
  }
  runningSplits.add(handle);
}

function start(begin, native, onProgress, signal) {
  let handle;
  let progressFailure;
  // A throwing onProgress cancels the split; the Promise then rejects with what it threw. The
  // native side waits for the end report (and every one before it) to be handled here before it
  // publishes anything, so a throw at any report still finds the earlier files as they were.
  const report = onProgress && ((progress) => {
    if (progressFailure) return;
    try {
      onProgress(progress);
    } catch (err) {
      progressFailure = { err };
      handle.cancel();
    }
  });
  try {
    handle = begin(native, report);
  } catch (err) {
    return Promise.reject(err);
  }

  const onAbort = () => handle.cancel();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  stopWhenProcessExits(handle);
  const done = () => {
    runningSplits.delete(handle);
    if (signal) signal.removeEventListener('abort', onAbort);
  };
  return handle.promise.then((result) => {
    done();
    return result;
  }, (err) => {
    done();
    if (progressFailure) throw progressFailure.err;
    if (err && err.code === 'ABORT_ERR' && signal && signal.aborted) throw signal.reason;
    throw err;
  });
}

/** Splits a session's files into one mono 24-bit WAV file per selected channel. */
function splitSession(options) {
  return run(addon._splitSession, options, 'session');
}

/** Splits a recorder's recording (one or more WAV files) into one mono WAV file per selected channel. */
function splitRecording(options) {
  return run(addon._splitRecording, options, 'recording');
}

module.exports = { splitSession, splitRecording, readInputs, start };
