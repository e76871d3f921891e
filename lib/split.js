'use strict';
// splitSession(options) and splitRecording(options): Promise-returning splits that run on a
// native thread of their own, with progress reports and cancellation by an AbortSignal. Here:
// every output planned before the run, and the result told in the caller's terms.
const path = require('node:path');
const addon = require('./addon');
const { readInputs } = require('./read-inputs');
const { framesRead } = require('./plan');
const { checkOutDir } = require('./out-dir');
const { runNative } = require('./run');
const { planOutputs, inputFacts, refuseOverwritingInputs, refuseExistingOutputs } = require('./outputs');
const { levelOptions } = require('./levels');
const { channelForms, outputValues } = require('./ixml');

// What a split needs before it starts: its inputs read and every output planned.
async function prepare(options, kind) {
  const { request, input, native, range, cuts, found, warnings, onProgress, signal } =
    await readInputs(options, kind, 'split');
  checkOutDir(request.outDir);
  const plan = await planned(native, request, kind === 'recording' ? input : null, signal);
  if (signal && signal.aborted) throw signal.reason;
  const dropped = kind === 'recording' ? input.dropped : undefined;
  return { request, native: withOutputs(native, plan), plan, range, cuts, found, dropped,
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
// it, worked out before anything is written. `recording`: the recording's description (its first
// file's bext and iXML bodies, its log's start); null for a session.
async function planned(native, request, recording, signal) {
  const split = { ...native, kind: request.kind, name: request.name, keepIxml: request.keepIxml };
  const facts = recording ? inputFacts(split, recording.probes[0], recording.logStart) : inputFacts(split, null);
  const { doc, ...plan } = planOutputs(split, facts);
  refuseOverwritingInputs(plan.outputs, native.log === undefined ? native.files : [...native.files, native.log]);
  // An input that could not be looked at (no facts) the engine refuses, naming it, before it
  // writes anything: that, not the outputs already there, is what the caller needs to hear.
  if (!request.overwrite && native.inputs) refuseExistingOutputs(plan.outputs, native.outPrefix);
  const tracks = new Map(plan.outputs.map((o) => [o.channel, o.track]));
  if (!doc) return { ...plan, tracks, forms: null, values: null };
  const forms = await channelForms(doc, native.select,
    { parentName: path.basename(native.files[0]), total: native.select.length, sampleRate: native.sampleRate }, signal);
  const values = outputValues(doc, plan.outputs.map((o) => path.basename(o.path)));
  return { ...plan, tracks, forms, values };
}

// `beforeWrite(paths)`, when given, is called with every planned output's path once the plan is
// checked and before any file is written: what it throws fails the split, no file written.
async function run(begin, options, kind, beforeWrite) {
  const levels = levelOptions(options);  // levels, silenceDb, skipSilent, points
  const { request, native, plan, range, cuts, found, dropped, warnings, onProgress, signal } =
    await prepare(options, kind);
  // Loaded only for a manifest: reading manifests back takes the XML library, which a split
  // without one should not load. What would fail the manifest fails the split here, before any
  // file changes.
  const mhl = request.manifest ? require('./mhl') : null;
  if (mhl) mhl.checkManifest(request.outDir, plan.outputs.map((o) => o.path));
  if (beforeWrite) beforeWrite(plan.outputs.map((o) => o.path));
  // The native side makes the name template's folders below outDir, never through a link, and
  // takes those it made away again when the split fails or leaves them empty. Every output is
  // hashed as it is written, every input as it is read, unless told not to.
  const proof = request.hashes ? { hashOutputs: true, verify: request.verify } : {};
  if (request.hashes && request.hashInputs !== 'none') proof.hashInputs = request.hashInputs;
  const result = await runNative(begin, { ...native, ...levels, makeFolders: true, ...proof }, onProgress, signal);
  // Each output's track name and, for a recording, what its iXML became.
  const files = result.files.map((file) => ({ ...file, track: plan.tracks.get(file.channel) }));
  const skipped = result.skipped.map((left) => ({ ...left, track: plan.tracks.get(left.channel) }));
  let described;
  if (cuts) {
    const frames = framesRead(cuts);
    described = { files, skipped, frames, seconds: frames / native.sampleRate, cuts, [kind]: found, warnings };
    if (result.inputs) described.inputs = result.inputs;
  } else {
    described = { ...result, files, skipped, range, [kind]: found, warnings };
  }
  if (request.verify) described.verified = true;  // else the split had failed
  // The outputs are published: a manifest that fails now (a full disk, ...) is told, not thrown,
  // since a split that rejects has changed no file.
  if (mhl) {
    try {
      described.manifest = await mhl.writeManifest(request.outDir, files, result.inputs);
    } catch (err) {
      described.manifest = null;
      described.warnings = [...described.warnings, { code: 'MANIFEST_NOT_WRITTEN',
        path: err.path ?? path.join(path.resolve(request.outDir), mhl.FOLDER), message: err.message }];
    }
  }
  return kind === 'recording' ? { ...described, ixml: plan.ixml, dropped } : described;
}

/** Splits a session's files into one mono 24-bit WAV file per selected channel. */
function splitSession(options) {
  return run(addon._splitSession, options, 'session');
}

/** Splits a recorder's recording (one or more WAV files) into one mono WAV file per selected channel. */
function splitRecording(options) {
  return run(addon._splitRecording, options, 'recording');
}

// A split of either kind that tells its caller what it is about to write (the card's journal).
function splitWith(kind, options, beforeWrite) {
  return run(kind === 'session' ? addon._splitSession : addon._splitRecording, options, kind, beforeWrite);
}

module.exports = { splitSession, splitRecording, splitWith };
