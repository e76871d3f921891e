'use strict';
// A recording's own markers and text through the Promise API and the command: the first file's cue
// points with their labels, notes and regions moved to each cut and merged with the log's, its INFO
// list copied, and the chunks no output carries named. The raw function writes the log's alone.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { splitRecording, extractT7X } = require('..');
const { writeRecording, writeLog, chunk, cueChunk, adtlList, infoList } = require('./helpers/recording');
const { tempDir, DATE_CODE, STEM } = require('./helpers/split-fixtures');

const RATE = 8000;
const bin = path.join(__dirname, '..', 'bin', 'extract.js');

function toolPresent(tool, flag) {
  const r = spawnSync(tool, [flag], { encoding: 'utf8' });
  return !r.error && r.status === 0;
}

// Two files of a second each. The log marks 4000 and 12000; the first file's own points, by id:
// 4 at 1000 (before the cut below), 5 at 3000 starting a region of 2000 (into the cut), 2 at 6000
// with a note, 1 at 7000 (an id the log's first marker holds), 6 at 13000 (after the cut). Layout
// and padding chunks ahead of the audio, an unknown one on either side of it.
function makeRecording(t) {
  const dir = tempDir(t, 'source-markers');
  const files = [path.join(dir, 'A.WAV'), path.join(dir, 'B.WAV')];
  const info = infoList({ INAM: 'Scene 4', IART: 'Unit B', ICMT: 'wind, odd' });
  writeRecording(files, {
    channels: 2, bitsPerSample: 16, sampleRate: RATE, framesPerFile: RATE, sample: (c, f) => (c * 7 + f) % 30000,
    beforeData: [chunk('JUNK', Buffer.alloc(28)), chunk('chna', Buffer.alloc(12)), chunk('minf', Buffer.alloc(16))],
    trailingChunk: Buffer.concat([
      cueChunk([{ id: 1, position: 7000 }, { id: 2, position: 6000 }, { id: 4, position: 1000 },
        { id: 5, position: 3000 }, { id: 6, position: 13000 }]),
      adtlList([{ kind: 'note', id: 2, text: 'check level' }, { kind: 'labl', id: 1, text: 'Chorus' },
        { kind: 'labl', id: 2, text: 'Verse' }, { kind: 'labl', id: 4, text: 'Intro' },
        { kind: 'ltxt', id: 5, length: 2000, text: 'fade' }, { kind: 'labl', id: 5, text: 'Region' },
        { kind: 'labl', id: 6, text: 'Late' }]),
      info, chunk('elm1', Buffer.alloc(5)),
    ]),
  });
  const log = path.join(dir, 'REC.LOG');
  writeLog(log, { dateCode: DATE_CODE, markers: [4000, 12000] });
  return { dir, files, log, info };
}

// The chunks of a RIFF file in order: { id, body }.
function chunks(file) {
  const list = [];
  for (let at = 12; at + 8 <= file.length;) {
    const size = file.readUInt32LE(at + 4);
    list.push({ id: file.toString('latin1', at, at + 4), body: file.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return list;
}

// What an output's cue chunk and adtl list say: [id, position] per point, [kind, id, text] per
// entry (an ltxt's sample length before its text).
function markersOf(file) {
  const list = chunks(file);
  const cue = list.find((c) => c.id === 'cue ').body;
  const points = Array.from({ length: cue.readUInt32LE(0) }, (_, i) =>
    [cue.readUInt32LE(4 + 24 * i), cue.readUInt32LE(4 + 24 * i + 20)]);
  const adtl = list.find((c) => c.id === 'LIST' && c.body.toString('latin1', 0, 4) === 'adtl').body;
  const entries = chunks(Buffer.concat([Buffer.alloc(8), adtl])).map(({ id, body }) => (id === 'ltxt'
    ? [id, body.readUInt32LE(0), body.readUInt32LE(4), body.toString('latin1', 20)]
    : [id, body.readUInt32LE(0), body.toString('latin1', 4)]));
  return { ids: list.map((c) => c.id), points, entries };
}

test('the first file\'s markers move to the cut beside the log\'s, its INFO text is copied, the rest is named',
  async (t) => {
    const rec = makeRecording(t);
    const out = path.join(rec.dir, 'out');
    fs.mkdirSync(out);
    const result = await splitRecording({ files: rec.files, log: rec.log, outDir: out, from: 0.5, to: 1.5 });
    assert.deepStrictEqual(result.dropped, ['minf', 'elm1']);
    assert.strictEqual(result.files.length, 2);
    for (const { path: output } of result.files) {
      const bytes = fs.readFileSync(output);
      const { ids, points, entries } = markersOf(bytes);
      assert.deepStrictEqual(ids.slice(ids.indexOf('data')), ['data', 'cue ', 'LIST', 'LIST'], output);
      // The log's marker at 4000 is the cut's first frame; 5's region began before it.
      assert.deepStrictEqual(points, [[1, 0], [5, 0], [2, 2000], [3, 3000]]);
      assert.deepStrictEqual(entries, [
        ['labl', 1, 'Marker 1\0'], ['labl', 3, 'Chorus\0'], ['labl', 2, 'Verse\0'], ['labl', 5, 'Region\0'],
        ['note', 2, 'check level\0'], ['ltxt', 5, 1000, 'fade\0'],
      ]);
      const info = chunks(bytes).find((c) => c.id === 'LIST' && c.body.toString('latin1', 0, 4) === 'INFO');
      assert.ok(info.body.equals(rec.info.subarray(8)), 'the INFO list as the recording holds it');
    }
    const first = result.files[0].path;
    if (toolPresent('ffprobe', '-version')) {
      const r = spawnSync('ffprobe', ['-v', 'error', '-show_chapters', '-show_format', '-of', 'json', first],
        { encoding: 'utf8' });
      assert.strictEqual(r.status, 0, r.stderr);
      const probe = JSON.parse(r.stdout);
      assert.deepStrictEqual(probe.chapters.map((c) => [c.id, c.start, c.tags.title]),
        [[1, 0, 'Marker 1'], [5, 0, 'Region'], [2, 2000, 'Verse'], [3, 3000, 'Chorus']]);
      const { title, artist, comment } = probe.format.tags;
      assert.deepStrictEqual({ title, artist, comment }, { title: 'Scene 4', artist: 'Unit B', comment: 'wind, odd' });
    }
    if (toolPresent('sndfile-info', '--version')) {
      const r = spawnSync('sndfile-info', [first], { encoding: 'utf8' });
      assert.strictEqual(r.status, 0, r.stderr);
      const cues = [...r.stdout.matchAll(/Cue ID : +(\d+) +Pos : +(\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
      assert.deepStrictEqual(cues, [[1, 0], [5, 0], [2, 2000], [3, 3000]]);
      assert.match(r.stdout, /INAM : Scene 4/);
    }

    // Each cut gets its own: the second second holds the log's 12000 and the first file's 13000.
    const cutDir = path.join(rec.dir, 'cuts');
    fs.mkdirSync(cutDir);
    const cuts = await splitRecording({ files: rec.files, log: rec.log, outDir: cutDir, select: [1],
      cuts: [{ from: 0, to: 1 }, { from: 1, to: 2 }] });
    assert.deepStrictEqual(cuts.files.map((f) => markersOf(fs.readFileSync(f.path)).points), [
      [[4, 1000], [5, 3000], [1, 4000], [2, 6000], [3, 7000]],
      [[1, 4000], [6, 5000]],
    ]);

    // The raw function writes the log's markers alone, and no INFO.
    const raw = path.join(rec.dir, 'raw');
    fs.mkdirSync(raw);
    extractT7X(RATE, 2, 1, JSON.stringify(rec.files), JSON.stringify([raw + path.sep]), 0, '[0,1]', '[1,0]',
      rec.log);
    const rawMarkers = markersOf(fs.readFileSync(path.join(raw, `${STEM}_ch1.WAV`)));
    assert.deepStrictEqual(rawMarkers.ids.slice(rawMarkers.ids.indexOf('data')), ['data', 'cue ', 'LIST']);
    assert.deepStrictEqual([rawMarkers.points, rawMarkers.entries], [[[1, 4000]], [['labl', 1, 'Marker 1\0']]]);
  });

test('the command names the chunks no output carries in one line; none, no line', async (t) => {
  const rec = makeRecording(t);
  const out = path.join(rec.dir, 'out');
  const r = spawnSync(process.execPath, [bin, 'recording', ...rec.files, '--log', rec.log, '-o', out, '-s', '1'],
    { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  const lines = r.stdout.split('\n').filter((line) => line.startsWith('Not copied'));
  assert.deepStrictEqual(lines,
    ['Not copied from the recording: minf, elm1 (chunks of a kind whose meaning for a single channel is unknown)']);

  const plain = path.join(rec.dir, 'PLAIN.WAV');
  writeRecording([plain], { channels: 1, bitsPerSample: 16, sampleRate: RATE, framesPerFile: 10, sample: () => 0,
    beforeData: [chunk('JUNK', Buffer.alloc(4)), chunk('axml', Buffer.from('<x/>'))] });
  const quiet = spawnSync(process.execPath, [bin, 'recording', plain, '-o', path.join(rec.dir, 'plain')],
    { encoding: 'utf8' });
  assert.strictEqual(quiet.status, 0, quiet.stderr);
  assert.doesNotMatch(quiet.stdout, /Not copied/);
});
