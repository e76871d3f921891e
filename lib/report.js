'use strict';
// The overview of a scan: one self-contained HTML page (inline SVG and CSS, no script, no font or
// image from elsewhere): what is known of the take (date, start timecode, scene and take), a time
// axis with the log's and the file's markers, and a row per channel: number, name, waveform of its
// envelope with the markers and its clipped stretches, peak and RMS with a level bar, its status
// (sound, silent greyed out, clipped in red). Written as well-formed XHTML-style markup, so
// that an XML parser reads it too. The page is written as outputs are: under a temporary name
// beside it, then renamed into place.
const fs = require('node:fs');
const path = require('node:path');
const { formatTime, plural } = require('./format');
const { statOrNull } = require('./inputs');
const { parseIxml, rootText } = require('./ixml');
const { recordingStart, descriptionValue } = require('./outputs');
const { timeReference } = require('./continuity');
const { rangeError } = require('./errors');
const { failureReason, syncFolder, temporaryName, removeLeftTemporaries } = require('./command-fs');
const { escapeCharacter } = require('./terminal');

const WAVE_WIDTH = 1000;  // SVG user units; the drawing scales to the cell
const WAVE_HEIGHT = 60;
const FLOOR_DB = -60;  // the waveform and the level bar start here
const MAX_TICKS = 5;  // a label is about 80 pixels wide; the waveform column often 500 or so
// Steps of the time axis, in seconds: the first that gives at most MAX_TICKS ticks is taken.
const TICK_STEPS = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900,
  1800, 3600, 7200, 18000, 36000, 86400];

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

const pointX = (i, n) => (n === 1 ? 0 : (i * WAVE_WIDTH) / (n - 1));

// The envelope as one closed outline: the maxima left to right, the minima back, at least a
// hairline thick.
function wavePath(envelope) {
  const n = envelope.length;
  const half = WAVE_HEIGHT / 2;
  if (n === 0) return `M0 ${half - 0.5}H${WAVE_WIDTH}V${half + 0.5}H0Z`;
  const x = (i) => pointX(i, n).toFixed(1);
  const top = envelope.map(([, hi], i) => `${x(i)} ${(half - Math.max(0.5, reach(hi > 0 ? hi : 0) * half)).toFixed(2)}`);
  const bottom = envelope.map(([lo], i) => `${x(i)} ${(half + Math.max(0.5, reach(lo < 0 ? lo : 0) * half)).toFixed(2)}`);
  return `M${top.join('L')}L${bottom.reverse().join('L')}Z`;
}

// The smallest magnitude that is full scale in the input's coding: an integer sample's largest
// positive value (its negative end lies beyond it), 1.0 for float.
function fullScale(found) {
  if (!found || found.format === 'float') return 1;
  const bits = found.bitsPerSample ?? 24;  // a session's samples are 24-bit
  return 1 - 2 ** -(bits - 1);
}

// The clipped stretches of a channel: runs of envelope points [first, last] whose samples reach
// full scale. An envelope point stands for the frames between it and the next one, so a stretch
// is as fine as the envelope's points (--points).
function clippedStretches(envelope, full) {
  const stretches = [];
  envelope.forEach(([lo, hi], i) => {
    if (!(hi >= full || -lo >= full)) return;
    const last = stretches[stretches.length - 1];
    if (last && last[1] === i - 1) last[1] = i;
    else stretches.push([i, i]);
  });
  return stretches;
}

function clipPath(stretches, n) {
  const width = Math.max(2, WAVE_WIDTH / Math.max(1, n));
  return stretches.map(([first, last]) => {
    const x = Math.max(0, pointX(first, n) - width / 2);
    const w = Math.min(WAVE_WIDTH - x, pointX(last, n) - pointX(first, n) + width);
    return `M${x.toFixed(1)} 0h${w.toFixed(1)}v${WAVE_HEIGHT}h${(-w).toFixed(1)}Z`;
  }).join('');
}

function meterWidth(db) {
  if (db === null || db === undefined || db === -Infinity) return 0;
  return Math.max(0, Math.min(1, (db - FLOOR_DB) / -FLOOR_DB)) * 100;
}

// Where a time of the take lies across the waveform, in percent, or null outside the range.
function placer(range) {
  const span = range.to - range.from;
  return (seconds) => (seconds < range.from || seconds > range.to || !(span > 0) ? null : ((seconds - range.from) / span) * 100);
}

function row(channel, markers, place, full) {
  const silent = channel.silent;
  const envelope = channel.envelope || [];
  const clipped = clippedStretches(envelope, full);
  const status = clipped.length > 0 ? 'clipped' : silent ? 'silent' : 'sound';
  const classes = ['channel', silent ? 'silent' : '', clipped.length > 0 ? 'clipped' : ''].filter(Boolean).join(' ');
  const lines = markers.map((m) => place(m.seconds)).filter((x) => x !== null)
    .map((x) => `<line x1="${(x * WAVE_WIDTH / 100).toFixed(1)}" y1="0" x2="${(x * WAVE_WIDTH / 100).toFixed(1)}" y2="${WAVE_HEIGHT}" class="marker"/>`)
    .join('');
  const clip = clipped.length > 0 ? `<path class="clip" d="${clipPath(clipped, envelope.length)}"/>` : '';
  return `<tr class="${classes}">
<td class="num">${channel.channel}</td>
${channel.track ? `<td class="name">${escape(channel.track)}</td>` : '<td class="name unnamed">—</td>'}
<td class="wave"><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}" preserveAspectRatio="none" role="img" aria-label="waveform of channel ${channel.channel}"><line x1="0" y1="${WAVE_HEIGHT / 2}" x2="${WAVE_WIDTH}" y2="${WAVE_HEIGHT / 2}" class="axis"/><path class="wave" d="${wavePath(envelope)}"/>${clip}${lines}</svg></td>
<td class="db">${formatDb(channel.peakDb)}<div class="meter"><div style="width:${meterWidth(channel.peakDb).toFixed(1)}%"></div></div></td>
<td class="db">${formatDb(channel.rmsDb)}</td>
<td class="status">${status}</td>
</tr>`;
}

// The time axis above the waveforms: ticks in h:mm:ss of the take, and each marker's label.
function axisRow(range, markers, place) {
  const span = range.to - range.from;
  const step = TICK_STEPS.find((s) => span / s <= MAX_TICKS) ?? TICK_STEPS[TICK_STEPS.length - 1];
  const label = (t) => (step < 1 ? formatTime(t) : formatTime(t, { fraction: false }));
  const ticks = [];
  const first = Math.ceil(range.from / step - 1e-9);
  for (let i = first; i * step <= range.to + 1e-9; i++) {
    const x = place(Math.min(i * step, range.to));
    // Centred on its tick: the empty cells beside the axis take the first and last labels' halves.
    if (x !== null) ticks.push(`<span class="tick" style="left:${x.toFixed(2)}%">${label(i * step)}</span>`);
  }
  const flags = markers.map((m) => [m, place(m.seconds)]).filter(([, x]) => x !== null)
    .map(([m, x]) => `<span class="flag ${m.source}" style="left:${x.toFixed(2)}%" title="${escape(`${m.label} at ${formatTime(m.seconds)}`)}">${escape(m.label)}</span>`);
  return `<tr class="axis"><td></td><td></td><td class="timeline"><div class="flags">${flags.join('')}</div><div class="ticks">${ticks.join('')}</div></td><td></td><td></td><td></td></tr>`;
}

const STYLE = `
body{margin:24px;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#1d2330;background:#fff}
h1{font-size:20px;margin:0 0 4px}
p.summary,p.take,p.note{margin:0 0 8px;color:#566}
p.note{color:#8a5a00}
p.take span{margin-right:1.5em}
table{border-collapse:collapse;width:100%;margin-top:8px}
th{text-align:left;font-weight:600;color:#566;border-bottom:2px solid #d5dae3;padding:6px 10px}
td{border-bottom:1px solid #e6e9ef;padding:4px 10px;vertical-align:middle}
td.num{font-weight:700;font-size:16px;width:3em;text-align:right}
td.name{width:12em;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
td.name.unnamed{color:#9aa3b2}
td.wave{padding:2px 10px}
td.wave svg{display:block;width:100%;height:34px}
td.wave path.wave{fill:#2364d2;stroke:#2364d2;stroke-width:0.5}
td.wave path.clip{fill:#e53935;fill-opacity:0.55}
td.wave line.axis{stroke:#c9d2e3;stroke-width:1}
td.wave line.marker{stroke:#b36b00;stroke-width:1.5;vector-effect:non-scaling-stroke;stroke-dasharray:3 2}
tr.axis td{border-bottom:1px solid #d5dae3;padding:0 10px}
td.timeline{position:relative;height:40px}
td.timeline .flags,td.timeline .ticks{position:absolute;left:10px;right:10px;height:20px}
td.timeline .flags{top:0}
td.timeline .ticks{bottom:0}
.tick,.flag{position:absolute;transform:translateX(-50%);white-space:nowrap;font-size:11px;font-variant-numeric:tabular-nums}
.tick{color:#566;bottom:5px}
.tick::after{content:"";position:absolute;left:50%;bottom:-5px;height:4px;border-left:1px solid #9aa3b2}
.flag{top:2px;color:#fff;background:#b36b00;border-radius:3px;padding:0 4px}
.flag.file{background:#6b4fbb}
td.db{width:6.5em;text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.meter{height:4px;background:#e6e9ef;margin-top:3px}
.meter div{height:4px;background:#2f9e5a}
td.status{width:5em;color:#2f9e5a;font-weight:600}
tr.clipped td.status,tr.clipped td.db:nth-child(4){color:#c62828}
tr.clipped .meter div{background:#c62828}
tr.silent td{color:#9aa3b2}
tr.silent td.status{color:#9aa3b2;font-weight:400}
tr.silent td.wave path.wave{fill:#c3c9d4;stroke:#c3c9d4}
tr.silent td.wave line.axis{stroke:#dfe3ea}
tr.silent .meter div{background:#c3c9d4}
tr.silent{background:#f6f7f9}
`;

// The line of what is known of the take: its date, start timecode, scene and take.
function takeLine(take) {
  const parts = [];
  if (take.date) parts.push(`Recorded ${take.date} ${take.time.replace(/-/g, ':')}`);
  if (take.timecode) parts.push(`Start timecode ${take.timecode}`);
  if (take.scene) parts.push(`Scene ${take.scene}`);
  if (take.take) parts.push(`Take ${take.take}`);
  if (parts.length === 0) return '';
  return `<p class="take">${parts.map((p) => `<span>${escape(p)}</span>`).join('')}</p>\n`;
}

// The page of a scan result. `title` heads it; a channel's name is its track's (a dash without).
// `take` (describeTake): what the recording says of its take and its markers; `found` the
// input's description (for its full scale).
function renderReport(result, { title = 'Channel overview', take = {}, found } = {}) {
  const channels = result.channels;
  const sound = channels.filter((c) => !c.silent).length;
  const range = result.range ?? { from: 0, to: result.seconds };
  const place = placer(range);
  const markers = take.markers ?? [];
  const full = fullScale(found ?? result.recording);
  const rows = channels.map((c) => row(c, markers, place, full)).join('\n');
  const clipping = channels.filter((c) => clippedStretches(c.envelope || [], full).length > 0).length;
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
${takeLine(take)}${take.cueNotRead ? `<p class="note">The first file's cue points are not drawn: its <code>cue</code> chunk is over 256 KiB or runs past the file's end.</p>\n` : ''}<p class="summary">${plural(channels.length, 'channel')}, ${formatTime(range.from)} to ${formatTime(range.to)}: <strong>${sound} with sound</strong>, ${channels.length - sound} silent${clipping > 0 ? `, <strong class="clipping">${clipping} clipping</strong> (red: samples at full scale)` : ''}. Waveforms and bars in dB from ${FLOOR_DB} to 0 dBFS${markers.length > 0 ? '; dashed lines: markers' : ''}.</p>
<table>
<thead><tr><th>Ch</th><th>Name</th><th>Waveform</th><th>Peak dBFS</th><th>RMS dBFS</th><th>Status</th></tr>
${axisRow(range, markers, place)}</thead>
<tbody>
${rows}
</tbody>
</table>
</body>
</html>
`;
}

// iXML's SPEED/TIMECODE_RATE ("25/1", "30000/1001") as frames a second, or null.
function timecodeRate(parsed) {
  const speed = parsed ? parsed.elements.find((e) => e.name === 'SPEED') : null;
  const rate = speed ? speed.children.find((c) => c.name === 'TIMECODE_RATE') : null;
  const m = rate ? /^\s*(\d+)\s*(?:\/\s*(\d+))?\s*$/.exec(rate.node.textContent) : null;
  if (!m || Number(m[1]) === 0 || Number(m[2] ?? 1) === 0) return null;
  return { num: Number(m[1]), den: Number(m[2] ?? 1) };
}

// bext's TimeReference (samples since midnight) as hh:mm:ss:ff at the iXML's timecode rate
// (non-drop frame counting), or as the time of day h:mm:ss.fff without one.
function startTimecode(bext, parsed, sampleRate) {
  const reference = timeReference(bext);
  if (reference === null || !sampleRate) return undefined;
  const samples = Number(reference);
  const rate = timecodeRate(parsed);
  if (!rate) return `${formatTime(samples / sampleRate)} (time of day)`;
  const fps = Math.round(rate.num / rate.den);
  const frames = Math.floor((samples * rate.num) / (rate.den * sampleRate));
  const two = (n) => String(n).padStart(2, '0');
  const f = frames % fps;
  const s = Math.floor(frames / fps);
  const fpsText = rate.den === 1 ? `${rate.num}` : (rate.num / rate.den).toFixed(3);
  return `${two(Math.floor(s / 3600) % 24)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}:${two(f)} (${fpsText} fps)`;
}

// The first recording file's own markers: its cue points, labelled by their adtl labl entries.
// Read from where the probe found the chunks; none when they cannot be read.
async function fileMarkers(probe, sampleRate) {
  const { cue, adtl } = probe.chunks;
  if (!cue) return [];
  let handle;
  try {
    handle = await fs.promises.open(probe.path, 'r');
    const read = async ([offset, size]) => {
      const body = Buffer.alloc(size);
      const { bytesRead } = await handle.read(body, 0, size, offset);
      return body.subarray(0, bytesRead);
    };
    const points = await read(cue);
    const labels = new Map();
    if (adtl) {
      const list = await read(adtl);
      for (let at = list.toString('latin1', 0, 4) === 'adtl' ? 4 : 0; at + 8 <= list.length;) {
        const id = list.toString('latin1', at, at + 4);
        const size = list.readUInt32LE(at + 4);
        if (id === 'labl' && size >= 4 && at + 8 + size <= list.length) {
          const text = list.subarray(at + 12, at + 8 + size);
          const nul = text.indexOf(0);
          labels.set(list.readUInt32LE(at + 8), text.subarray(0, nul < 0 ? text.length : nul).toString('utf8'));
        }
        at += 8 + size + (size & 1);
      }
    }
    const count = points.length >= 4 ? Math.min(points.readUInt32LE(0), Math.floor((points.length - 4) / 24)) : 0;
    return Array.from({ length: count }, (_, i) => {
      const at = 4 + 24 * i;
      const id = points.readUInt32LE(at);
      return { seconds: points.readUInt32LE(at + 20) / sampleRate, label: labels.get(id) || `Cue ${id}`, source: 'file' };
    });
  } catch {
    return [];
  } finally {
    if (handle) await handle.close();
  }
}

/**
 * What the overview says of a recording's take, from what its inputs were read as (`input`, as
 * lib/inputs.js describeRecording gives it; null for a session): { date, time, timecode, scene,
 * take, markers: [{ seconds, label, source: 'log' | 'file' }], cueNotRead }, each left out where
 * unknown; cueNotRead where the first file's cue chunk could not be read for its points.
 */
async function describeTake(input, found) {
  if (!input || !input.probes) return {};
  const first = input.probes[0];
  const parsed = first.ixml ? parseIxml(first.ixml) : null;
  const start = recordingStart({ logStart: input.logStart ?? undefined, bext: first.bext,
    mtime: (statOrNull(first.path) || { mtime: new Date() }).mtime });
  const field = (key) => (parsed && rootText(parsed, key)) || descriptionValue(first.bext, key) || undefined;
  const logMarkers = Array.isArray(input.logMarkers) ? input.logMarkers : [];
  const markers = [
    ...logMarkers.map((frame, i) => ({ seconds: frame / found.sampleRate, label: `Marker ${i + 1}`, source: 'log' })),
    ...await fileMarkers(first, found.sampleRate),
  ].sort((a, b) => a.seconds - b.seconds);
  // A cue chunk the split does not copy (over 256 KiB, or cut short) is not read for markers either.
  const cueNotRead = (input.dropped ?? []).includes('cue ');
  return { date: start.date, time: start.time, timecode: startTimecode(first.bext, parsed, found.sampleRate),
    scene: field('SCENE'), take: field('TAKE'), markers, ...(cueNotRead ? { cueNotRead } : {}) };
}

function failure(message, err) {
  return Object.assign(new Error(message), err ? { code: err.code } : {});
}

function cannotWrite(file, err) {
  return Object.assign(failure(`Unable to write the report ${file}: ${failureReason(err)}`, err), { path: file });
}

// The report's folder must be there before the scan runs, not be found missing after it.
function checkReportFolder(file) {
  let st;
  try {
    st = fs.statSync(path.dirname(file));
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') {
      throw Object.assign(failure(`Unable to write the report ${file}: its folder does not exist`, err), { path: file });
    }
    throw cannotWrite(file, err);
  }
  if (!st.isDirectory()) throw cannotWrite(file, { code: 'ENOTDIR' });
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

// The temporary file beside the report is clear of the names the splits' sweep removes
// (.extract-*). The report's own name is cut short so that the whole stays within a name's 255
// bytes.
const reportStem = (file) => Array.from(path.basename(file)).slice(0, 48).join('');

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
  removeLeftTemporaries(path.dirname(file), reportStem(file));
  const temp = temporaryName(path.dirname(file), reportStem(file));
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

module.exports = { renderReport, describeTake, openReport, escape, STYLE };
