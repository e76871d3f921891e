'use strict';
// Whether a recording's files are one take, in order, by what they say of themselves: bext's
// TimeReference and iXML's FILE_SET. The split joins the files' audio as given, so files of two
// takes, files out of order or one file twice would be joined into one output without a word.
const fs = require('node:fs');
const nodePath = require('node:path');
const { parseIxml, childElements, childText } = require('./ixml');
const { plural } = require('./format');

// bext's TimeReference: the first frame's count of samples since midnight, a u64 at body offset 338.
const BEXT_TIME_REFERENCE = 338;

function timeReference(bext) {
  return bext && bext.length >= BEXT_TIME_REFERENCE + 8 ? bext.readBigUInt64LE(BEXT_TIME_REFERENCE) : null;
}

// iXML's FILE_SET of one file: { family: FAMILY_UID, index: FILE_SET_INDEX, total: TOTAL_FILES },
// each null when not said (or empty).
function fileSet(ixml) {
  const parsed = ixml ? parseIxml(ixml) : null;
  const [set] = parsed ? childElements(parsed.elements[0], 'FILE_SET') : [];
  const said = (name) => (set && childText(set, name)) || null;
  return { family: said('FAMILY_UID'), index: said('FILE_SET_INDEX'), total: said('TOTAL_FILES') };
}

// FILE_SET_INDEX counts in numbers (1, 2, ...) or letters (A, B, ..., Z, AA): a longer one comes later.
function compareSetIndex(a, b) {
  if (/^\d+$/.test(a) && /^\d+$/.test(b)) return Number(a) - Number(b);
  return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
}

const compareBig = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Recorders either count each file's TimeReference on from the one before or copy the take's
// bext into each file (the first two files tell which). Files without a bext say nothing.
function timeReferenceContradiction(files) {
  const said = [];
  let start = 0n;
  files.forEach((f, at) => {
    if (f.timeReference !== null) said.push({ ...f, at, start });
    start += BigInt(f.frames);
  });
  if (said.length < 2) return null;
  const [first] = said;
  if (said[1].timeReference === first.timeReference) {
    const other = said.find((f) => f.timeReference !== first.timeReference);
    if (!other) return null;
    const before = files[other.at - 1];
    return { path: other.path, message: `Recording file ${other.path} does not belong with ${before.path}: its bext ` +
      `TimeReference is ${other.timeReference}, unlike the ${first.timeReference} of the files before it: ` +
      'are they from two takes?' };
  }
  const origin = first.timeReference - first.start;
  const other = said.find((f) => f.timeReference - f.start !== origin);
  if (!other) return null;
  const before = files[other.at - 1];
  const end = origin + other.start;
  // A file whose data runs to its end may have lost its tail (a copy cut short).
  const question = before.runsToEnd && other.timeReference > end
    ? `is ${before.path} cut short (${plural(Number(other.timeReference - end), 'frame')} missing)?` : 'are they from two takes?';
  return { path: other.path, message: `Recording file ${other.path} does not continue ${before.path}: its bext ` +
    `TimeReference is ${other.timeReference}, ${before.path} ends at ${end}: ${question}` };
}

// One FAMILY_UID; FILE_SET_INDEX rising from file to file, or the same in every file (a take's
// iXML copied into each). Files without them say nothing.
function fileSetContradiction(files) {
  const families = files.filter((f) => f.family !== null);
  const stranger = families.findIndex((f) => f.family !== families[0].family);
  if (stranger > 0) {
    const [f, previous] = [families[stranger], families[stranger - 1]];
    return { path: f.path, message: `Recording file ${f.path} is not of ${previous.path}'s file set: its iXML ` +
      `FAMILY_UID is ${f.family}, ${previous.path}'s ${previous.family}: are they from two takes?` };
  }
  const indexed = files.filter((f) => f.index !== null);
  if (indexed.every((f) => f.index === indexed[0].index)) return null;
  const late = indexed.findIndex((f, i) => i > 0 && compareSetIndex(f.index, indexed[i - 1].index) <= 0);
  if (late < 0) return null;
  const [f, previous] = [indexed[late], indexed[late - 1]];
  return { path: f.path, message: `Recording file ${f.path} does not follow ${previous.path} in its file set: its ` +
    `iXML FILE_SET_INDEX is ${f.index}, ${previous.path}'s ${previous.index}` };
}

// The first contradiction of the files in this order: { path, message }, or null. Each entry:
// { path, frames, runsToEnd, timeReference (BigInt or null), family, index }.
function contradiction(files) {
  return timeReferenceContradiction(files) ?? fileSetContradiction(files);
}

// The order the files' own counts give, when it differs from the given one and holds no
// contradiction: by TimeReference where every file has one and they differ, else by FILE_SET_INDEX
// where every file has one. { files, by } or null.
function rightOrder(files) {
  let sorted;
  let by;
  if (files.every((f) => f.timeReference !== null) && files.some((f) => f.timeReference !== files[0].timeReference)) {
    sorted = [...files].sort((a, b) => compareBig(a.timeReference, b.timeReference));
    by = 'bext TimeReference';
  } else if (files.every((f) => f.index !== null)) {
    sorted = [...files].sort((a, b) => compareSetIndex(a.index, b.index));
    by = 'iXML FILE_SET_INDEX';
  } else {
    return null;
  }
  if (sorted.every((f, i) => f === files[i]) || contradiction(sorted)) return null;
  return { files: sorted, by };
}

// A file's device and inode, or null where the system gives none (a file system without inodes).
function fileIdentity(file) {
  try {
    const st = fs.statSync(file, { bigint: true });
    return st.ino === 0n ? null : `${st.dev}:${st.ino}`;
  } catch {
    return null;
  }
}

// The same file given twice: the same path once resolved, or the same device and inode (a link,
// another spelling of its path). { path, message } naming both, or null.
function fileTwice(files) {
  const seen = new Map();
  for (const file of files) {
    const keys = [`path ${nodePath.resolve(file)}`];
    const identity = fileIdentity(file);
    if (identity) keys.push(`file ${identity}`);
    const key = keys.find((k) => seen.has(k));
    if (key) {
      const first = seen.get(key);
      return { path: file, message: first === file ? `Recording file ${file} is given twice` :
        `Recording files ${first} and ${file} are the same file, given twice` };
    }
    for (const k of keys) seen.set(k, file);
  }
  return null;
}

/**
 * Why the probed files (lib/inputs.js probeRecording) are not one take in order, as { path,
 * message }, or null: one file given twice, or a contradiction of their bext TimeReference or
 * iXML FILE_SET, naming the two files and what differs; where the order alone is wrong, the
 * message gives the right one. Files that say nothing pass.
 */
function continuityProblem(probes) {
  const twice = fileTwice(probes.map((p) => p.path));
  if (twice) return twice;
  const files = probes.map((p) => ({ path: p.path, frames: p.frames, runsToEnd: p.dataRunsToEnd,
    timeReference: timeReference(p.bext), ...fileSet(p.ixml) }));
  const found = contradiction(files);
  const order = found && rightOrder(files);
  if (!order) return found;
  const misplaced = files.find((f, i) => order.files[i] !== f);
  return { path: misplaced.path, message: `Recording files ${files.map((f) => f.path).join(', ')} are out of order ` +
    `by their ${order.by}: give them as ${order.files.map((f) => f.path).join(', ')}` };
}

module.exports = { continuityProblem, timeReference, fileSet, compareSetIndex };
