'use strict';
// The overview of a scan: one self-contained HTML page (inline SVG and CSS, no script, no font or
// image from elsewhere) with a row per channel: number, name, waveform of its envelope, peak and
// RMS with a level bar, silent channels greyed out. Written as well-formed XHTML-style markup, so
// that an XML parser reads it too. The page is written as outputs are: under a temporary name
// beside it, then renamed into place.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { clock } = require('./format');
const { statOrNull } = require('./inputs');
const { rangeError } = require('./errors');
const { failureReason, syncFolder } = require('./command-fs');
const { escapeCharacter } = require('./terminal');

const WAVE_WIDTH = 1000;  // SVG user units; the drawing scales to the cell
const WAVE_HEIGHT = 60;
const FLOOR_DB = -60;  // the waveform and the level bar start here

// Characters XML allows in no form, not even as a reference: C0 controls but tab and line ends,
// U+FFFE, U+FFFF and a lone surrogate.
const NOT_XML = /[\0-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// Markup's own characters as references; those XML forbids shown as escapes (\x1b), as the
// terminal shows them, so that the page stays well-formed whatever a track's name holds.
function escape(text) {
  return String(text)
    .replace(NOT_XML, escapeCharacter)
    .replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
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

function failure(message, err) {
  return Object.assign(new Error(message), err ? { code: err.code } : {});
}

function cannotWrite(file, err) {
  return Object.assign(failure(`Unable to write the report ${file}: ${failureReason(err)}`, err), { path: file });
}

// The report's folder must be there before the scan runs, not be found missing after it.
function checkReportFolder(file) {
  const dir = path.dirname(file);
  let st;
  try {
    st = fs.statSync(dir);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') throw failure(`Report folder ${dir} does not exist`, err);
    throw failure(`Unable to open the report folder ${dir}: ${failureReason(err)}`, err);
  }
  if (!st.isDirectory()) throw failure(`Report folder ${dir} is not a folder`, { code: 'ENOTDIR' });
}

// What is at the report's name may be replaced only when it is a file and no input of the scan
// (its own name or another link to it). A symbolic link is refused, not followed: someone else
// who can write the folder could point it anywhere.
function checkReportName(file, inputs, inputStats) {
  let st;
  try {
    st = fs.lstatSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw cannotWrite(file, err);
  }
  if (st.isSymbolicLink()) {
    throw failure(`Unable to write the report ${file}: a symbolic link is in the way (the report is never written ` +
      'through one)', { code: 'ELOOP' });
  }
  if (st.isDirectory()) throw cannotWrite(file, { code: 'EISDIR' });
  if (!st.isFile()) throw failure(`Unable to write the report ${file}: it is not a regular file`, { code: 'EINVAL' });
  const i = inputStats.findIndex((input) => input && input.dev === st.dev && input.ino === st.ino);
  if (i >= 0) throw rangeError(`report: the report would be written over the input file ${inputs[i]}`);
}

// The temporary file's name beside the report: hidden, this process's, unguessable, and clear of
// the names the splits' sweep removes (.extract-*). The report's own name is cut short so that
// the whole stays within a name's 255 bytes.
function temporaryName(file) {
  const stem = Array.from(path.basename(file)).slice(0, 48).join('');
  return path.join(path.dirname(file), `.${stem}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.part`);
}

/**
 * Readies the report before the scan runs: its folder there, its name free to take the page, and
 * its temporary file made (exclusively, so that nothing already at that name is followed or
 * reused). Returns { publish(html, signal), discard() }: publish writes the page to the temporary
 * file, flushes it and renames it into place (an aborted signal before the rename stops it and
 * rejects with its reason); it resolves to a warning when only the folder's flush failed after the
 * rename, else to undefined. discard removes the temporary file unless it was published; call it
 * however the scan ends. The file also goes when the process exits before either.
 */
async function openReport(file, inputs) {
  if (path.basename(file) === '' || file.endsWith(path.sep) || file.endsWith('/')) {
    throw rangeError('report: expected a file name, not a folder');
  }
  checkReportFolder(file);
  const inputStats = inputs.map(statOrNull);
  checkReportName(file, inputs, inputStats);
  const temp = temporaryName(file);
  let handle;
  try {
    handle = await fs.promises.open(temp, 'wx', 0o666);
  } catch (err) {
    throw cannotWrite(file, err);
  }
  let settled = false;
  const removeTemp = () => {
    try {
      fs.unlinkSync(temp);
    } catch {
      // already gone, or its folder with it
    }
  };
  process.on('exit', removeTemp);
  const settle = () => {
    settled = true;
    process.off('exit', removeTemp);
  };
  const close = async () => {
    const open = handle;
    handle = null;
    if (open) await open.close();
  };
  return {
    async publish(html, signal) {
      try {
        await handle.writeFile(html);
        await handle.sync();
        await close();
      } catch (err) {
        throw cannotWrite(file, err);
      }
      if (signal && signal.aborted) throw signal.reason;
      // The name is looked at again: the scan took a while, and the folder may be shared.
      checkReportName(file, inputs, inputStats);
      try {
        await fs.promises.rename(temp, file);
      } catch (err) {
        throw cannotWrite(file, err);
      }
      settle();
      try {
        syncFolder(path.dirname(file));
      } catch (err) {
        return `the report is written, but its folder could not be flushed to the disk: ${failureReason(err)}`;
      }
      return undefined;
    },
    async discard() {
      await close().catch(() => {});
      if (settled) return;
      settle();
      removeTemp();
    },
  };
}

module.exports = { renderReport, openReport, escape, STYLE };
