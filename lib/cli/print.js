'use strict';
// What the command prints of a result: the input, the outputs or the levels, the warnings.
const path = require('node:path');
const { formatTime, formatBytes, formatDb, plural } = require('../format');
const { printable } = require('../terminal');

function describeInput(kind, found) {
  if (!found) return '';
  const what = kind === 'recording'
    ? `${plural(found.channels, 'channel')} of ${found.bitsPerSample}-bit ${found.format === 'float' ? 'float' : 'PCM'}` +
      `${found.container === 'RIFF' ? '' : ` (${found.container})`}`
    : plural(found.channels, 'channel');
  return `The ${kind}: ${what} at ${found.sampleRate} Hz, ${formatTime(found.seconds)} (${plural(found.frames, 'frame')})\n`;
}

// Each of a result's warnings on a line of its own, whatever goes to standard output.
function printWarnings(warnings, io) {
  for (const warning of warnings) io.stderr.write(`extract: warning: ${printable(warning.message)}\n`);
}

// "Left out 2 silent channels: 1 (peak -inf dBFS), 2 Boom (peak -70.0 dBFS)", or nothing.
function skippedLine(skipped) {
  if (!skipped || skipped.length === 0) return '';
  const list = skipped.map((s) => `${s.channel}${s.track ? ` ${printable(s.track)}` : ''} (peak ${formatDb(s.peakDb)} dBFS)`)
    .join(', ');
  return `Left out ${plural(skipped.length, 'silent channel')}: ${list}\n`;
}

// Rows of cells as lines of aligned columns, two spaces apart; `right` marks the columns set
// flush right (numbers).
function columns(rows, right) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  return rows.map((r) => `  ${r.map((cell, i) => (right.has(i) ? cell.padStart(widths[i]) : cell.padEnd(widths[i])))
    .join('  ').trimEnd()}\n`).join('');
}

// The outputs as a table: file (below the output folder), channel, track, peak, RMS, size, and
// with `hashes` each one's XXH64.
function filesTable(files, where, hashes) {
  const rows = [['file', 'channel', 'track', 'peak dBFS', 'RMS dBFS', 'size', ...(hashes ? ['xxh64'] : [])]];
  for (const file of files) {
    rows.push([printable(path.relative(where, file.path)), String(file.channel),
      file.track == null ? '-' : printable(file.track), formatDb(file.peakDb), formatDb(file.rmsDb),
      formatBytes(file.bytes), ...(hashes ? [file.xxh64] : [])]);
  }
  return columns(rows, new Set([1, 3, 4, 5]));
}

// A split's result as lines: the folder made, the input, the cuts or the range, every output.
// `where`: the output folder, resolved; `madeFolder` whether the command made it; `hashes`: each
// output's XXH64 too, and the manifest.
function splitText(kind, result, where, madeFolder, { hashes = false } = {}) {
  let text = madeFolder ? `Created the folder ${printable(where)}\n` : '';
  text += describeInput(kind, result[kind]);
  const none = result.files.length === 0;
  // With every selected channel silent and left out there is no list to introduce.
  const wrote = none ? 'Wrote no files' : `Wrote ${plural(result.files.length, 'file')}`;
  const listed = none ? ': every selected channel is silent' : ':';
  if (result.cuts) {
    text += `${wrote} in ${plural(result.cuts.length, 'cut')} to ${printable(where)}${listed}\n`;
    for (const cut of result.cuts) {
      text += `  cut ${printable(cut.name)}: ${formatTime(cut.from)} to ${formatTime(cut.to)} ` +
        `(${plural(cut.endFrame - cut.startFrame, 'frame')})\n`;
    }
  } else {
    const length = `${formatTime(result.seconds)} (${plural(result.frames, 'frame')})`;
    text += none ? `${wrote} to ${printable(where)}${listed} over ${length}\n`
      : `${wrote} of ${length} to ${printable(where)}${listed}\n`;
  }
  if (result.files.length > 0) text += filesTable(result.files, where, hashes);
  if (result.verified) text += 'Read back from the disk: every output holds what was written\n';
  if (result.manifest) text += `Manifest: ${printable(result.manifest.path)}\n`;
  text += skippedLine(result.skipped);
  if (result.dropped && result.dropped.length > 0) {
    text += `Not copied from the recording: ${result.dropped.map(printable).join(', ')} ` +
      '(chunks of a kind whose meaning for a single channel is unknown)\n';
  }
  return text;
}

// The levels table of a scan: channel, track name, peak, RMS, silent.
function levelsTable(channels) {
  const rows = [['channel', 'track', 'peak dBFS', 'RMS dBFS', 'silent']];
  for (const c of channels) {
    rows.push([String(c.channel), c.track == null ? '-' : printable(c.track), formatDb(c.peakDb), formatDb(c.rmsDb),
      c.silent ? 'yes' : 'no']);
  }
  return columns(rows, new Set([0, 2, 3]));
}

// A scan's result as lines: the channels and their length, the levels table, the report.
function scanText(result, reportPath) {
  const silent = result.channels.filter((c) => c.silent).length;
  return `Scanned ${plural(result.channels.length, 'channel')} of ${formatTime(result.seconds)} ` +
    `(${plural(result.frames, 'frame')}), ${silent} silent:\n${levelsTable(result.channels)}` +
    (reportPath ? `Report: ${printable(path.resolve(reportPath))}\n` : '');
}

// A result as --json prints it: every path in it absolute, as `createdOutDir` is.
function absolutePaths(result) {
  const resolved = (items) => items && items.map((item) => (item.path ? { ...item, path: path.resolve(item.path) } : item));
  const absolute = { ...result, files: resolved(result.files), warnings: resolved(result.warnings) };
  if (result.inputs) absolute.inputs = resolved(result.inputs);
  return absolute;
}

function jsonText(result) {
  return `${JSON.stringify(absolutePaths(result), null, 2)}\n`;
}

module.exports = { printWarnings, splitText, scanText, jsonText };
