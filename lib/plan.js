'use strict';
// Planning: the checked request met with what the input holds, in frames, as the record the
// native side takes (an output prefix, the channel list, one range or the cuts).
const nodePath = require('node:path');
const { rangeError } = require('./errors');
const { formatTime, plural } = require('./format');
const { checkSelect } = require('./validate');
const { markerCuts, shortCuts } = require('./cuts');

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
    message: `the cut from ${formatTime(startFrame / sampleRate)} to ${formatTime(endFrame / sampleRate)} is shorter than the ` +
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
    const ends = `the ${kind} ends at ${formatTime(input.frames / sampleRate)}`;
    if (startFrame >= input.frames) throw rangeError(`${label}from: ${ends}, before ${formatTime(from)}`);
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
