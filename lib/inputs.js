'use strict';
// What the inputs say about themselves, read before a split: a recording's format and length from
// its files' chunks (the native probe), a session's length from its files' sizes.
const fs = require('node:fs');
const util = require('node:util');
const addon = require('./addon');
const { callNative, callerStack } = require('./native');
const { continuityProblem } = require('./continuity');
const { plural } = require('./format');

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
// A missing file gives no Error to throw and catch: a split looks at every output's path.
// lstatOrNull: the same of a symbolic link itself.
const orNull = (stat) => (file) => {
  try {
    return stat(file, { throwIfNoEntry: false }) ?? null;
  } catch {
    return null;
  }
};
const statOrNull = orNull(fs.statSync);
const lstatOrNull = orNull(fs.lstatSync);

function fileError(message, path) {
  const err = new Error(message);
  err.path = path;
  return err;
}

// Opened without waiting: a FIFO's open would block until a writer comes (Windows has no FIFOs).
const OPEN_NOW = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0);

// fs's callback forms as Promises: fs.promises would load its own module and a FileHandle per
// file, which costs a split more than the few bytes read here.
const open = util.promisify(fs.open);
const fstat = util.promisify(fs.fstat);
const read = util.promisify(fs.read);
const close = util.promisify(fs.close);

// The first `bytes` bytes of a regular file and its size, read off the JavaScript thread; null
// when it is no regular file or cannot be read, which the engine then reports as it opens it.
async function readHead(file, bytes) {
  let fd;
  try {
    fd = await open(file, OPEN_NOW);
  } catch {
    return null;
  }
  try {
    const st = await fstat(fd);
    if (!st.isFile()) return null;
    const head = Buffer.alloc(Math.min(bytes, st.size));
    const { bytesRead } = await read(fd, head, 0, head.length, 0);
    return { head: head.subarray(0, bytesRead), size: st.size };
  } catch {
    return null;
  } finally {
    await close(fd);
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

// The engines take a missing log for no log at all, as the raw function must; a log named here
// that is not there is a mistake that would lose the markers and the date, so it is refused.
const LOG_MISSING = { ENOENT: 'No such file or directory', ENOTDIR: 'Not a directory' };

// Refuses a log that is not there or cannot be one: a WAV file, or a file shorter than the log's
// header. Whatever else keeps it from being read the engine reports itself.
async function checkLogFile(log) {
  try {
    fs.statSync(log);
  } catch (err) {
    if (!LOG_MISSING[err.code]) return;
    const missing = fileError(`Unable to open log file ${log}: ${LOG_MISSING[err.code]}`, log);
    missing.code = err.code;
    throw missing;
  }
  const read = await readHead(log, 4);
  if (!read) return;
  if (isWav(read.head)) {
    throw fileError(`Log file ${log} is a WAV file, not a recorder's log: is it one of the recording's files?`, log);
  }
  if (read.size < LOG_HEADER_BYTES) {
    throw fileError(`Log file ${log} is ${plural(read.size, 'byte')}, shorter than a log's ` +
      `${LOG_HEADER_BYTES}-byte header: is it the recorder's log?`, log);
  }
}

/**
 * What a recording's files say about themselves, and its log, read in one native call off the
 * JavaScript thread: { probes, logStart?, logMarkers? } (src/binding/describe_recording.cc).
 * Rejects with an Error naming the file when one is not a regular WAV file, lacks `fmt ` or
 * `data`, or holds a format that cannot be split. A probe, one a file:
 * { path, container: 'RIFF'|'RF64'|'BW64', formatTag, sampleFormat: 'pcm'|'float', bitsPerSample,
 *   sampleRate, channels, blockAlign, channelMask, dataOffset, dataBytes, dataRunsToEnd, dataSizeField,
 *   dataDeclaredBytes: number|null, strayAfterData: number|null, ds64TooShort: number|null, frames,
 *   bext: Buffer|null, ixml: Buffer|null, fileBytes,
 *   chunks: { fmt, bext, ixml, cue, adtl, info: [offset, size]|null, others: [id, ...] } }
 */
// `files` may be empty: the log alone.
async function readRecording(files, log) {
  const withStack = callerStack(readRecording);
  const read = await callNative(addon._describeRecording, { files, log });
  if (read.logMarkers instanceof Error) withStack(read.logMarkers);
  return read;
}

// What one recording file says about itself: its probe.
async function probeRecording(path) {
  return (await readRecording([path])).probes[0];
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

// What one file's data chunk leaves untold, from what the chunk walk resolved:
// - DATA_CUT_SHORT: the header (or ds64) declares more bytes than the file holds behind it; the
//   audio is read to the end, and the frames the size declares beyond it are missing.
// - DATA_SIZE_UNKNOWN: the size is 0 or 0xFFFFFFFF (with no ds64 size in its place), as a recorder
//   leaves it when it never closed the file, or an RF64/BW64 file's ds64 chunk is too short to hold
//   it; the audio is read to the end.
// - DATA_SIZE_SHORT: the size ends within the file, but the walk then met bytes that are no chunk
//   header (an id outside printable ASCII): the audio goes on past the declared size, which a
//   recorder leaves when it stopped updating it, and what follows is not split.
function dataWarnings(p) {
  const file = `recording file ${p.path}`;
  if (p.dataRunsToEnd && p.dataDeclaredBytes !== null) {
    const declared = Math.floor(p.dataDeclaredBytes / p.blockAlign);
    return [{ code: 'DATA_CUT_SHORT', path: p.path,
      message: `${file} is cut short: its data chunk declares ${plural(declared, 'frame')}, the file holds ` +
        `${p.frames}; ${plural(declared - p.frames, 'frame')} missing from the outputs` }];
  }
  if (p.dataRunsToEnd && p.ds64TooShort !== null) {
    return [{ code: 'DATA_SIZE_UNKNOWN', path: p.path,
      message: `${file} has a ds64 chunk of ${plural(p.ds64TooShort, 'byte')}, too short to hold its data size; its ` +
        `audio is read to the end of the file: ${plural(p.frames, 'frame')}` }];
  }
  if (p.dataRunsToEnd) {
    const field = p.dataSizeField === 0 ? '0' : `0x${p.dataSizeField.toString(16).toUpperCase()}`;
    return [{ code: 'DATA_SIZE_UNKNOWN', path: p.path,
      message: `${file} declares a data size of ${field} (a file the recorder never closed); its audio is read ` +
        `to the end of the file: ${plural(p.frames, 'frame')}` }];
  }
  if (p.strayAfterData !== null) {
    const stray = p.fileBytes - p.strayAfterData;
    return [{ code: 'DATA_SIZE_SHORT', path: p.path,
      message: `${file}: its data chunk declares ${plural(p.frames, 'frame')}, but the ${stray} bytes behind it are ` +
        `no chunks, likely audio past the declared size (up to ${plural(Math.floor(stray / p.blockAlign), 'frame')}), ` +
        'which is not split' }];
  }
  return [];
}

function formatText(p) {
  return `${plural(p.channels, 'channel')} of ${p.bitsPerSample}-bit ${p.sampleFormat === 'float' ? 'float' : 'PCM'} at ` +
    `${p.sampleRate} Hz`;
}

// The recording's files, probed, and its log read: every file must be a WAV file of the first one's
// format and, unless `continuity` is false, of one take in order (lib/continuity.js). Returns
// { sampleRate, channels, frames, probes, facts, description, dropped, warnings, logStart,
// logMarkers } where description is what the result reports, facts what the engine is handed,
// dropped the ids of the first file's chunks that no output carries, warnings what the files' data
// sizes leave untold, and logStart and logMarkers the log's (undefined without one; logStart null
// and logMarkers an Error where they could not be read).
async function describeRecording(files, { continuity = true, log, signal } = {}) {
  const { probes, logStart, logMarkers } = await readRecording(files, log);
  // The continuity check parses every file's iXML, which a large one makes seconds of work.
  if (signal && signal.aborted) throw signal.reason;
  const first = probes[0];
  for (const p of probes.slice(1)) {
    if (p.sampleFormat !== first.sampleFormat || p.bitsPerSample !== first.bitsPerSample ||
        p.sampleRate !== first.sampleRate || p.channels !== first.channels) {
      throw fileError(`Recording file ${p.path} holds ${formatText(p)}, unlike ${first.path} (${formatText(first)}): ` +
        'are they from two recordings?', p.path);
    }
  }
  const problem = continuity && probes.length > 1 ? continuityProblem(probes) : null;
  if (problem) throw fileError(problem.message, problem.path);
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
    description, dropped: droppedChunks(first), warnings: probes.flatMap(dataWarnings), logStart, logMarkers };
}

// The session's length from its files' sizes: every file but the last must be a full one (files
// missing or out of order otherwise). null when a file cannot be looked at: the engine then
// names it and the reason as it opens it. facts: each file's length, handed to the engine.
function describeSession(files, channels) {
  const stats = files.map(statOrNull);
  if (stats.some((st) => !st || !st.isFile())) return null;
  stats.slice(0, -1).forEach((st, i) => {
    if (st.size !== SESSION_FULL_FILE_BYTES) {
      throw fileError(`Session file ${files[i]} is ${plural(st.size, 'byte')}, not a full session file ` +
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

module.exports = { isWav, readRecording, probeRecording, describeRecording, describeSession, statOrNull, lstatOrNull,
  refuseWavSessionFiles, wavSessionMessage, checkLogFile, SESSION_FULL_FILE_BYTES, LOG_HEADER_BYTES };
