'use strict';
// Plans every output of a split before anything is written: its path from the name template,
// its track, and for a recording what its iXML becomes.
const path = require('node:path');
const { parseTemplate, templateExtension, fillTemplate, refuseCollisions, safeName, TAKE_FIELDS, SESSION_TEMPLATE,
  RECORDING_TEMPLATE } = require('./naming');
const { parseIxml, trackNames, rootText } = require('./ixml');
const { fromLogStart, logStartText, fromBext, fromTime } = require('./start');
const { rangeError } = require('./errors');
const { statOrNull, lstatOrNull } = require('./inputs');

// When the recording started: the log's date, else bext's origination date, else the first
// file's modification time. { date, time, from: 'log' | 'bext' | 'file', unreal } where unreal is
// the log's start as it reads when that is no real date and time.
function recordingStart({ logStart, bext, mtime }) {
  const fromLog = logStart === undefined ? null : fromLogStart(logStart);
  if (fromLog) return { ...fromLog, from: 'log' };
  const unreal = logStart === undefined ? undefined : logStartText(logStart);
  const fromFile = fromBext(bext);
  return fromFile ? { ...fromFile, from: 'bext', unreal } : { ...fromTime(mtime), from: 'file', unreal };
}

// The warning of a log whose date stands in for nothing: what {date} and {time} come from instead.
function logDateWarning(start, log) {
  if (start.unreal === undefined) return [];
  const instead = start.from === 'bext' ? 'the recording\'s bext origination date' : 'the first file\'s modification time';
  return [{ code: 'LOG_DATE_UNREAL', path: log,
    message: `the log ${log} holds the start ${start.unreal}, which is no real date and time; {date} and {time} ` +
      `come from ${instead} (${start.date} ${start.time.replace(/-/g, ':')})` }];
}

// bext's Description: its first 256 bytes, text up to a NUL.
const DESCRIPTION_BYTES = 256;

// The value of a `sKEY=value` line of a bext body's Description (recorders write the take's
// scene, take, tape and more there as such lines, ended by CR LF or LF); undefined without one.
// ASCII by the format; UTF-8 where it decodes as such, else Latin-1.
function descriptionValue(bext, key) {
  if (!bext) return undefined;
  let bytes = bext.subarray(0, DESCRIPTION_BYTES);
  const nul = bytes.indexOf(0);
  if (nul >= 0) bytes = bytes.subarray(0, nul);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    text = bytes.toString('latin1');
  }
  const line = text.split(/\r?\n/).find((l) => l.startsWith(`s${key}=`));
  return line === undefined ? undefined : line.slice(key.length + 2).trim();
}

// The take's fields the template holds, each made safe for a file name: from the recording's
// iXML, else from its bext description. A field the recording leaves empty is refused, not
// dropped: two takes would get one name.
function takeValues(used, { recording, file, doc, bext }) {
  const values = {};
  for (const field of TAKE_FIELDS.filter((f) => used.has(f))) {
    if (!recording) throw rangeError(`name: {${field}} is a recording's field: a session's files name no ${field}`);
    const key = field.toUpperCase();
    const text = (doc && rootText(doc, key)) || descriptionValue(bext, key);
    if (!text) throw rangeError(`name: {${field}} is empty: the iXML and bext description of ${file} name no ${field}`);
    values[field] = safeName(text);
    if (!values[field]) {
      throw rangeError(`name: {${field}} is empty: ${file} names the ${field} ${JSON.stringify(text)}, ` +
        'which leaves nothing for a file name');
    }
  }
  return values;
}

/**
 * split: { kind: 'session' | 'recording', files, outPrefix, select, startFrame, name, keepIxml,
 *          cuts: [{ name, startFrame }] in a split into several cuts, else undefined }
 * found: { mtime: Date (first file), logStart (the log's start; undefined without a log),
 *          bext, ixml (the first recording file's bodies: Buffer or null) }
 * Returns { outputs: [{ channel, cut, path, track }], ixml, doc, warnings } where ixml tells what
 * the outputs carry: 'rewritten', 'kept', 'malformed' (copied as it was) or 'none', doc is the
 * document to rewrite for each channel (null unless 'rewritten') and warnings says a log date that
 * stands in for nothing and a malformed iXML. With cuts, the outputs are every cut's, cut by cut,
 * and the default name puts each cut's in a folder of its name.
 */
function planOutputs(split, found) {
  const recording = split.kind === 'recording';
  const fallback = recording ? RECORDING_TEMPLATE : SESSION_TEMPLATE;
  const template = parseTemplate(split.name ?? (split.cuts ? `{cut}/${fallback}` : fallback));
  if (!split.cuts && template.some((parts) => parts.some((p) => p.field === 'cut'))) {
    throw rangeError(`name: '${split.name}' holds {cut}, which only a split into cuts fills in`);
  }
  const doc = found.ixml ? parseIxml(found.ixml) : null;
  const names = doc ? trackNames(doc) : new Map();
  const start = recording ? recordingStart(found) : fromTime(found.mtime);
  const { date, time } = start;
  const input = path.basename(split.files[0], path.extname(split.files[0]));
  const used = new Set(template.flat().map((p) => p.field));
  const take = takeValues(used, { recording, file: split.files[0], doc, bext: found.bext });

  let ixml = 'none';
  if (found.ixml) ixml = !doc ? 'malformed' : split.keepIxml ? 'kept' : 'rewritten';
  const cuts = split.cuts ?? [{ name: undefined, startFrame: split.startFrame }];
  const planned = cuts.flatMap((cut) => split.select.map((channel) => {
    const track = names.get(channel) ?? null;
    return { channel, cut: cut.name, track,
      name: fillTemplate(template, { channel, track, date, time, input, cut: cut.name, ...take }) };
  }));
  const extension = templateExtension(split.name);
  refuseCollisions(planned, extension);

  const outputs = planned.map(({ channel, cut, track, name }) => {
    // The template's folders are '/'-separated; the path takes the system's separator.
    return { channel, cut, track, path: `${split.outPrefix}${name.split('/').join(path.sep)}${extension}` };
  });
  const warnings = recording ? logDateWarning(start, split.log) : [];
  if (ixml === 'malformed') {
    warnings.push({ code: 'IXML_MALFORMED', path: split.files[0],
      message: 'the recording\'s iXML is not well-formed XML; each output carries it unchanged' });
  }
  return { outputs, ixml, doc: ixml === 'rewritten' ? doc : null, warnings };
}

// What the plan needs from the inputs; `first` is the first recording file's probe (null for a
// session), `logStart` the log's start as the engine reads it (null or undefined when there is
// none to read: the engine then names what is wrong). A first file that cannot be looked at is
// left to the engine, which names it and the reason before it writes anything.
function inputFacts(split, first, logStart) {
  const stat = statOrNull(split.files[0]);
  return {
    mtime: stat ? stat.mtime : new Date(),
    logStart: logStart ?? undefined,
    bext: first ? first.bext : null,
    ixml: first ? first.ixml : null,
  };
}

// An output written over one of the split's own inputs would destroy the recording it is made
// from; such a plan is refused before anything is written.
function refuseOverwritingInputs(outputs, inputs) {
  const sameFile = (a, b) => a && b && a.dev === b.dev && a.ino === b.ino;
  let stats;  // the inputs', looked at once an output's path holds something
  for (const output of outputs) {
    const st = statOrNull(output.path);
    if (!st) continue;
    stats ??= inputs.map(statOrNull);
    const i = stats.findIndex((input) => sameFile(st, input));
    if (i >= 0) {
      throw rangeError(`name: channel ${output.channel} would be written over the input file ${inputs[i]}`);
    }
  }
}

// The refusal of a split whose outputs would replace files already there; `remedy` is how the
// caller says to replace them (the option as the Promise API or the command names it).
function outputsExistError(existing, remedy = 'overwrite: true') {
  const err = new Error(existing.length === 1 ? `1 output exists already, ${existing[0]}; give ${remedy} to replace it`
    : `${existing.length} outputs exist already, e.g. ${existing[0]}; give ${remedy} to replace them`);
  err.code = 'EEXIST';
  err.path = existing[0];
  err.existing = existing;
  return err;
}

// Outputs replace what is at their paths only when asked to. Every planned output counts, also one
// that may yet be left out as silent: whether it is is known only once the input is read. Only a
// file or a link is replaced; a folder or other non-file at an output's path, and a link among
// the template's folders (outputs are never written through one), the engine refuses, naming it.
function refuseExistingOutputs(outputs, outPrefix) {
  const throughLink = new Map();
  const linked = (folder) => {
    if (folder.length <= outPrefix.length) return false;
    if (!throughLink.has(folder)) {
      throughLink.set(folder, linked(path.dirname(folder)) || Boolean(lstatOrNull(folder)?.isSymbolicLink()));
    }
    return throughLink.get(folder);
  };
  const existing = outputs.map((o) => o.path).filter((p) => {
    const st = lstatOrNull(p);
    return st && (st.isFile() || st.isSymbolicLink()) && !linked(path.dirname(p));
  });
  if (existing.length > 0) throw outputsExistError(existing);
}

module.exports = { planOutputs, recordingStart, takeValues, descriptionValue, inputFacts, refuseOverwritingInputs, refuseExistingOutputs,
  outputsExistError };
