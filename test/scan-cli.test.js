'use strict';
// The command's levels: `extract scan` with its table, --json and --report, and --skip-silent.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { DOMParser, onWarningStopParsing } = require('@xmldom/xmldom');
const { tempDir } = require('./helpers/split-fixtures');
const { writeLevelRecording } = require('./helpers/levels-fixtures');
const { escape } = require('./helpers/platform');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const run = (args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

const TRACKS = [{ channel: 2, name: 'Room tone' }, { channel: 3, name: 'Boom <A&B>' }];

test('scan prints every channel\'s levels, writes nothing else, and refuses bad flags', (t) => {
  const dir = tempDir(t);
  const { files } = writeLevelRecording(dir, { tracks: TRACKS });
  const before = fs.readdirSync(dir);
  // Rate, channels and length come from the recording's files.
  const child = run(['scan', 'recording', ...files]);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stderr, '');
  assert.strictEqual(child.stdout, [
    'Scanned 4 channels of 0:00:01.000 (48000 frames), 2 silent:',
    '  channel  track       peak dBFS  RMS dBFS  silent',
    '        1  -                -inf      -inf  yes',
    '        2  Room tone       -70.0     -74.8  yes',
    '        3  Boom <A&B>      -20.0     -23.0  no',
    '        4  -                -6.0     -12.0  no',
    ''].join('\n'));
  assert.deepStrictEqual(fs.readdirSync(dir), before);

  const json = run(['scan', 'recording', ...files, '-r', '48000', '-c', '4', '--to', '1', '-s', '3', '--points', '8',
    '--silence-db', '-10', '--json']);
  const result = JSON.parse(json.stdout);
  assert.deepStrictEqual(result.channels.map((c) => [c.channel, c.silent, c.envelope.length]), [[3, true, 8]]);

  const rows = [
    [['--silence-db', 'loud'], /^extract: --silence-db: 'loud': expected a level in dBFS such as -60\n$/],
    [['--points', '0'], /^extract: --points: expected an integer from 1 to 100000, got 0\n$/],
  ];
  for (const [extra, message] of rows) {
    const bad = run(['scan', 'recording', ...files, '-r', '48000', '-c', '4', '--to', '1', ...extra]);
    assert.strictEqual(bad.status, 2, extra.join(' '));
    assert.match(bad.stderr, message);
  }
});

test('--report writes one self-contained, well-formed page with a row per channel', (t) => {
  const dir = tempDir(t);
  const { files } = writeLevelRecording(dir, { tracks: TRACKS });
  const report = path.join(dir, 'overview.html');
  const child = run(['scan', 'recording', ...files, '--report', report]);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.match(child.stdout, new RegExp(`Report: ${escape(report)}\n$`));
  const html = fs.readFileSync(report, 'utf8');
  // Nothing from elsewhere: no script, no external reference.
  assert.doesNotMatch(html, /<script|\ssrc=|\shref=|url\(|@import/i);
  const doc = new DOMParser({ onError: onWarningStopParsing }).parseFromString(html, 'application/xhtml+xml');
  const rows = Array.from(doc.getElementsByTagName('tr')).filter((r) => /\bchannel\b/.test(r.getAttribute('class')));
  const cells = (r) => Array.from(r.getElementsByTagName('td'));
  assert.deepStrictEqual(rows.map((r) => [cells(r)[0].textContent, cells(r)[1].textContent,
    /\bsilent\b/.test(r.getAttribute('class')), cells(r)[3].textContent.trim()]), [
    ['1', '—', true, '−∞'],
    ['2', 'Room tone', true, '−70.0'],
    ['3', 'Boom <A&B>', false, '−20.0'],
    ['4', '—', false, '−6.0'],
  ]);
  // Each row's waveform is an inline SVG outline of its envelope's 1,000 points.
  for (const r of rows) {
    const paths = r.getElementsByTagName('path');
    assert.strictEqual(paths.length, 1);
    assert.strictEqual(paths[0].getAttribute('d').split('L').length, 2000);
  }
});

test('--skip-silent writes only the channels with sound and names the others', (t) => {
  const dir = tempDir(t);
  const { files } = writeLevelRecording(dir, { tracks: TRACKS });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const child = run(['recording', ...files, '-o', out, '--skip-silent']);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.match(child.stdout, /\nWrote 2 files of 0:00:01\.000 \(48000 frames\) to /);
  assert.match(child.stdout, /\nLeft out 2 silent channels: 1 \(peak -inf dBFS\), 2 Room tone \(peak -70\.0 dBFS\)\n$/);
  assert.deepStrictEqual(fs.readdirSync(out).sort().map((name) => name.replace(/^t7x_.*_ch/, 'ch')), ['ch3.WAV', 'ch4.WAV']);
});
