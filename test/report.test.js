'use strict';
// The scan's overview page: what it says of the take, its time axis and markers, clipped
// stretches, and how a browser draws it (headless Chromium, where installed).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { DOMParser, onWarningStopParsing } = require('@xmldom/xmldom');
const { tempDir, DATE_CODE } = require('./helpers/split-fixtures');
const { writeRecording, writeLog, bextBody, cueChunk, adtlList } = require('./helpers/recording');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const RATE = 48000;
const FULL = 0x7fffff;
// The browser runs without the sanitizer runtime a sanitizer run preloads into node's children
// (under it chromium spins without end).
const browserEnv = Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^(LD_PRELOAD|ASAN_|UBSAN_)/.test(name)));
const chromium = ['chromium', 'chromium-browser']
  .find((name) => spawnSync(name, ['--version'], { env: browserEnv, timeout: 30000 }).status === 0);

// One second, three channels: a -6 dBFS tone; a tone held at full scale from 0.25 s to 0.75 s;
// silence. The take's iXML names its scene, take and timecode rate, its bext starts at 10:00:00,
// the file holds a cue point "Slate" at 0.5 s, and the log two markers at 0.125 s and 0.875 s.
function writeTake(dir, { cuePoints = [{ id: 1, position: RATE / 2 }] } = {}) {
  const file = path.join(dir, 'T12A_3.WAV');
  const ixml = `<?xml version="1.0" encoding="UTF-8"?>
<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED>
<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>
<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Lav</NAME></TRACK></TRACK_LIST></BWFXML>`;
  const tone = (frame, amplitude) => Math.round(amplitude * FULL * Math.sin((2 * Math.PI * frame) / 48));
  writeRecording([file], { channels: 3, bitsPerSample: 24, sampleRate: RATE, framesPerFile: RATE,
    bext: bextBody({ timeReference: 10n * 3600n * BigInt(RATE) }), ixml: Buffer.from(ixml),
    trailingChunk: Buffer.concat([cueChunk(cuePoints), adtlList([{ kind: 'labl', id: 1, text: 'Slate' }])]),
    sample: (channel, frame) => {
      if (channel === 0) return tone(frame, 0.5);
      if (channel === 1) return frame >= RATE / 4 && frame < (3 * RATE) / 4 ? FULL : tone(frame, 0.5);
      return 0;
    } });
  const log = path.join(dir, 'T12A_3.LOG');
  writeLog(log, { dateCode: DATE_CODE, markers: [RATE / 8, (7 * RATE) / 8] });
  return { file, log };
}

function parse(html) {
  return new DOMParser({ onError: onWarningStopParsing }).parseFromString(html, 'application/xhtml+xml');
}

const byClass = (doc, tag, name) => Array.from(doc.getElementsByTagName(tag))
  .filter((e) => (e.getAttribute('class') || '').split(' ').includes(name));

test('the overview says the take\'s date, timecode, scene and take, draws a time axis with the markers and marks clipping', (t) => {
  const dir = tempDir(t);
  const { file, log } = writeTake(dir);
  const report = path.join(dir, 'overview.html');
  const child = spawnSync(process.execPath, [bin, 'scan', 'recording', file, '--log', log, '--report', report],
    { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  const doc = parse(fs.readFileSync(report, 'utf8'));

  assert.deepStrictEqual(Array.from(byClass(doc, 'p', 'take')[0].getElementsByTagName('span')).map((s) => s.textContent),
    ['Recorded 2023-05-01 12:30:00', 'Start timecode 10:00:00:00 (25 fps)', 'Scene 12A', 'Take 3']);
  assert.deepStrictEqual(Array.from(doc.getElementsByTagName('th')).map((th) => th.textContent),
    ['Ch', 'Name', 'Waveform', 'Peak dBFS', 'RMS dBFS', 'Status']);
  // The log's markers and the file's cue point, in time order, each where it lies on the axis.
  assert.deepStrictEqual(byClass(doc, 'span', 'flag').map((f) => [f.textContent, f.getAttribute('class'), f.getAttribute('style')]), [
    ['Marker 1', 'flag log', 'left:12.50%'], ['Slate', 'flag file', 'left:50.00%'], ['Marker 2', 'flag log', 'left:87.50%']]);
  const ticks = byClass(doc, 'span', 'tick').map((s) => s.textContent);
  assert.deepStrictEqual([ticks[0], ticks[ticks.length - 1]], ['0:00:00.000', '0:00:01.000']);

  const rows = byClass(doc, 'tr', 'channel');
  assert.deepStrictEqual(rows.map((r) => byClass(r, 'td', 'status')[0].textContent), ['sound', 'clipped', 'silent']);
  assert.deepStrictEqual(rows.map((r) => byClass(r, 'line', 'marker').length), [3, 3, 3]);
  // The clipped stretch: one red band over the middle half of the waveform (1000 units wide).
  const bands = rows.map((r) => byClass(r, 'path', 'clip').map((p) => p.getAttribute('d')));
  assert.deepStrictEqual(bands.map((b) => b.length), [0, 1, 0]);
  const [, x, width] = /^M([\d.]+) 0h([\d.]+)v/.exec(bands[1][0]).map(Number);
  assert.ok(Math.abs(x - 250) < 3 && Math.abs(x + width - 750) < 3, bands[1][0]);
});

test('a cue chunk too large to read is said on the page, where its points would be drawn', (t) => {
  const dir = tempDir(t);
  // 11,000 points: 264,004 bytes, over the 256 KiB a marker chunk is read up to.
  const { file, log } = writeTake(dir, { cuePoints: Array.from({ length: 11000 }, (_, i) => ({ id: i + 1, position: i })) });
  const report = path.join(dir, 'overview.html');
  const child = spawnSync(process.execPath, [bin, 'scan', 'recording', file, '--log', log, '--report', report],
    { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  const doc = parse(fs.readFileSync(report, 'utf8'));
  assert.deepStrictEqual(byClass(doc, 'span', 'flag').map((f) => f.textContent), ['Marker 1', 'Marker 2']);
  assert.deepStrictEqual(byClass(doc, 'p', 'note').map((p) => p.textContent),
    ["The first file's cue points are not drawn: its cue chunk is over 256 KiB or runs past the file's end."]);
});

test('headless Chromium draws the overview without a console error, with a row per channel', {
  skip: !chromium && 'chromium is not installed',
}, (t) => {
  const dir = tempDir(t);
  const { file, log } = writeTake(dir);
  const report = path.join(dir, 'overview.html');
  assert.strictEqual(spawnSync(process.execPath, [bin, 'scan', 'recording', file, '--log', log, '--report', report]).status, 0);
  const browse = (...args) => spawnSync(chromium, ['--headless', '--no-sandbox', '--disable-gpu', '--enable-logging=stderr',
    '--v=0', `--user-data-dir=${path.join(dir, 'profile')}`, '--window-size=1200,500', ...args,
    `file://${report}`], { encoding: 'utf8', timeout: 60000, env: browserEnv });
  const screenshot = path.join(dir, 'overview.png');
  const shot = browse(`--screenshot=${screenshot}`);
  assert.strictEqual(shot.status, 0, shot.stderr);
  assert.deepStrictEqual(fs.readFileSync(screenshot).subarray(1, 4).toString('latin1'), 'PNG');
  const dom = browse('--dump-dom');
  // The page holds no script: any console line is the browser's complaint about the markup.
  assert.doesNotMatch(`${shot.stderr}${dom.stderr}`, /:CONSOLE/);
  const rendered = new DOMParser().parseFromString(dom.stdout, 'text/html');
  const rows = Array.from(rendered.getElementsByTagName('tr')).filter((r) => /\bchannel\b/.test(r.getAttribute('class')));
  assert.deepStrictEqual(rows.map((r) => r.getElementsByTagName('td')[1].textContent), ['Boom', 'Lav', '—']);
});
