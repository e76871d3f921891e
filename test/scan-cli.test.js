'use strict';
// The command's levels: `extract scan` with its table, --json and --report, and --skip-silent.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { DOMParser, onWarningStopParsing } = require('@xmldom/xmldom');
const { tempDir, kinds, snapshot } = require('./helpers/split-fixtures');
const { writeLevelRecording } = require('./helpers/levels-fixtures');
const { writeLog } = require('./helpers/recording');
const { escape, windows } = require('./helpers/platform');
const { renderReport, openReport } = require('../lib/report');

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

test('--report replaces only a file that is no input, never through a link, and checks its folder before the scan', (t) => {
  const dir = tempDir(t);
  const { files } = writeLevelRecording(dir, { tracks: TRACKS });
  const other = path.join(dir, 'other.txt');
  fs.writeFileSync(other, 'not the report');
  const notWav = path.join(dir, 'notes.txt');
  fs.writeFileSync(notWav, 'not audio at all');
  const earlier = path.join(dir, 'earlier.html');
  fs.writeFileSync(earlier, 'an earlier report');
  const hardLink = path.join(dir, 'second-name.wav');
  fs.linkSync(files[1], hardLink);
  const link = path.join(dir, 'link.html');
  if (!windows) fs.symlinkSync(other, link);  // symbolic links need a privilege there
  const missing = path.join(dir, 'gone', 'r.html');
  const log = path.join(dir, 'LEV.LOG');
  writeLog(log, { markers: [] });
  const rows = [
    // [what, inputs, --report, exit code, stderr]
    ['over an input', files, files[0], 2,
      `extract: --report: the report would be written over the input file ${files[0]}\n`],
    ['over the log', [...files, '--log', log], log, 2,
      `extract: --report: the report would be written over the input file ${log}\n`],
    ['over another name of an input', files, hardLink, 2,
      `extract: --report: the report would be written over the input file ${files[1]}\n`],
    ['through a symbolic link', files, link, 1,
      `extract: Unable to write the report ${link}: a symbolic link is in the way (the report is never written through one)\n`],
    // The folder is checked before the inputs are read: a bad input is not reached.
    ['into a missing folder', [notWav], missing, 1, `extract: Unable to write the report ${missing}: its folder does not exist\n`],
    ['below a file', files, path.join(other, 'r.html'), 1,
      `extract: Unable to write the report ${path.join(other, 'r.html')}: a file is in the way\n`],
    ['at a folder', files, dir, 1, `extract: Unable to write the report ${dir}: a folder of that name is in the way\n`],
    ['over an earlier report', files, earlier, 0, ''],
  ].filter(([what]) => !(windows && what === 'through a symbolic link'));
  for (const [what, inputs, report, code, stderr] of rows) {
    const before = snapshot(dir);
    const child = run(['scan', 'recording', ...inputs, '--report', report]);
    assert.strictEqual(child.status, code, `${what}: ${child.stderr}`);
    assert.strictEqual(child.stderr, stderr, what);
    const after = snapshot(dir);
    if (code === 0) {
      assert.match(after[path.basename(report)].toString(), /^<!DOCTYPE html>/, what);
      delete after[path.basename(report)];
      delete before[path.basename(report)];
    } else {
      assert.strictEqual(child.stdout, '', what);
    }
    // Nothing else changed, and no temporary file is left.
    assert.deepStrictEqual(after, before, what);
  }
  if (!windows) assert.strictEqual(fs.readlinkSync(link), other);
});

test('an interrupted scan leaves the earlier report and no temporary file', {
  timeout: 60000,
  skip: windows && 'no signals on Windows: killing a child with a signal ends it at once',
}, async (t) => {
  const dir = tempDir(t);
  // About 4 GB of sparse session: the scan runs long enough to be interrupted.
  const input = kinds.session.makeLong(dir);
  const out = tempDir(t);
  const report = path.join(out, 'overview.html');
  fs.writeFileSync(report, 'an earlier report');
  const child = spawn(process.execPath, [bin, 'scan', 'session', ...input.files, '-r', String(input.sampleRate),
    '-c', String(input.channels), '-t', '1', '--report', report], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  // The report's temporary file is made before the scan starts.
  const watcher = setInterval(() => {
    if (fs.readdirSync(out).some((name) => name.endsWith('.part'))) {
      clearInterval(watcher);
      child.kill('SIGINT');
    }
  }, 2);
  const code = await new Promise((resolve) => child.on('exit', resolve));
  clearInterval(watcher);
  assert.strictEqual(code, 130, stderr);
  assert.strictEqual(stderr, 'extract: interrupted\n');
  assert.deepStrictEqual(snapshot(out), { 'overview.html': Buffer.from('an earlier report') });
});

test('a report\'s temporary file left by a killed process is removed by the next; a running one\'s stays', async (t) => {
  const dir = tempDir(t);
  const { files } = writeLevelRecording(dir, { tracks: TRACKS });
  const out = tempDir(t);
  const report = path.join(out, 'overview.html');
  const running = await openReport(report, []);  // this process's, still open
  try {  // let go before the folder is removed: Windows removes no open file
    // A process killed (SIGKILL: no exit handler runs) once its report's temporary file is made.
    const killed = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'report'))})` +
      `.openReport(${JSON.stringify(report)}, []).then(() => process.kill(process.pid, 'SIGKILL'))`]);
    assert.ok(killed.signal === 'SIGKILL' || windows, String(killed.stderr));
    const parts = () => fs.readdirSync(out).filter((name) => name.endsWith('.part'));
    assert.strictEqual(parts().length, 2);
    const ours = parts().find((name) => name.includes(`-${process.pid}-`));
    assert.strictEqual(run(['scan', 'recording', ...files, '--report', report]).status, 0);
    assert.deepStrictEqual(parts(), [ours]);
  } finally {
    await running.discard();
  }
});

test('track names with control characters: escaped on the terminal and in the report, exact in --json', (t) => {
  const dir = tempDir(t);
  // C1's CSI, a tab and a right-to-left override: characters XML allows in a document.
  const name = 'Lav\u009b2J\tB\u202e';
  const { files } = writeLevelRecording(dir, { tracks: [{ channel: 1, name }] });
  const table = run(['scan', 'recording', ...files, '-s', '1']);
  assert.strictEqual(table.status, 0, table.stderr);
  assert.match(table.stdout, /\n {8}1 {2}Lav\\x9b2J\\x09B\\u202e {2}/);
  assert.doesNotMatch(table.stdout, /[\u0080-\u009f\t\u202e]/);
  assert.strictEqual(JSON.parse(run(['scan', 'recording', ...files, '-s', '1', '--json']).stdout).channels[0].track, name);

  const out = path.join(dir, 'out');
  const split = run(['recording', ...files, '-o', out, '--skip-silent']);
  assert.strictEqual(split.status, 0, split.stderr);
  assert.match(split.stdout, /\nLeft out 2 silent channels: 1 Lav\\x9b2J\\x09B\\u202e \(peak -inf dBFS\), 2 /);

  // XML allows these in no form, not even as references: the page keeps well-formed.
  const html = renderReport({ seconds: 1, channels: [{ channel: 1, track: 'a\u001b[2Jb\u0000c', silent: true,
    peakDb: -Infinity, rmsDb: -Infinity, envelope: [] }] });
  const doc = new DOMParser({ onError: onWarningStopParsing }).parseFromString(html, 'application/xhtml+xml');
  const cell = Array.from(doc.getElementsByTagName('td')).find((td) => td.getAttribute('class') === 'name');
  assert.strictEqual(cell.textContent, 'a\\x1b[2Jb\\x00c');
});
