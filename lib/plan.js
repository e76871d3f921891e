'use strict';
// Planning: the checked request met with what the input holds, in frames, as the record the
// native side takes (an output prefix, the channel list, one range or the cuts).
const nodePath = require('node:path');
const { rangeError } = require('./errors');
const { formatTime, formatFrame, plural } = require('./format');
const { checkSelect } = require('./validate');
const { markerCuts, shortCuts, markersPastEnd } = require('./cuts');

// '/' ends a folder everywhere, '\\' too on Windows.
const endsWithSeparator = (dir) => dir.endsWith('/') || (nodePath.sep === '\\' && dir.endsWith('\\'));

// What the native side puts before each output's name: the folder with its separator; nothing
// for a scan, which names no outputs.
function outPrefix(outDir) {
  if (outDir === undefined) return '';
  return endsWithSeparator(outDir) ? outDir : `${outDir}${nodePath.sep}`;
}

// Meets the request with what the input holds (`input`: { sampleRate, channels, frames }, the
// first two undefined where the input does not say; null when the input could not be read, left
// to the engine to report; `markers`: the log's marker positions, sorted, none for a scan).
// Returns { native, range, warnings }: the record the native side takes, and the cut as made,
// { from, to, startFrame, endFrame, cut } with cut true when it was cut at the end; with cuts,
// { native, cuts, warnings } instead, one such range with its `name` per cut. warnings: the cuts
// at the markers left out, empty or for minCutLength, and the markers past the end.
function planSplit(request, input, markers = []) {
  const { kind } = request;
  let { sampleRate, channels } = request;
  if (input && input.sampleRate !== undefined) {
    if (sampleRate !== undefined && sampleRate !== input.sampleRate) {
      throw rangeError(`sampleRate: the ${kind} is at ${input.sampleRate} Hz, ${sampleRate} was given`);
    }
    if (channels !== undefined && channels !== input.channels) {
      throw rangeError(`channels: the ${kind} has ${plural(input.channels, 'channel')}, ${channels} ${channels === 1 ? 'was' : 'were'} given`);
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
    outPrefix: outPrefix(request.outDir),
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
  const pastEnd = pastEndMarkerWarnings(request, input, markers, sampleRate);
  if (request.cuts === undefined) return { native, range: ranges[0], warnings: pastEnd };
  native.cuts = ranges.map(({ name, startFrame: start, endFrame: end }) => ({ name, startFrame: start, endFrame: end }));
  const warnings = request.cuts === 'markers' ? [...shortCutWarnings(request, input, markers, sampleRate), ...pastEnd] :
    pastEnd;
  return { native, cuts: ranges, warnings };
}

// A warning for each cut at the markers that is left out, empty or shorter than minCutLength,
// so that the gap it leaves in the take is said. Frames, since a time's millisecond may round a
// cut just short of the minimum up to it.
function shortCutWarnings(request, input, markers, sampleRate) {
  const minFrames = Math.round(request.minCutLength * sampleRate);
  return shortCuts(markers, input.frames, minFrames).map(({ startFrame, endFrame }, i) => ({
    code: 'CUT_TOO_SHORT', path: null,
    message: endFrame === startFrame ?
      `the cut at ${formatFrame(startFrame, sampleRate)} is empty ` +
        `(${startFrame === 0 && i === 0 ? 'a marker at the start' : 'two markers at one place'}); left out` :
      `the cut from ${formatFrame(startFrame, sampleRate)} to ${formatFrame(endFrame, sampleRate)}, ` +
        `${plural(endFrame - startFrame, 'frame')}, is shorter than the minimum cut length of ${request.minCutLength} s ` +
        `(${plural(minFrames, 'frame')}); left out`,
  }));
}

// One warning for the log's markers at or past the end of the take, which start no cut and
// become no output's cue point.
function pastEndMarkerWarnings(request, input, markers, sampleRate) {
  const past = input ? markersPastEnd(markers, input.frames) : [];
  if (past.length === 0) return [];
  const first = formatFrame(past[0], sampleRate);
  const last = formatFrame(past[past.length - 1], sampleRate);
  const which = past.length === 1 ? `a marker at ${first}` :
    `${past.length} markers ${first === last ? `at ${first}` : `from ${first} to ${last}`}`;
  return [{ code: 'MARKER_PAST_END', path: request.log,
    message: `the log ${request.log} holds ${which}, at or past the end of the ${request.kind} at ` +
      `${formatFrame(input.frames, sampleRate)}; ${request.cuts === 'markers' ? 'no cut starts there' : 'left out'}` }];
}

// One range of the input in frames, as made: { from, to, startFrame, endFrame, cut } with cut
// true when `to` lay past the end. `label` prefixes the option names in refusals ("cuts[2].").
function planRange({ from, to }, label, kind, input, sampleRate) {
  const startFrame = Math.round(from * sampleRate);
  let endFrame = to === undefined ? undefined : Math.round(to * sampleRate);
  if (endFrame !== undefined && !Number.isSafeInteger(endFrame)) throw rangeError(`${label}to: ${to} seconds is too far`);
  let cut = false;
  if (input) {
    if (startFrame >= input.frames) {
      throw rangeError(`${label}from: ${from} s starts at frame ${startFrame}, at or past the end of the ${kind} at ` +
        `${formatFrame(input.frames, sampleRate)}`);
    }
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
  if (input && input.frames === 0) {
    throw Object.assign(new Error(`The ${kind} holds no audio: ${request.files.join(', ')}`), { path: request.files[0] });
  }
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


// A `to` past the end made the range, or a cut of a list, shorter than asked.
function pastEndWarnings(kind, range, cuts, found) {
  const ends = () => `the ${kind} ends at ${formatTime(found.seconds)}`;
  return (cuts || [range]).filter((r) => r.cut).map((r) => ({ code: 'TO_PAST_END', path: null,
    message: cuts ? `${ends()}; cut ${r.name} is cut there` : `${ends()}; cut there` }));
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

module.exports = { planSplit, pastEndWarnings, framesRead };
