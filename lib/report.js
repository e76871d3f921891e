'use strict';
// The overview of a scan: one self-contained HTML page (inline SVG and CSS, no script, no font or
// image from elsewhere) with a row per channel: number, name, waveform of its envelope, peak and
// RMS with a level bar, silent channels greyed out. Written as well-formed XHTML-style markup, so
// that an XML parser reads it too.
const fs = require('node:fs');
const { clock } = require('./options');

const WAVE_WIDTH = 1000;  // SVG user units; the drawing scales to the cell
const WAVE_HEIGHT = 60;
const FLOOR_DB = -60;  // the waveform and the level bar start here

function escape(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function formatDb(db) {
  if (db === null || db === undefined) return '–';
  if (db === -Infinity) return '−∞';
  return db.toFixed(1).replace('-', '−');
}

// Share of the half height for a sample magnitude: its level in dB from the floor to 0 dBFS, so
// that a quiet voice shows as plainly as a loud one and a noise floor stays a hairline.
function reach(v) {
  const magnitude = Math.abs(v);
  if (!(magnitude > 0)) return 0;
  return Math.max(0, Math.min(1, (20 * Math.log10(magnitude) - FLOOR_DB) / -FLOOR_DB));
}

// The envelope as one closed outline: the maxima left to right, the minima back, at least a
// hairline thick.
function wavePath(envelope) {
  const n = envelope.length;
  const half = WAVE_HEIGHT / 2;
  if (n === 0) return `M0 ${half - 0.5}H${WAVE_WIDTH}V${half + 0.5}H0Z`;
  const x = (i) => (n === 1 ? 0 : (i * WAVE_WIDTH) / (n - 1)).toFixed(1);
  const top = envelope.map(([, hi], i) => `${x(i)} ${(half - Math.max(0.5, reach(hi > 0 ? hi : 0) * half)).toFixed(2)}`);
  const bottom = envelope.map(([lo], i) => `${x(i)} ${(half + Math.max(0.5, reach(lo < 0 ? lo : 0) * half)).toFixed(2)}`);
  return `M${top.join('L')}L${bottom.reverse().join('L')}Z`;
}

function meterWidth(db) {
  if (db === null || db === undefined || db === -Infinity) return 0;
  return Math.max(0, Math.min(1, (db - FLOOR_DB) / -FLOOR_DB)) * 100;
}

function row(channel, name) {
  const silent = channel.silent;
  const status = silent ? 'silent' : 'sound';
  return `<tr class="${silent ? 'channel silent' : 'channel'}">
<td class="num">${channel.channel}</td>
${name ? `<td class="name">${escape(name)}</td>` : '<td class="name unnamed">—</td>'}
<td class="wave"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}" preserveAspectRatio="none" role="img" aria-label="waveform of channel ${channel.channel}"><line x1="0" y1="${WAVE_HEIGHT / 2}" x2="${WAVE_WIDTH}" y2="${WAVE_HEIGHT / 2}" class="axis"/><path d="${wavePath(channel.envelope || [])}"/></svg></td>
<td class="db">${formatDb(channel.peakDb)}<div class="meter"><div style="width:${meterWidth(channel.peakDb).toFixed(1)}%"></div></div></td>
<td class="db">${formatDb(channel.rmsDb)}</td>
<td class="status">${status}</td>
</tr>`;
}

const STYLE = `
body{margin:24px;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#1d2330;background:#fff}
h1{font-size:20px;margin:0 0 4px}
p.summary{margin:0 0 16px;color:#566}
table{border-collapse:collapse;width:100%}
th{text-align:left;font-weight:600;color:#566;border-bottom:2px solid #d5dae3;padding:6px 10px}
td{border-bottom:1px solid #e6e9ef;padding:4px 10px;vertical-align:middle}
td.num{font-weight:700;font-size:16px;width:3em;text-align:right}
td.name{width:12em;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
td.name.unnamed{color:#9aa3b2}
td.wave{padding:2px 10px}
td.wave svg{display:block;width:100%;height:34px}
td.wave path{fill:#2364d2;stroke:#2364d2;stroke-width:0.5}
td.wave line.axis{stroke:#c9d2e3;stroke-width:1}
td.db{width:6.5em;text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.meter{height:4px;background:#e6e9ef;margin-top:3px}
.meter div{height:4px;background:#2f9e5a}
td.status{width:5em;color:#2f9e5a;font-weight:600}
tr.silent td{color:#9aa3b2}
tr.silent td.status{color:#9aa3b2;font-weight:400}
tr.silent td.wave path{fill:#c3c9d4;stroke:#c3c9d4}
tr.silent td.wave line.axis{stroke:#dfe3ea}
tr.silent .meter div{background:#c3c9d4}
tr.silent{background:#f6f7f9}
`;

// The page of a scan result. `title` heads it; a channel's name is its track's (a dash without).
function renderReport(result, { title = 'Channel overview' } = {}) {
  const channels = result.channels;
  const sound = channels.filter((c) => !c.silent).length;
  const rows = channels.map((c) => row(c, c.track)).join('\n');
  return `<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<meta charset="utf-8"/>
<meta name="viewport" content="width=device-width, initial-scale=1"/>
<title>${escape(title)}</title>
<style>${STYLE}</style>
</head>
<body>
<h1>${escape(title)}</h1>
<p class="summary">${channels.length} channel${channels.length === 1 ? '' : 's'}, ${clock(result.seconds)}: <strong>${sound} with sound</strong>, ${channels.length - sound} silent. Waveforms and bars in dB from ${FLOOR_DB} to 0 dBFS.</p>
<table>
<thead><tr><th>Ch</th><th>Name</th><th>Waveform</th><th>Peak dBFS</th><th>RMS dBFS</th><th></th></tr></thead>
<tbody>
${rows}
</tbody>
</table>
</body>
</html>
`;
}

async function writeReport(file, result, options) {
  await fs.promises.writeFile(file, renderReport(result, options));
}

module.exports = { renderReport, writeReport };
