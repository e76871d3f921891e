'use strict';
// What the command prints of a result: the input, the outputs or the levels, the warnings.
const path = require('node:path');
const { clock, formatTime, formatBytes, formatDb } = require('../format');
const { printable } = require('../terminal');

const plural = (n, one) => `${n} ${one}${n === 1 ? '' : 's'}`;

function describeInput(kind, found) {
  if (!found) return '';
  const what = kind === 'recording'
    ? `${found.channels} channels of ${found.bitsPerSample}-bit ${found.format === 'float' ? 'float' : 'PCM'}` +
      `${found.container === 'RIFF' ? '' : ` (${found.container})`}`
    : `${found.channels} channels`;
  return `The ${kind}: ${what} at ${found.sampleRate} Hz, ${clock(found.seconds)} (${found.frames} frames)\n`;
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
  return `Left out ${skipped.length} silent channel${skipped.length === 1 ? '' : 's'}: ${list}\n`;
}

// A split's result as lines: the folder made, the input, the cuts or the range, every output.
// `where`: the output folder, resolved; `madeFolder` whether the command made it; `hashes`: each
// output's XXH64 too, and the manifest.
function splitText(kind, result, where, madeFolder, { hashes = false } = {}) {
  let text = madeFolder ? `Created the folder ${printable(where)}\n` : '';
  text += describeInput(kind, result[kind]);
  if (result.cuts) {
    text += `Wrote ${plural(result.files.length, 'file')} in ${plural(result.cuts.length, 'cut')} to ` +
      `${printable(where)}:\n`;
    for (const cut of result.cuts) {
      text += `  cut ${printable(cut.name)}: ${formatTime(cut.from)} to ${formatTime(cut.to)} ` +
        `(${cut.endFrame - cut.startFrame} frames)\n`;
    }
  } else {
    text += `Wrote ${plural(result.files.length, 'file')} of ${formatTime(result.seconds)} (${result.frames} frames) ` +
      `to ${printable(where)}:\n`;
  }
  for (const file of result.files) {
    text += `  ${printable(path.relative(where, file.path)).padEnd(36)} channel ${String(file.channel).padStart(2)}  ` +
      `${formatBytes(file.bytes).padStart(10)}${hashes ? `  xxh64 ${file.xxh64}` : ''}\n`;
  }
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
  const names = channels.map((c) => (c.track == null ? '-' : printable(c.track)));
  const width = Math.max(5, ...names.map((n) => n.length));
  const lines = [`  channel  ${'track'.padEnd(width)}  peak dBFS  RMS dBFS  silent`];
  channels.forEach((c, i) => {
    lines.push(`  ${String(c.channel).padStart(7)}  ${names[i].padEnd(width)}  ${formatDb(c.peakDb).padStart(9)}  ` +
      `${formatDb(c.rmsDb).padStart(8)}  ${c.silent ? 'yes' : 'no'}`);
  });
  return `${lines.join('\n')}\n`;
}

// A scan's result as lines: the channels and their length, the levels table, the report.
function scanText(result, reportPath) {
  const silent = result.channels.filter((c) => c.silent).length;
  return `Scanned ${plural(result.channels.length, 'channel')} of ${formatTime(result.seconds)} ` +
    `(${result.frames} frames), ${silent} silent:\n${levelsTable(result.channels)}` +
    (reportPath ? `Report: ${printable(path.resolve(reportPath))}\n` : '');
}

module.exports = { printWarnings, splitText, scanText };
