'use strict';
// What a split and a scan do before their native run: check the options, read what the inputs
// say and meet the options with it. Nothing is written.
const { splitOptions } = require('./validate');
const { planSplit, pastEndWarnings } = require('./plan');
const { describeRecording, describeSession, refuseWavSessionFiles, checkLogFile } = require('./inputs');
const { parseIxml } = require('./ixml');

// An option the command gives a split or a scan, beside the Promise API's: a function called
// with (found, input) once the inputs are read, so that what was read once need not be read again.
const DESCRIBED = Symbol('described');

// The log's marker positions (only a recording's log has them): a split cuts at them, or says
// those past the end, which no output holds; a scan writes none. What kept them from being read
// stops a split at the markers here; any other split leaves it to the engine, which reads the log.
function logMarkers(request, input, purpose) {
  if (purpose !== 'split' || request.log === undefined) return [];
  if (!(input.logMarkers instanceof Error)) return input.logMarkers;
  if (request.cuts === 'markers') throw input.logMarkers;
  return [];
}

// The first recording file's iXML parsed ahead of the plan, which reads it from parseIxml's cache,
// with the signal looked at before and after: a large one holds the thread for seconds, and an
// abort given meanwhile is seen once the timers and the I/O (a signal's handler) have had a turn.
async function parseIxmlAbortable(body, signal) {
  if (!body) return;
  if (signal && signal.aborted) throw signal.reason;
  parseIxml(body);
  if (!signal) return;
  await new Promise((resolve) => setTimeout(resolve, 0));
  await new Promise((resolve) => setImmediate(resolve));
  if (signal.aborted) throw signal.reason;
}

// `purpose`: 'split' or 'scan' (the options it takes, what a refusal offers instead). Returns
// { request, input, native, range, cuts, found, warnings, onProgress, signal }: native the
// planned record, found what the result reports of the input.
async function readInputs(options, kind, purpose) {
  const { request, onProgress, signal } = splitOptions(options, kind, purpose);
  // Nothing is touched when the signal has already fired.
  if (signal && signal.aborted) throw signal.reason;
  if (request.log !== undefined) await checkLogFile(request.log);
  let input;
  let found;
  if (kind === 'recording') {
    input = await describeRecording(request.files, { continuity: request.continuity, log: request.log, signal });
    found = input.description;
    await parseIxmlAbortable(input.probes[0].ixml, signal);
  } else {
    await refuseWavSessionFiles(request.files, purpose);
    input = describeSession(request.files, request.channels);
    if (input) {
      found = { sampleRate: request.sampleRate, channels: request.channels, frames: input.frames,
        seconds: input.frames / request.sampleRate };
    }
  }
  if (options[DESCRIBED]) options[DESCRIBED](found, input);
  const markers = logMarkers(request, input, purpose);
  const { native: plan, range, cuts, warnings: cutWarnings } = planSplit(request, input, markers);
  // The engine reads the files as they were found here.
  const native = input ? { ...plan, inputs: input.facts } : plan;
  const warnings = [...((input && input.warnings) || []), ...cutWarnings, ...pastEndWarnings(kind, range, cuts, found)];
  return { request, input, native, range, cuts, found, warnings, onProgress, signal };
}

module.exports = { readInputs, DESCRIBED };
