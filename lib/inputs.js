'use strict';
// What the inputs say about themselves, read before a split: a recording's format and length from
// its files' chunks (the native probe), a session's length from its files' sizes.
const fs = require('node:fs');
const nodePath = require('node:path');
const addon = require('./addon');
const { parseIxml } = require('./ixml');

// Session files: a 32,768-byte header, then blocks of 0x50000 bytes, 13,107 in a full file; a
// block holds 81,920 four-byte slots, floor(81,920 / channels) frames.
const SESSION_HEADER_BYTES = 0x8000;
const SESSION_BLOCK_BYTES = 0x50000;
const SESSION_BLOCKS_PER_FILE = 13107;
const SESSION_FULL_FILE_BYTES = SESSION_HEADER_BYTES + SESSION_BLOCKS_PER_FILE * SESSION_BLOCK_BYTES;
const SESSION_SLOTS_PER_BLOCK = 81920;

// A file's stat, or null when it cannot be looked at. Taken synchronously: a stat never waits on
// a FIFO or a device, and a trip through the thread pool cost more than the stat itself. What
// reads a file's bytes (the probe, the log) runs off the JavaScript thread.
function statOrNull(file) {
  try {
    return fs.statSync(file);
  } catch {
    return null;
  }
}

function fileError(message, path) {
  const err = new Error(message);
  err.path = path;
  return err;
}

// Opened without waiting: a FIFO's open would block until a writer comes (Windows has no FIFOs).
const OPEN_NOW = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0);

// The first `bytes` bytes of a regular file and its size, read off the JavaScript thread; null
// when it is no regular file or cannot be read, which the engine then reports as it opens it.
async function readHead(file, bytes) {
  let handle;
  try {
    handle = await fs.promises.open(file, OPEN_NOW);
  } catch {
    return null;
  }
  try {
    const st = await handle.stat();
    if (!st.isFile()) return null;
    const head = Buffer.alloc(Math.min(bytes, st.size));
    const { bytesRead } = await handle.read(head, 0, head.length, 0);
    return { head: head.subarray(0, bytesRead), size: st.size };
  } catch {
    return null;
  } finally {
    await handle.close();
  }
}

const WAV_FORMS = new Set(['RIFF', 'RF64', 'BW64']);
const isWav = (head) => head.length >= 4 && WAV_FORMS.has(head.toString('latin1', 0, 4));

// What the Promise API and the command offer in place of a session split for a WAV file.
const RECORDING_CALLS = {
  api: { split: 'split it with splitRecording', scan: 'scan it with scanRecording' },
  command: { split: 'split it with extract recording', scan: 'scan it with extract scan recording' },
};

function wavSessionMessage(file, purpose, caller = 'api') {
  return `Session file ${file} is a WAV file: ${RECORDING_CALLS[caller][purpose]}`;
}

// A WAV file given as a session file would be split as raw slots, its header and samples as noise.
// `purpose`: 'split' or 'scan', for what the refusal offers instead.
async function refuseWavSessionFiles(files, purpose) {
  const heads = await Promise.all(files.map((file) => readHead(file, 4)));
  const i = heads.findIndex((read) => read && isWav(read.head));
  if (i < 0) return;
  const err = fileError(wavSessionMessage(files[i], purpose), files[i]);
  err.code = 'ERR_SESSION_FILE_IS_WAV';
  err.purpose = purpose;
  throw err;
}

// The recorder's log is a fixed layout (src/recorder/log.h) whose last field, the 19-byte text at
// 1536, ends the header: a shorter file is no log, and its date and markers would be made up of
// whatever bytes it has.
const LOG_HEADER_BYTES = 1536 + 19;

// Refuses a log that cannot be one: a WAV file, or a file shorter than the log's header.
async function checkLogFile(log) {
  const read = await readHead(log, 4);
  if (!read) return;
  if (isWav(read.head)) {
    throw fileError(`Log file ${log} is a WAV file, not a recorder's log: is it one of the recording's files?`, log);
  }
  if (read.size < LOG_HEADER_BYTES) {
    throw fileError(`Log file ${log} is ${read.size} byte${read.size === 1 ? '' : 's'}, shorter than a log's ` +
      `${LOG_HEADER_BYTES}-byte header: is it the recorder's log?`, log);
  }
}

/**
 * What one recording file says about itself, read off the JavaScript thread (rejects with an
 * Error naming the file when it is not a regular WAV file, lacks `fmt ` or `data`, or holds a
 * format that cannot be split):
 * { path, container: 'RIFF'|'RF64'|'BW64', formatTag, sampleFormat: 'pcm'|'float', bitsPerSample,
 *   sampleRate, channels, blockAlign, channelMask, dataOffset, dataBytes, dataRunsToEnd, frames,
 *   bext: Buffer|null, ixml: Buffer|null, fileBytes,
 *   chunks: { fmt, bext, ixml, cue, adtl, info: [offset, size]|null, others: [id, ...] } }
 */
function probeRecording(path) {
  return addon._probeRecording(path);
}

// What the engine is handed of each probed file: it reads where the probe found things, and a
// file shorter than it was then has changed.
function probedFacts(p) {
  const { others, ...spots } = p.chunks;
  return { bytes: p.fileBytes, dataOffset: p.dataOffset, dataBytes: p.dataBytes, ...spots };
}

// Chunks of the recording that no output carries and that are not worth naming: those that
// describe the layout of its channels together (ADM, Dolby metadata), the recorders' padding, and
// a `fact` made anew where an output needs one.
const NOT_CARRIED_ON_PURPOSE = new Set(['chna', 'axml', 'dbmd', 'JUNK', 'junk', 'PAD ', 'pad ', 'FLLR', 'fllr',
  'filr', 'fact']);

// What of the first file no output carries: the ids of its chunks that the split neither copies nor
// makes anew (those the walk keeps nothing of), less the ones above.
function droppedChunks(p) {
  return p.chunks.others.filter((id) => !NOT_CARRIED_ON_PURPOSE.has(id));
}

function formatText(p) {
  return `${p.channels} channels of ${p.bitsPerSample}-bit ${p.sampleFormat === 'float' ? 'float' : 'PCM'} at ` +
    `${p.sampleRate} Hz`;
}

// bext's TimeReference: the first frame's count of samples since midnight, a u64 at body offset 338.
const BEXT_TIME_REFERENCE = 338;

function timeReference(bext) {
  return bext && bext.length >= BEXT_TIME_REFERENCE + 8 ? bext.readBigUInt64LE(BEXT_TIME_REFERENCE) : null;
}

// The text of the first child element of that name, trimmed; null when there is none or it is empty.
function childText(element, name) {
  for (let node = element && element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1 && node.nodeName === name) return node.textContent.trim() || null;
  }
  return null;
}

function childElement(element, name) {
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1 && node.nodeName === name) return node;
  }
  return null;
}

// iXML's FILE_SET of one file: { family: FAMILY_UID, index: FILE_SET_INDEX }, each null when not said.
function fileSet(ixml) {
  const parsed = ixml ? parseIxml(ixml) : null;
  const set = parsed ? childElement(parsed.doc.documentElement, 'FILE_SET') : null;
  return { family: childText(set, 'FAMILY_UID'), index: childText(set, 'FILE_SET_INDEX') };
}

// FILE_SET_INDEX counts in numbers (1, 2, ...) or letters (A, B, ..., Z, AA): a longer one comes later.
function compareSetIndex(a, b) {
  if (/^\d+$/.test(a) && /^\d+$/.test(b)) return Number(a) - Number(b);
  return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
}

// The first contradiction of the files in this order: { path, message }, or null. Each entry:
// { path, frames, runsToEnd, timeReference (BigInt or null), family, index }.
function contradiction(files) {
  const said = [];
  let start = 0n;
  files.forEach((f, i) => {
    if (f.timeReference !== null) said.push({ ...f, at: i, start });
    start += BigInt(f.frames);
  });
  // Recorders either count each file on from the one before or copy the take's bext into each.
  if (said.length >= 2 && said[1].timeReference === said[0].timeReference) {
    const other = said.find((f) => f.timeReference !== said[0].timeReference);
    if (other) {
      const before = files[other.at - 1];
      return { path: other.path, message: `Recording file ${other.path} does not belong with ${before.path}: its bext ` +
        `TimeReference is ${other.timeReference}, unlike the ${said[0].timeReference} of the files before it: ` +
        'are they from two takes?' };
    }
  } else if (said.length >= 2) {
    const origin = said[0].timeReference - said[0].start;
    const other = said.find((f) => f.timeReference - f.start !== origin);
    if (other) {
      const before = files[other.at - 1];
      const end = origin + other.start;
      // A file whose data runs to its end may have lost its tail (a copy cut short).
      const question = before.runsToEnd && other.timeReference > end
        ? `is ${before.path} cut short (${other.timeReference - end} frames missing)?` : 'are they from two takes?';
      return { path: other.path, message: `Recording file ${other.path} does not continue ${before.path}: its bext ` +
        `TimeReference is ${other.timeReference}, ${before.path} ends at ${end}: ${question}` };
    }
  }
  let previous = null;
  for (const f of files.filter((file) => file.family !== null)) {
    if (previous && f.family !== previous.family) {
      return { path: f.path, message: `Recording file ${f.path} is not of ${previous.path}'s file set: its iXML ` +
        `FAMILY_UID is ${f.family}, ${previous.path}'s ${previous.family}: are they from two takes?` };
    }
    previous = f;
  }
  previous = null;
  for (const f of files.filter((file) => file.index !== null)) {
    if (previous && compareSetIndex(f.index, previous.index) <= 0) {
      return { path: f.path, message: `Recording file ${f.path} does not follow ${previous.path} in its file set: its ` +
        `iXML FILE_SET_INDEX is ${f.index}, ${previous.path}'s ${previous.index}` };
    }
    previous = f;
  }
  return null;
}

// The order the files' own counts give, when it differs from the given one and holds no
// contradiction: by TimeReference where every file has one and they differ, else by FILE_SET_INDEX
// where every file has one. { files, by } or null.
function rightOrder(files) {
  let sorted;
  let by;
  if (files.every((f) => f.timeReference !== null) && files.some((f) => f.timeReference !== files[0].timeReference)) {
    sorted = [...files].sort((a, b) => (a.timeReference < b.timeReference ? -1 : a.timeReference > b.timeReference ? 1 : 0));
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
// another spelling of its path). Throws naming both.
function refuseFileTwice(files) {
  const seen = new Map();
  for (const file of files) {
    const keys = [`path ${nodePath.resolve(file)}`];
    const identity = fileIdentity(file);
    if (identity) keys.push(`file ${identity}`);
    const key = keys.find((k) => seen.has(k));
    if (key) {
      const first = seen.get(key);
      throw fileError(first === file ? `Recording file ${file} is given twice` :
        `Recording files ${first} and ${file} are the same file, given twice`, file);
    }
    for (const k of keys) seen.set(k, file);
  }
}

// A recording's files must be one take's, in order, by what they say of themselves: bext's
// TimeReference, iXML's FILE_SET. Files that say nothing pass. Throws naming the two files and
// what differs, or, where the order alone is wrong, the right order.
function checkContinuity(probes) {
  refuseFileTwice(probes.map((p) => p.path));
  const files = probes.map((p) => ({ path: p.path, frames: p.frames, runsToEnd: p.dataRunsToEnd,
    timeReference: timeReference(p.bext),
    ...(p.ixml ? fileSet(p.ixml) : { family: null, index: null }) }));
  const found = contradiction(files);
  if (!found) return;
  const order = rightOrder(files);
  if (!order) throw fileError(found.message, found.path);
  const misplaced = files.find((f, i) => order.files[i] !== f);
  throw fileError(`Recording files ${files.map((f) => f.path).join(', ')} are out of order by their ${order.by}: ` +
    `give them as ${order.files.map((f) => f.path).join(', ')}`, misplaced.path);
}

// The recording's files, probed: every one must be a WAV file of the first one's format and, unless
// `continuity` is false, of one take in order (checkContinuity). Returns
// { sampleRate, channels, frames, probes, facts, description, dropped } where description is what
// the result reports, facts what the engine is handed and dropped the ids of the first file's
// chunks that no output carries.
async function describeRecording(files, { continuity = true } = {}) {
  const probes = await Promise.all(files.map(probeRecording));
  const first = probes[0];
  for (const p of probes.slice(1)) {
    if (p.sampleFormat !== first.sampleFormat || p.bitsPerSample !== first.bitsPerSample ||
        p.sampleRate !== first.sampleRate || p.channels !== first.channels) {
      throw fileError(`Recording file ${p.path} holds ${formatText(p)}, unlike ${first.path} (${formatText(first)}): ` +
        'are they from two recordings?', p.path);
    }
  }
  if (continuity && probes.length > 1) checkContinuity(probes);
  // The files' audio is one byte stream, so a frame may straddle two files.
  const bytes = probes.reduce((total, p) => total + p.dataBytes, 0);
  const frames = Math.floor(bytes / first.blockAlign);
  const description = {
    container: first.container,
    format: first.sampleFormat,
    formatTag: first.formatTag,
    bitsPerSample: first.bitsPerSample,
    sampleRate: first.sampleRate,
    channels: first.channels,
    frames,
    seconds: frames / first.sampleRate,
  };
  return { sampleRate: first.sampleRate, channels: first.channels, frames, probes, facts: probes.map(probedFacts),
    description, dropped: droppedChunks(first) };
}

// The session's length from its files' sizes: every file but the last must be a full one (files
// missing or out of order otherwise). null when a file cannot be looked at: the engine then
// names it and the reason as it opens it. facts: each file's length, handed to the engine.
function describeSession(files, channels) {
  const stats = files.map(statOrNull);
  if (stats.some((st) => !st || !st.isFile())) return null;
  stats.slice(0, -1).forEach((st, i) => {
    if (st.size !== SESSION_FULL_FILE_BYTES) {
      throw fileError(`Session file ${files[i]} is ${st.size} bytes, not a full session file ` +
        `(${SESSION_FULL_FILE_BYTES} bytes): are files missing or out of order?`, files[i]);
    }
  });
  const framesPerBlock = Math.floor(SESSION_SLOTS_PER_BLOCK / channels);
  const payload = Math.min(Math.max(0, stats[stats.length - 1].size - SESSION_HEADER_BYTES),
    SESSION_BLOCKS_PER_FILE * SESSION_BLOCK_BYTES);
  const blocks = (files.length - 1) * SESSION_BLOCKS_PER_FILE + Math.floor(payload / SESSION_BLOCK_BYTES);
  const partial = Math.min(framesPerBlock, Math.floor((payload % SESSION_BLOCK_BYTES) / (4 * channels)));
  return { frames: blocks * framesPerBlock + partial, facts: stats.map((st) => ({ bytes: st.size })) };
}

module.exports = { probeRecording, describeRecording, describeSession, statOrNull, refuseWavSessionFiles,
  wavSessionMessage, checkLogFile, SESSION_FULL_FILE_BYTES, LOG_HEADER_BYTES };
