'use strict';
// Validation of the Promise API's options, in their own terms, and their translation into the
// plain record the native side takes (frames instead of seconds, an output prefix, channel list).
const os = require('node:os');
const { typeError, rangeError } = require('./errors');
const { parseTemplate } = require('./naming');
const nodePath = require('node:path');

// '/' ends a folder everywhere, '\\' too on Windows.
const endsWithSeparator = (dir) => dir.endsWith('/') || (nodePath.sep === '\\' && dir.endsWith('\\'));
const { cutNumber, markerCuts, shortCuts, DEFAULT_MIN_CUT_LENGTH } = require('./cuts');

const MAX_CHANNELS = 32;
const MAX_THREADS = 64;
const MAX_FILES = 256;
const MAX_CUTS = 256;

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  return typeof value;
}

function path(value, name) {
  if (typeof value !== 'string') throw typeError(`${name}: expected a path string, got ${describe(value)}`);
  if (value === '') throw rangeError(`${name}: expected a path, got an empty string`);
  if (value.includes('\0')) throw rangeError(`${name}: a path must not contain a NUL character`);
  return value;
}

function integer(value, name, min, max, fallback) {
  if (value === undefined && fallback !== undefined) return fallback;
  if (typeof value !== 'number') throw typeError(`${name}: expected an integer, got ${describe(value)}`);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw rangeError(`${name}: expected an integer from ${min} to ${max}, got ${describe(value)}`);
  }
  return value;
}

function seconds(value, name) {
  if (typeof value !== 'number') throw typeError(`${name}: expected a number of seconds, got ${describe(value)}`);
  if (!Number.isFinite(value) || value < 0) {
    throw rangeError(`${name}: expected a number of seconds from 0 on, got ${describe(value)}`);
  }
  return value;
}

// The cores this process may use; on one to three cores two workers a core, up to 4: a worker
// often waits in the system (page cache writes, reads), and a small machine keeps its cores busy
// with a few more. The split puts workers that only wait to sleep and uses no more than a batch
// has blocks.
function defaultThreads() {
  const cores = os.availableParallelism();
  return Math.min(Math.max(cores, Math.min(2 * cores, 4)), MAX_THREADS);
}

// "0:08.500" below an hour, "1:02:03.500" from an hour on.
function clock(seconds) {
  const millis = Math.round(seconds * 1000);
  const h = Math.floor(millis / 3600000);
  const m = Math.floor(millis / 60000) % 60;
  const s = ((millis % 60000) / 1000).toFixed(3).padStart(6, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// Channel numbers; their range once the channel count is known (channels undefined: types only).
function checkSelect(select, channels) {
  for (const channel of select) {
    if (typeof channel !== 'number') throw typeError(`select: expected channel numbers, got ${describe(channel)}`);
    if (channels !== undefined && (!Number.isInteger(channel) || channel < 1 || channel > channels)) {
      throw rangeError(`select: channel ${describe(channel)} is outside 1..${channels}`);
    }
  }
}

// A cut's name becomes a folder: one path component, not "." or "..".
function checkCutName(name, label) {
  if (typeof name !== 'string') throw typeError(`${label}: expected a string, got ${describe(name)}`);
  if (name === '' || name === '.' || name === '..' || /[/\\\0]/.test(name)) {
    throw rangeError(`${label}: expected a folder name (no /, \\ or NUL, not . or ..), got ${describe(name)}`);
  }
  if (name.startsWith('.')) throw rangeError(`${label}: ${describe(name)} begins with '.', which makes a hidden folder`);
}

// `cuts` in its own terms: undefined, 'markers', or [{ from, to, name }] returned with every name
// set (the cut's number where none is given).
function checkCuts(cuts, { kind, log, from, to, minCutLength }) {
  if (minCutLength !== undefined && cuts !== 'markers') throw typeError("minCutLength: only with cuts: 'markers'");
  if (cuts === undefined) return undefined;
  if (from !== undefined || to !== undefined) {
    throw typeError(`cuts: give either cuts or ${from !== undefined ? 'from' : 'to'}, not both`);
  }
  if (cuts === 'markers') {
    if (kind !== 'recording') throw typeError('cuts: only a recording has markers to cut at');
    if (log === undefined) throw typeError('cuts: cutting at the markers needs the recording\'s log');
    if (minCutLength !== undefined) seconds(minCutLength, 'minCutLength');
    return 'markers';
  }
  if (!Array.isArray(cuts)) {
    throw typeError(`cuts: expected an array of { from, to, name } or 'markers', got ${describe(cuts)}`);
  }
  if (cuts.length === 0) throw rangeError('cuts: expected at least one cut');
  if (cuts.length > MAX_CUTS) throw rangeError(`cuts: at most ${MAX_CUTS} cuts, got ${cuts.length}`);
  const names = new Set();
  return cuts.map((cut, i) => {
    const label = `cuts[${i}]`;
    if (cut === null || typeof cut !== 'object' || Array.isArray(cut)) {
      throw typeError(`${label}: expected an object { from, to, name }, got ${describe(cut)}`);
    }
    const { from: start = 0, to: end, name = cutNumber(i, cuts.length) } = cut;
    seconds(start, `${label}.from`);
    if (end !== undefined) {
      seconds(end, `${label}.to`);
      if (!(end > start)) throw rangeError(`${label}.to: expected a time after from (${start}), got ${end}`);
    }
    checkCutName(name, `${label}.name`);
    if (names.has(name)) throw rangeError(`${label}.name: ${describe(name)} names an earlier cut too`);
    names.add(name);
    return { from: start, to: end, name };
  });
}

// The option names of each call; those a kind does not take are refused with a reason of their
// own (a session has no log). A scan writes nothing: none of what names, fills or skips outputs.
const OPTION_NAMES = {
  split: ['files', 'outDir', 'sampleRate', 'channels', 'select', 'from', 'to', 'cuts', 'threads', 'name', 'durable',
    'onProgress', 'signal', 'levels', 'silenceDb', 'skipSilent', 'log', 'keepIxml', 'regions', 'minCutLength',
    'continuity', 'overwrite'],
  scan: ['files', 'sampleRate', 'channels', 'select', 'from', 'to', 'threads', 'onProgress', 'signal', 'silenceDb',
    'points', 'continuity'],
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one name to another,
// letters' case aside.
function editDistance(a, b) {
  a = a.toLowerCase();
  b = b.toLowerCase();
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

// A misspelled option would be ignored and the call do what the caller did not ask (every
// channel for a misspelled `select`): an unknown name is refused, with the closest known one.
function refuseUnknownNames(options, purpose) {
  const known = OPTION_NAMES[purpose];
  for (const name of Object.keys(options)) {
    if (known.includes(name)) continue;
    if (purpose === 'scan' && OPTION_NAMES.split.includes(name)) {
      throw typeError(`${name}: not an option of a scan, which reads the input and writes nothing`);
    }
    const [closest] = known.map((k) => ({ k, d: editDistance(name, k) })).sort((x, y) => x.d - y.d);
    const near = closest.d <= Math.max(1, Math.floor(name.length / 3));
    throw typeError(near ? `${name}: unknown option; did you mean ${closest.k}?` :
      `${name}: unknown option; the options are ${known.join(', ')}`);
  }
}

// Checks the options in their own terms, before any file is looked at. Returns { request,
// onProgress, signal }; a recording's sampleRate and channels, and `to`, may be left undefined,
// to come from the input (planSplit). `purpose`: 'split', or 'scan' (no outDir; its own options).
function splitOptions(options, kind, purpose = 'split') {
  if (options === null || typeof options !== 'object') {
    throw typeError(`options: expected an object, got ${describe(options)}`);
  }
  refuseUnknownNames(options, purpose);
  const { files, sampleRate, channels, select, from, to, threads, log, name, keepIxml, regions, cuts,
    minCutLength, onProgress, signal, durable = true, overwrite = false, continuity } = options;
  // A scan names no outputs; the current folder stands in (nothing is created).
  const outDir = purpose === 'scan' ? '.' : options.outDir;

  if (!Array.isArray(files)) throw typeError(`files: expected an array of paths, got ${describe(files)}`);
  if (files.length === 0) throw rangeError('files: expected at least one path');
  if (files.length > MAX_FILES) throw rangeError(`files: at most ${MAX_FILES} files, got ${files.length}`);
  files.forEach((file, i) => path(file, `files[${i}]`));

  path(outDir, 'outDir');
  // A recording's fmt chunk tells its rate and channels; a session's files do not.
  const describes = kind === 'recording';
  if (!describes || sampleRate !== undefined) integer(sampleRate, 'sampleRate', 1, 2 ** 31 - 1);
  if (!describes || channels !== undefined) integer(channels, 'channels', 1, MAX_CHANNELS);

  if (select !== undefined) {
    if (!Array.isArray(select)) throw typeError(`select: expected an array of channel numbers, got ${describe(select)}`);
    if (select.length === 0) throw rangeError('select: expected at least one channel');
    // A recording's channel count is checked against its file first.
    checkSelect(select, describes ? undefined : channels);
  }

  if (from !== undefined) seconds(from, 'from');
  if (to !== undefined) {
    seconds(to, 'to');
    if (!(to > (from ?? 0))) throw rangeError(`to: expected a time after from (${from ?? 0}), got ${to}`);
  }

  const workers = integer(threads, 'threads', 1, MAX_THREADS, defaultThreads());

  if (log !== undefined) {
    if (kind !== 'recording') throw typeError('log: only a recording takes a log file');
    path(log, 'log');
  }
  if (name !== undefined) {
    if (typeof name !== 'string') throw typeError(`name: expected a template string, got ${describe(name)}`);
    parseTemplate(name);
  }
  if (keepIxml !== undefined) {
    if (kind !== 'recording') throw typeError('keepIxml: only a recording has iXML to keep');
    if (typeof keepIxml !== 'boolean') throw typeError(`keepIxml: expected true or false, got ${describe(keepIxml)}`);
  }
  if (typeof durable !== 'boolean') throw typeError(`durable: expected true or false, got ${describe(durable)}`);
  if (typeof overwrite !== 'boolean') throw typeError(`overwrite: expected true or false, got ${describe(overwrite)}`);
  if (regions !== undefined) {
    if (kind !== 'recording') throw typeError('regions: only a recording has markers');
    if (typeof regions !== 'boolean') throw typeError(`regions: expected true or false, got ${describe(regions)}`);
    // The regions run from marker to marker of the log; without one there are none to write.
    if (regions && log === undefined) throw rangeError('regions: needs a log, whose markers it turns into regions');
  }
  if (continuity !== undefined) {
    if (kind !== 'recording') throw typeError('continuity: only a recording\'s files say whether they belong together');
    if (typeof continuity !== 'boolean') throw typeError(`continuity: expected true or false, got ${describe(continuity)}`);
  }
  const cutList = checkCuts(cuts, { kind, log, from, to, minCutLength });

  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw typeError(`onProgress: expected a function, got ${describe(onProgress)}`);
  }
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean' ||
      typeof signal.addEventListener !== 'function')) {
    throw typeError(`signal: expected an AbortSignal, got ${describe(signal)}`);
  }

  const request = {
    kind, files: files.slice(), outDir, sampleRate, channels, select, from: from ?? 0, to, threads: workers, log, name,
    keepIxml: keepIxml === true, durable, overwrite, regions: regions === true, cuts: cutList,
    minCutLength: minCutLength ?? DEFAULT_MIN_CUT_LENGTH, continuity: continuity !== false,
  };
  return { request, onProgress, signal };
}

// Meets the request with what the input holds (`input`: { sampleRate, channels, frames }, the
// first two undefined where the input does not say; null when the input could not be read, left
// to the engine to report; `markers`: the log's marker positions, for cuts: 'markers'). Returns
// { native, range, warnings }: the record the native side takes, and the cut as made, { from, to,
// startFrame, endFrame, cut } with cut true when it was cut at the end; with cuts, { native,
// cuts, warnings } instead, one such range with its `name` per cut. warnings: the cuts at the
// markers left out for minCutLength.
function planSplit(request, input, markers = []) {
  const { kind } = request;
  let { sampleRate, channels } = request;
  if (input && input.sampleRate !== undefined) {
    if (sampleRate !== undefined && sampleRate !== input.sampleRate) {
      throw rangeError(`sampleRate: the ${kind} is at ${input.sampleRate} Hz, ${sampleRate} was given`);
    }
    if (channels !== undefined && channels !== input.channels) {
      throw rangeError(`channels: the ${kind} has ${input.channels} channels, ${channels} ${channels === 1 ? 'was' : 'were'} given`);
    }
    sampleRate = input.sampleRate;
    channels = input.channels;
  }
  let chosen;
  if (request.select === undefined) {
    chosen = Array.from({ length: channels }, (_, i) => i + 1);
  } else {
    checkSelect(request.select, channels);
    chosen = [...new Set(request.select)].sort((a, b) => a - b);
  }

  const ranges = planRanges(request, input, sampleRate, markers);
  const startFrame = Math.min(...ranges.map((r) => r.startFrame));
  const endFrame = Math.max(...ranges.map((r) => r.endFrame));
  const native = {
    files: request.files.slice(),
    outPrefix: endsWithSeparator(request.outDir) ? request.outDir : `${request.outDir}${nodePath.sep}`,
    sampleRate,
    channels,
    select: chosen,
    startFrame,
    endFrame,
    threads: request.threads,
    log: request.log,
    durable: request.durable,
    regions: request.regions,
  };
  if (request.cuts === undefined) return { native, range: ranges[0], warnings: [] };
  native.cuts = ranges.map(({ name, startFrame: start, endFrame: end }) => ({ name, startFrame: start, endFrame: end }));
  const warnings = request.cuts === 'markers' ? shortCutWarnings(request, input, markers, sampleRate) : [];
  return { native, cuts: ranges, warnings };
}

// A warning for each cut at the markers that is left out for being shorter than minCutLength,
// so that the gap it leaves in the take is said.
function shortCutWarnings(request, input, markers, sampleRate) {
  const minFrames = Math.round(request.minCutLength * sampleRate);
  return shortCuts(markers, input.frames, minFrames).map(({ startFrame, endFrame }) => ({
    code: 'CUT_TOO_SHORT', path: null,
    message: `the cut from ${clock(startFrame / sampleRate)} to ${clock(endFrame / sampleRate)} is shorter than the ` +
      `minimum cut length of ${request.minCutLength} s; left out`,
  }));
}

// One range of the input in frames, as made: { from, to, startFrame, endFrame, cut } with cut
// true when `to` lay past the end. `label` prefixes the option names in refusals ("cuts[2].").
function planRange({ from, to }, label, kind, input, sampleRate) {
  const startFrame = Math.round(from * sampleRate);
  let endFrame = to === undefined ? undefined : Math.round(to * sampleRate);
  if (endFrame !== undefined && !Number.isSafeInteger(endFrame)) throw rangeError(`${label}to: ${to} seconds is too far`);
  let cut = false;
  if (input) {
    const ends = `the ${kind} ends at ${clock(input.frames / sampleRate)}`;
    if (startFrame >= input.frames) throw rangeError(`${label}from: ${ends}, before ${clock(from)}`);
    if (endFrame === undefined || endFrame > input.frames) {
      cut = endFrame !== undefined;
      endFrame = input.frames;
    }
  } else if (endFrame === undefined) {
    endFrame = startFrame + 1;  // the engine refuses the unreadable input before any output
  }
  if (endFrame <= startFrame) {
    throw rangeError(`${label}to: the range from ${from} s to ${to} s holds no frame at ${sampleRate} Hz`);
  }
  return { from: startFrame / sampleRate, to: endFrame / sampleRate, startFrame, endFrame, cut };
}

// The ranges the request asks for: its one range, each of its cuts (with their names), or the
// cuts at the recording's markers (sorted frame positions).
function planRanges(request, input, sampleRate, markers) {
  const { kind, cuts } = request;
  if (input && input.frames === 0) throw new Error(`The ${kind} holds no audio: ${request.files.join(', ')}`);
  if (cuts === undefined) return [planRange(request, '', kind, input, sampleRate)];
  if (cuts !== 'markers') {
    return cuts.map((cut, i) => ({ name: cut.name, ...planRange(cut, `cuts[${i}].`, kind, input, sampleRate) }));
  }
  const minFrames = Math.round(request.minCutLength * sampleRate);
  const made = markerCuts(markers, input.frames, minFrames);
  if (made.length === 0) {
    throw rangeError(`minCutLength: every cut at the markers is shorter than ${request.minCutLength} s`);
  }
  return made.map(({ name, startFrame, endFrame }) => ({
    name, from: startFrame / sampleRate, to: endFrame / sampleRate, startFrame, endFrame, cut: false,
  }));
}

module.exports = { splitOptions, planSplit, clock, defaultThreads, typeError, rangeError, describe, MAX_CHANNELS,
  MAX_THREADS };
