'use strict';
// scanSession(options) and scanRecording(options): read the input once, write nothing, and give
// every selected channel's peak, RMS, silent flag and envelope. The engines of the splits do the
// reading; a scan is a split without outputs.
const addon = require('./addon');
const { scanLevelOptions } = require('./levels');
const { readInputs } = require('./read-inputs');
const { runNative } = require('./run');
const { parseIxml, trackNames } = require('./ixml');

// Channel -> track name from the first recording file's iXML; empty for a session. An iXML that
// cannot be read is told in `warnings`, as a split tells it.
function tracksOf(input, file, warnings) {
  const ixml = input && input.probes ? input.probes[0].ixml : null;
  const doc = ixml ? parseIxml(ixml) : null;
  if (ixml && !doc) {
    warnings.push({ code: 'IXML_MALFORMED', path: file,
      message: 'the recording\'s iXML is not well-formed XML; its track names are not read' });
  }
  return doc ? trackNames(doc) : new Map();
}

async function scan(begin, options, kind) {
  const levels = scanLevelOptions(options);  // levels, silenceDb, skipSilent, points
  const { input, native, range, found, warnings, onProgress, signal } = await readInputs(options, kind, 'scan');
  if (signal && signal.aborted) throw signal.reason;
  const result = await runNative(begin, { ...native, ...levels, makeFolders: false }, onProgress, signal);
  const told = [...warnings];
  const tracks = tracksOf(input, native.files[0], told);
  const channels = result.channels.map((c) => ({ channel: c.channel, track: tracks.get(c.channel) ?? null, ...c }));
  return { ...result, channels, range, [kind]: found, warnings: told };
}

/** Measures a session's selected channels: levels and an envelope of min/max pairs. */
function scanSession(options) {
  return scan(addon._scanSession, options, 'session');
}

/** Measures a recorder recording's selected channels: levels and an envelope of min/max pairs. */
function scanRecording(options) {
  return scan(addon._scanRecording, options, 'recording');
}

module.exports = { scanSession, scanRecording };
