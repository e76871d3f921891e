'use strict';
// Markers as regions, and recordings split into several cuts in one call.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { splitRecording } = require('..');
const { writeRecording, writeLog, bextBody } = require('./helpers/recording');
const { tempDir, snapshot } = require('./helpers/split-fixtures');
const { ixmlDocument } = require('./helpers/ixml');

const RATE = 8000;
const CHANNELS = 3;
const FRAMES = 6 * RATE;                        // two files of 3 s
const MARKERS = [30000, 8000, 40000, 18000];    // as the log holds them: out of order
const SORTED = [...MARKERS].sort((a, b) => a - b);
const TIME_REFERENCE = 1000000n;
const STEM = 't7x_2023-05-01_12-30-00';
const sample = (c, f) => ((c << 20) | (f & 0xFFFFF)) - 0x800000;

// A 3-channel 24-bit recording in two files with bext (TimeReference set), iXML (track names, the
// same start) and a log of four markers.
function makeRecording(t) {
  const dir = tempDir(t, 'cuts');
  const files = [path.join(dir, 'REC1.WAV'), path.join(dir, 'REC2.WAV')];
  writeRecording(files, {
    channels: CHANNELS, bitsPerSample: 24, sampleRate: RATE, framesPerFile: FRAMES / 2, sample,
    bext: bextBody({ description: 'live set', timeReference: TIME_REFERENCE }),
    ixml: Buffer.from(ixmlDocument({ tracks: [{ channel: 1, name: 'Vox' }, { channel: 2, name: 'Gtr' },
      { channel: 3, name: 'Bass' }], timestamp: TIME_REFERENCE, timeReference: TIME_REFERENCE })),
  });
  const log = path.join(dir, 'REC.LOG');
  writeLog(log, { dateCode: 0x56A163C0, markers: MARKERS });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  return { dir, files, log, out };
}

// The chunks of a RIFF file, in order: { id, at (header offset), size, body }.
function chunks(file) {
  const list = [];
  for (let at = 12; at + 8 <= file.length;) {
    const size = file.readUInt32LE(at + 4);
    list.push({ id: file.toString('latin1', at, at + 4), at, size, body: file.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return list;
}

function toolPresent(tool) {
  const r = spawnSync(tool, ['-version'], { encoding: 'utf8' });
  return !r.error && r.status === 0;
}

test('regions: one ltxt per marker to the next and the last to the end; nothing else changes', async (t) => {
  const rec = makeRecording(t);
  const dirs = { none: 'none', off: 'off', on: 'on' };
  for (const name of Object.values(dirs)) fs.mkdirSync(path.join(rec.out, name));
  const base = { files: rec.files, log: rec.log, select: [1, 3] };
  await splitRecording({ ...base, outDir: path.join(rec.out, 'none') });
  await splitRecording({ ...base, outDir: path.join(rec.out, 'off'), regions: false });
  await splitRecording({ ...base, outDir: path.join(rec.out, 'on'), regions: true });
  const none = snapshot(path.join(rec.out, 'none'));
  const off = snapshot(path.join(rec.out, 'off'));
  const on = snapshot(path.join(rec.out, 'on'));
  assert.deepStrictEqual(Object.keys(on), [`${STEM}_ch1.WAV`, `${STEM}_ch3.WAV`]);

  // The regions' bytes: id, length to the next marker (the last: to the end), "rgn ", four zero
  // 16-bit fields.
  const lengths = SORTED.map((p, i) => (SORTED[i + 1] ?? FRAMES) - p);
  const expected = Buffer.concat(lengths.map((length, i) => {
    const ltxt = Buffer.alloc(28);
    ltxt.write('ltxt', 0, 'latin1');
    ltxt.writeUInt32LE(20, 4);
    ltxt.writeUInt32LE(i + 1, 8);
    ltxt.writeUInt32LE(length, 12);
    ltxt.write('rgn ', 16, 'latin1');
    return ltxt;
  }));
  for (const name of Object.keys(on)) {
    assert.ok(off[name].equals(none[name]), `${name}: regions: false is byte for byte the default`);
    const withRegions = on[name];
    const plain = none[name];
    assert.ok(withRegions.subarray(plain.length).equals(expected), name);
    const list = chunks(withRegions);
    assert.deepStrictEqual(list.map((c) => c.id), ['fmt ', 'bext', 'iXML', 'data', 'cue ', 'LIST']);
    const adtl = list[5];
    assert.strictEqual(adtl.at + 8 + adtl.size, withRegions.length, 'the adtl list holds the regions');
    // Taking them out again, with the RIFF and LIST sizes, gives the file without regions.
    const back = Buffer.from(withRegions.subarray(0, plain.length));
    back.writeUInt32LE(back.readUInt32LE(4) - expected.length, 4);
    back.writeUInt32LE(adtl.size - expected.length, adtl.at + 4);
    assert.ok(back.equals(plain), name);
  }
});

test('regions: ffprobe reads the same streams, format and markers with or without them',
  { skip: !toolPresent('ffprobe') && 'ffprobe is not installed' }, async (t) => {
    const rec = makeRecording(t);
    const probe = (file) => {
      const r = spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-show_chapters', '-show_format', '-of', 'json',
        file], { encoding: 'utf8' });
      assert.strictEqual(r.status, 0, r.stderr);
      const info = JSON.parse(r.stdout);
      delete info.format.filename;
      delete info.format.size;
      delete info.format.bit_rate;
      return info;
    };
    for (const regions of [false, true]) {
      const outDir = path.join(rec.out, String(regions));
      fs.mkdirSync(outDir);
      await splitRecording({ files: rec.files, log: rec.log, select: [2], outDir, regions });
    }
    const name = `${STEM}_ch2.WAV`;
    const plain = probe(path.join(rec.out, 'false', name));
    assert.deepStrictEqual(probe(path.join(rec.out, 'true', name)), plain);
    assert.deepStrictEqual(plain.chapters.map((c) => Math.round(Number(c.start_time) * RATE)), SORTED);
  });


test('cuts are refused in their own terms, naming the cut and the field', () => {
  const { splitOptions } = require('../lib/validate');
  const base = { files: ['REC1.WAV'], outDir: '/out', log: 'REC.LOG' };
  const rows = [
    // [kind, patch, error class, message]
    ['recording', { cuts: 'songs' }, TypeError, "cuts: expected an array of { from, to, name } or 'markers', got \"songs\""],
    ['recording', { cuts: [] }, RangeError, 'cuts: expected at least one cut'],
    ['recording', { cuts: new Array(257).fill({}) }, RangeError, 'cuts: at most 256 cuts, got 257'],
    ['recording', { cuts: [{}], from: 1 }, TypeError, 'cuts: give either cuts or from, not both'],
    ['recording', { cuts: 'markers', to: 1 }, TypeError, 'cuts: give either cuts or to, not both'],
    ['recording', { cuts: [{ to: 2 }, 5] }, TypeError, 'cuts[1]: expected an object { from, to, name }, got 5'],
    ['recording', { cuts: [{ from: -1 }] }, RangeError, 'cuts[0].from: expected a number of seconds from 0 on, got -1'],
    ['recording', { cuts: [{ from: 3, to: 2 }] }, RangeError, 'cuts[0].to: expected a time after from (3), got 2'],
    ['recording', { cuts: [{ name: 7 }] }, TypeError, 'cuts[0].name: expected a string, got 7'],
    ['recording', { cuts: [{ name: 'a/b' }] }, RangeError,
      'cuts[0].name: expected a folder name (no /, \\ or NUL, not . or ..), got "a/b"'],
    ['recording', { cuts: [{ name: '..' }] }, RangeError,
      'cuts[0].name: expected a folder name (no /, \\ or NUL, not . or ..), got ".."'],
    ['recording', { cuts: [{ name: '.songs' }] }, RangeError,
      'cuts[0].name: ".songs" begins with \'.\', which makes a hidden folder'],
    ['recording', { cuts: [{}, { name: '01' }] }, RangeError, 'cuts[1].name: "01" names an earlier cut too'],
    ['recording', { cuts: [{ name: '02' }, {}] }, RangeError,
      'cuts[1].name: "02", its default name (the cut\'s number), names an earlier cut too'],
    ['session', { cuts: 'markers', log: undefined, sampleRate: 8000, channels: 2 }, TypeError,
      'cuts: only a recording has markers to cut at'],
    ['recording', { cuts: 'markers', log: undefined }, TypeError, "cuts: cutting at the markers needs the recording's log"],
    ['recording', { cuts: 'markers', minCutLength: -2 }, RangeError,
      'minCutLength: expected a number of seconds from 0 on, got -2'],
    ['recording', { minCutLength: 2 }, TypeError, "minCutLength: only with cuts: 'markers'"],
    ['recording', { regions: 'yes' }, TypeError, 'regions: expected true or false, got "yes"'],
    ['session', { regions: true, log: undefined, sampleRate: 8000, channels: 2 }, TypeError,
      'regions: only a recording has markers'],
  ];
  for (const [kind, patch, type, message] of rows) {
    assert.throws(() => splitOptions({ ...base, ...patch }, kind), (err) => {
      assert.ok(err instanceof type, `${message}: got ${err}`);
      assert.strictEqual(err.message, message);
      return true;
    });
  }
});

test('cuts at the markers: start to the first, marker to marker, the last to the end; short ones left out', () => {
  const { markerCuts } = require('../lib/cuts');
  const rows = [
    // [markers, frames, minFrames, [[start, end], ...]]
    [[], 100, 1, [[0, 100]]],
    [[10, 40], 100, 1, [[0, 10], [10, 40], [40, 100]]],
    [[0, 40, 40, 100, 250], 100, 1, [[0, 40], [40, 100]]],   // at 0, twice, at and past the end
    [[5, 40, 95], 100, 10, [[5, 40], [40, 95]]],              // 0..5 and 95..100 too short
    [[5, 40, 95], 100, 100, []],
  ];
  for (const [markers, frames, minFrames, expected] of rows) {
    const cuts = markerCuts(markers, frames, minFrames);
    assert.deepStrictEqual(cuts.map((c) => [c.startFrame, c.endFrame]), expected, JSON.stringify(markers));
    assert.deepStrictEqual(cuts.map((c) => c.name), expected.map((_, i) => String(i + 1).padStart(2, '0')));
  }
  const many = markerCuts(Array.from({ length: 120 }, (_, i) => (i + 1) * 10), 2000, 1);
  assert.deepStrictEqual([many[0].name, many[99].name, many[120].name], ['001', '100', '121']);
});

test('cut planning: each cut in frames and seconds, cut at the end, refusals name the cut', () => {
  const { splitOptions } = require('../lib/validate');
  const { planSplit } = require('../lib/plan');
  const input = { sampleRate: RATE, channels: CHANNELS, frames: FRAMES };
  const plan = (options) => planSplit(splitOptions({ files: ['R.WAV'], outDir: '/out', log: 'R.LOG', ...options },
    'recording').request, input, SORTED);

  const manual = plan({ cuts: [{ from: 1, to: 2.5, name: 'intro' }, { from: 2 }, { from: 5.5, to: 9 }] });
  assert.deepStrictEqual(manual.cuts, [
    { name: 'intro', from: 1, to: 2.5, startFrame: 8000, endFrame: 20000, cut: false },
    { name: '02', from: 2, to: 6, startFrame: 16000, endFrame: FRAMES, cut: false },
    { name: '03', from: 5.5, to: 6, startFrame: 44000, endFrame: FRAMES, cut: true },
  ]);
  assert.deepStrictEqual(manual.native.cuts.map((c) => [c.name, c.startFrame, c.endFrame]),
    [['intro', 8000, 20000], ['02', 16000, FRAMES], ['03', 44000, FRAMES]]);
  assert.deepStrictEqual([manual.native.startFrame, manual.native.endFrame], [8000, FRAMES]);

  const atMarkers = plan({ cuts: 'markers' });
  assert.deepStrictEqual(atMarkers.cuts.map((c) => [c.name, c.startFrame, c.endFrame]),
    [['01', 0, 8000], ['02', 8000, 18000], ['03', 18000, 30000], ['04', 30000, 40000], ['05', 40000, FRAMES]]);
  // The first and the last second are shorter than a minimum of 1.2 s; the rest are renumbered.
  assert.deepStrictEqual(plan({ cuts: 'markers', minCutLength: 1.2 }).cuts.map((c) => [c.name, c.startFrame]),
    [['01', 8000], ['02', 18000], ['03', 30000]]);

  assert.throws(() => plan({ cuts: [{ to: 1 }, { from: 7 }] }),
    { name: 'RangeError', message: 'cuts[1].from: 7 s starts at frame 56000, at or past the end of the recording at ' +
      '0:00:06.000 (frame 48000)' });
  assert.throws(() => plan({ cuts: 'markers', minCutLength: 10 }),
    { name: 'RangeError', message: 'minCutLength: every cut at the markers is shorter than 10 s' });
});

test('the log\'s markers are read natively with the files, sorted; a log that is not there is named', async (t) => {
  const addon = require('../lib/addon');
  const rec = makeRecording(t);
  const described = await addon._describeRecording({ files: rec.files, log: rec.log });
  assert.deepStrictEqual(described.logMarkers, SORTED);
  assert.deepStrictEqual(described.probes.map((p) => p.path), rec.files);
  assert.strictEqual(typeof described.logStart.year, 'number');
  const missing = path.join(rec.dir, 'NONE.LOG');
  const unread = await addon._describeRecording({ files: rec.files, log: missing });
  assert.strictEqual(unread.logStart, null);
  const err = unread.logMarkers;
  assert.ok(err instanceof Error && err.code === 'ENOENT' && err.path === missing &&
    /^Unable to open log file .*NONE\.LOG: /.test(err.message), String(err));
  assert.strictEqual('logMarkers' in await addon._describeRecording({ files: rec.files }), false);
  const refusals = [
    [undefined, 'request: expected an object { files, log }'],
    [{ files: 'R.WAV' }, 'files: expected an array of at most 256 paths'],
    [{ files: [5] }, 'files[0]: expected a string'],
    [{ files: [], log: 5 }, 'log: expected a string'],
  ];
  for (const [request, message] of refusals) {
    assert.throws(() => addon._describeRecording(request), { name: 'TypeError', message });
  }
});

// The audio of a WAV file: its data chunk's body.
const audioOf = (file) => chunks(file).find((c) => c.id === 'data').body;
const cuePositions = (file) => {
  const cue = chunks(file).find((c) => c.id === 'cue ');
  return cue ? Array.from({ length: cue.body.readUInt32LE(0) }, (_, i) => cue.body.readUInt32LE(4 + 24 * i + 20)) : [];
};
const timeReference = (file) => chunks(file).find((c) => c.id === 'bext').body.readBigUInt64LE(338);
const ixmlValue = (file, element) =>
  new RegExp(`<${element}>(\\d+)</${element}>`).exec(chunks(file).find((c) => c.id === 'iXML').body.toString())[1];

test('a split at the markers crosses into the addon twice: the description of files and log, then the split', async (t) => {
  const addon = require('../lib/addon');
  const rec = makeRecording(t);
  const calls = [];
  const natives = Object.keys(addon).filter((name) => name.startsWith('_') && typeof addon[name] === 'function');
  const originals = natives.map((name) => [name, addon[name]]);
  for (const [name, fn] of originals) addon[name] = (...args) => (calls.push(name), fn(...args));
  try {
    await splitRecording({ files: rec.files, log: rec.log, outDir: rec.out, cuts: 'markers' });
  } finally {
    for (const [name, fn] of originals) addon[name] = fn;
  }
  assert.deepStrictEqual(calls, ['_describeRecording', '_splitRecording']);
});

test('cuts at the markers: a folder per cut that joins back to the whole recording, with its markers and time', async (t) => {
  const rec = makeRecording(t);
  const wholeDir = path.join(rec.dir, 'whole');
  fs.mkdirSync(wholeDir);
  await splitRecording({ files: rec.files, log: rec.log, outDir: wholeDir });
  const whole = snapshot(wholeDir);

  const reports = [];
  const result = await splitRecording({ files: rec.files, log: rec.log, outDir: rec.out, cuts: 'markers',
    threads: 3, onProgress: (p) => reports.push(p) });
  const bounds = [0, ...SORTED, FRAMES];
  const names = ['01', '02', '03', '04', '05'];
  assert.deepStrictEqual(fs.readdirSync(rec.out).sort(), names);
  assert.deepStrictEqual(result.cuts, names.map((name, i) => ({ name, from: bounds[i] / RATE,
    to: bounds[i + 1] / RATE, startFrame: bounds[i], endFrame: bounds[i + 1], cut: false })));
  assert.strictEqual(result.frames, FRAMES);
  assert.strictEqual(result.recording.frames, FRAMES);

  for (let channel = 1; channel <= CHANNELS; channel++) {
    const name = `${STEM}_ch${channel}.WAV`;
    const parts = names.map((cut) => fs.readFileSync(path.join(rec.out, cut, name)));
    assert.ok(Buffer.concat(parts.map(audioOf)).equals(audioOf(whole[name])), `${name}: the cuts join to the whole`);
    parts.forEach((part, i) => {
      // The markers inside the cut, relative to its start: each song begins at its marker.
      assert.deepStrictEqual(cuePositions(part), i === 0 ? [] : [0], `${names[i]}/${name}`);
      assert.strictEqual(timeReference(part), TIME_REFERENCE + BigInt(bounds[i]), `${names[i]}/${name}`);
      for (const element of ['TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO', 'BWF_TIME_REFERENCE_LOW']) {
        assert.strictEqual(ixmlValue(part, element), String(TIME_REFERENCE + BigInt(bounds[i])), `${names[i]}/${name}`);
      }
      assert.strictEqual(part.readUInt32LE(4), part.length - 8, 'the RIFF size is the file');
    });
  }
  assert.deepStrictEqual(result.files.map((f) => [f.cut, f.channel, f.path, f.frames]),
    names.flatMap((cut, i) => [1, 2, 3].map((channel) =>
      [cut, channel, path.join(rec.out, cut, `${STEM}_ch${channel}.WAV`), bounds[i + 1] - bounds[i]])));
  const last = reports[reports.length - 1];
  assert.deepStrictEqual(last, { framesDone: FRAMES, framesTotal: FRAMES,
    bytesWritten: result.files.reduce((n, f) => n + f.bytes, 0) });
});

test('overlapping and separate cuts by hand: each is the same slice of the whole, in both splits', async (t) => {
  const { kinds } = require('./helpers/split-fixtures');
  const { splitSession } = require('..');
  const split = { session: splitSession, recording: splitRecording };
  // Recording frames 0..48000; session (4 channels, 20480 frames a block) frames 0..24000.
  const cases = {
    recording: [{ from: 1, to: 4, name: 'a' }, { from: 2, to: 5 }, { from: 0.5, to: 1 }, { from: 5.5 }],
    session: [{ from: 2, to: 2.9, name: 'b' }, { from: 0.1, to: 2.6 }, { from: 2.55, to: 2.58 }, { from: 0, to: 0.01 }],
  };
  // Progress counts the frames read: those some cut holds, each once.
  const framesRead = { recording: 4.5 * RATE + 0.5 * RATE, session: 0.01 * RATE + 2.8 * RATE };
  for (const kind of ['recording', 'session']) {
    for (const threads of [1, 4]) {
      const dir = tempDir(t, 'cuts');
      const input = kind === 'recording' ? makeRecording(t) : kinds.session.make(dir);
      const options = { files: input.files, log: input.log, sampleRate: input.sampleRate, channels: input.channels,
        select: [1, 3], threads };
      const wholeDir = path.join(dir, 'whole');
      const outDir = path.join(dir, 'cuts');
      fs.mkdirSync(wholeDir);
      fs.mkdirSync(outDir);
      await split[kind]({ ...options, outDir: wholeDir });
      const whole = snapshot(wholeDir);
      let last;
      const result = await split[kind]({ ...options, outDir, cuts: cases[kind], onProgress: (p) => { last = p; } });
      assert.deepStrictEqual([last.framesDone, last.framesTotal], [framesRead[kind], framesRead[kind]]);
      assert.strictEqual(result.frames, framesRead[kind]);
      assert.strictEqual(result.files.length, 2 * cases[kind].length);
      for (const file of result.files) {
        const cut = result.cuts.find((c) => c.name === file.cut);
        const name = path.basename(file.path);
        const bytes = fs.readFileSync(file.path);
        const sampleBytes = 3;
        const expected = audioOf(whole[name]).subarray(cut.startFrame * sampleBytes, cut.endFrame * sampleBytes);
        assert.ok(audioOf(bytes).equals(expected), `${kind} threads ${threads}: ${file.cut}/${name}`);
        assert.strictEqual(file.frames, cut.endFrame - cut.startFrame);
        assert.strictEqual(file.bytes, bytes.length);
      }
      assert.deepStrictEqual(result.cuts.map((c) => c.name), kind === 'recording' ? ['a', '02', '03', '04'] : ['b', '02', '03', '04']);
    }
  }
});

test('all or nothing: when one cut\'s output cannot be written, no cut is published and older files stay', async (t) => {
  const name = (channel) => `${STEM}_ch${channel}.WAV`;
  const rows = [
    // [what, set the obstacle up in the output folder, the error expected]
    ['a folder where the last output goes: publishing fails after every cut is written', (out) => {
      fs.mkdirSync(path.join(out, '05', name(2)), { recursive: true });
      fs.writeFileSync(path.join(out, '05', name(2), 'inside'), '');
      fs.mkdirSync(path.join(out, '01'));
      fs.writeFileSync(path.join(out, '01', name(2)), 'older');
    }, (out) => ({ path: path.join(out, '05', name(2)), message: /_ch2\.WAV: / })],
    ['a file where the last cut\'s folder goes: refused before anything is written', (out) => {
      fs.mkdirSync(path.join(out, '01'));
      fs.writeFileSync(path.join(out, '01', name(2)), 'older');
      fs.writeFileSync(path.join(out, '05'), 'in the way');
    }, (out) => ({ path: path.join(out, '05'), code: 'EEXIST',
      message: /^Unable to make the output folder .*05: a file of that name is in the way$/ })],
  ];
  for (const [what, setUp, expected] of rows) {
    const rec = makeRecording(t);
    setUp(rec.out);
    const before = snapshot(rec.out);
    const entries = fs.readdirSync(rec.out).sort();
    const entries01 = fs.readdirSync(path.join(rec.out, '01')).sort();
    await assert.rejects(splitRecording({ files: rec.files, log: rec.log, outDir: rec.out, cuts: 'markers', select: [1, 2],
      overwrite: true }),
      (err) => {
        const { path: where, code, message } = expected(rec.out);
        assert.strictEqual(err.path, where, what);
        if (code) assert.strictEqual(err.code, code, what);
        assert.match(err.message, message, what);
        return true;
      });
    // No output of any cut, no temporary file; the folders this call made are gone again.
    assert.deepStrictEqual(fs.readdirSync(rec.out).sort(), entries, what);
    assert.deepStrictEqual(fs.readdirSync(path.join(rec.out, '01')).sort(), entries01, what);
    assert.deepStrictEqual(snapshot(rec.out), before, what);
    assert.strictEqual(fs.readFileSync(path.join(rec.out, '01', name(2)), 'utf8'), 'older', what);
  }
});

test('cut names in the name template: {cut} places the outputs; without it they collide', async (t) => {
  const rec = makeRecording(t);
  const base = { files: rec.files, log: rec.log, outDir: rec.out, select: [1, 3] };
  const result = await splitRecording({ ...base, cuts: [{ to: 1, name: 'intro' }, { from: 1 }], name: 'song-{cut}/{track}' });
  assert.deepStrictEqual(result.files.map((f) => path.relative(rec.out, f.path).split(path.sep).join('/')),
    ['song-intro/Vox.WAV', 'song-intro/Bass.WAV', 'song-02/Vox.WAV', 'song-02/Bass.WAV']);
  assert.deepStrictEqual(result.files.map((f) => [f.cut, f.track]), [['intro', 'Vox'], ['intro', 'Bass'], ['02', 'Vox'], ['02', 'Bass']]);
  await assert.rejects(splitRecording({ ...base, cuts: 'markers', name: '{track}' }), {
    name: 'RangeError',
    message: 'name: channel 1 of cut 01 and channel 1 of cut 02 would both be written to Vox.WAV; ' +
      'add a field that tells them apart, such as {cut}',
  });
  await assert.rejects(splitRecording({ ...base, name: '{cut}/{track}' }),
    { name: 'RangeError', message: "name: '{cut}/{track}' holds {cut}, which only a split into cuts fills in" });
});

test('levels per cut: each output is measured over its own cut, and a cut\'s silent output is left out', async (t) => {
  const dir = tempDir(t, 'cuts');
  const files = [path.join(dir, 'REC1.WAV')];
  // Channel 1 is silent before the first marker; channel 2 is silent after the last one.
  writeRecording(files, { channels: 2, bitsPerSample: 24, sampleRate: RATE, framesPerFile: FRAMES,
    sample: (c, f) => ((c === 0 && f < SORTED[0]) || (c === 1 && f >= SORTED[3]) ? 0 : ((f * 977) % 4000000) - 2000000) });
  const log = path.join(dir, 'REC.LOG');
  writeLog(log, { dateCode: 0x56A163C0, markers: MARKERS });
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const result = await splitRecording({ files, log, outDir: out, cuts: 'markers', skipSilent: true });
  assert.deepStrictEqual(result.skipped.map((s) => [s.cut, s.channel, s.silent]), [['01', 1, true], ['05', 2, true]]);
  assert.deepStrictEqual(result.files.map((f) => `${f.cut}/${f.channel}`), ['01/2', '02/1', '02/2', '03/1', '03/2', '04/1', '04/2', '05/1']);
  for (const file of result.files) assert.ok(file.peakDb > -20 && !file.silent, `${file.cut}/${file.channel}: ${JSON.stringify(file)}`);
  assert.deepStrictEqual(fs.readdirSync(path.join(out, '01')), [`${STEM}_ch2.WAV`]);
  assert.deepStrictEqual(fs.readdirSync(path.join(out, '05')), [`${STEM}_ch1.WAV`]);
});

// Every output holds two files open while the call runs: a split that needs more than the process
// may open is refused before anything is made, one that fits runs, at the same limit.
test('a split needing more open files than the limit allows is refused before anything is made', (t) => {
  if (process.platform === 'win32') {
    t.skip('no limit of open files on Windows');
    return;
  }
  const dir = tempDir(t, 'cuts');
  const files = [path.join(dir, 'REC1.WAV')];
  writeRecording(files, { channels: 32, bitsPerSample: 16, sampleRate: RATE, framesPerFile: RATE, sample: () => 1000 });
  // 32 outputs run at a limit a little over what they hold at most (about 90 files); 128 do not.
  for (const [cuts, limit, refused] of [[1, 200, false], [1, 120, false], [4, 200, true]]) {
    const out = path.join(dir, `out${cuts}-${limit}`);
    fs.mkdirSync(out);
    const script = `
      const cuts = Array.from({ length: ${cuts} }, (_, i) => ({ from: i / ${cuts}, to: (i + 1) / ${cuts} }));
      require(${JSON.stringify(path.join(__dirname, '..'))})
        .splitRecording({ files: ${JSON.stringify(files)}, outDir: ${JSON.stringify(out)}, cuts })
        .then((r) => console.log(JSON.stringify({ files: r.files.length })),
          (e) => console.log(JSON.stringify({ code: e.code, message: e.message })));`;
    // Under an emulator (EXTRACT_EMULATOR) the shell starts node through it.
    const node = [...(process.env.EXTRACT_EMULATOR || '').split(' ').filter(Boolean), process.execPath];
    const r = spawnSync('sh', ['-c', `ulimit -n ${limit} && exec "$@"`, 'sh', ...node, '-e', script], { encoding: 'utf8' });
    const got = JSON.parse(r.stdout || '{}');
    if (!refused) {
      assert.deepStrictEqual(got, { files: 32 }, r.stderr);
      continue;
    }
    assert.strictEqual(got.code, 'EMFILE', r.stderr);
    assert.match(got.message, new RegExp(`^The call has ${32 * cuts} outputs, which need \\d+ files open at once, and ` +
      `this process may have ${limit} open: split fewer cuts or channels per call, or raise the limit of open files ` +
      '\\(ulimit -n\\)$'));
    assert.deepStrictEqual(fs.readdirSync(out), []);
  }
});
