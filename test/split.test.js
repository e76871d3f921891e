'use strict';
// The Promise API: option validation, output against the raw functions, progress, cancellation,
// failures, odd paths and concurrent splits.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { splitSession, splitRecording } = require('..');
const { kinds, tempDir, snapshot, sample, RATE, CHANNELS } = require('./helpers/split-fixtures');
const { expectedSamples } = require('./helpers/session');
const { windows, unlisted } = require('./helpers/platform');

const split = { session: splitSession, recording: splitRecording };
// Where a recording output's bext body starts: behind RIFF/WAVE, the 18-byte fmt and bext's header.
const BEXT_BODY = 12 + 26 + 8;

test('options are refused in their own terms, before any file is touched', async (t) => {
  const dir = tempDir(t);
  const input = kinds.session.make(dir);
  const base = { files: input.files, outDir: dir, sampleRate: RATE, channels: CHANNELS, to: 1 };
  const before = snapshot(dir);
  const rows = [
    // [kind, options or patch, error class, message]
    ['session', null, TypeError, 'options: expected an object, got null'],
    ['session', { files: undefined }, TypeError, 'files: expected an array of paths, got undefined'],
    ['session', { files: [] }, RangeError, 'files: expected at least one path'],
    ['session', { files: [3] }, TypeError, 'files[0]: expected a path string, got 3'],
    ['session', { files: new Array(257).fill('a') }, RangeError, 'files: at most 256 files, got 257'],
    ['session', { files: ['a', 'b\0c'] }, RangeError, 'files[1]: a path must not contain a NUL character'],
    ['session', { outDir: 5 }, TypeError, 'outDir: expected a path string, got 5'],
    ['session', { outDir: '' }, RangeError, 'outDir: expected a path, got an empty string'],
    ['session', { sampleRate: '48000' }, TypeError, 'sampleRate: expected an integer, got "48000"'],
    ['session', { sampleRate: 0 }, RangeError, 'sampleRate: expected an integer from 1 to 2147483647, got 0'],
    ['session', { sampleRate: 44100.5 }, RangeError, 'sampleRate: expected an integer from 1 to 2147483647, got 44100.5'],
    ['session', { sampleRate: 1431655766 }, RangeError, 'sampleRate: 1431655766 Hz is too high: the WAV header cannot ' +
      'hold its byte rate (1431655766 x 3 bytes a second passes 32 bits; 24-bit outputs take at most 1431655765 Hz)'],
    ['session', { channels: 33 }, RangeError, 'channels: expected an integer from 1 to 32, got 33'],
    ['session', { channels: undefined }, TypeError, 'channels: expected an integer, got undefined'],
    ['session', { channels: 32, select: [1, 33] }, RangeError, 'select: channel 33 is outside 1..32'],
    ['session', { select: [0] }, RangeError, 'select: channel 0 is outside 1..4'],
    ['session', { select: [1.5] }, RangeError, 'select: channel 1.5 is outside 1..4'],
    ['session', { select: '1,2' }, TypeError, 'select: expected an array of channel numbers, got "1,2"'],
    ['session', { select: ['1'] }, TypeError, 'select: expected channel numbers, got "1"'],
    ['session', { select: [] }, RangeError, 'select: expected at least one channel'],
    ['session', { from: -1 }, RangeError, 'from: expected a number of seconds from 0 on, got -1'],
    ['session', { from: NaN }, RangeError, 'from: expected a number of seconds from 0 on, got NaN'],
    ['recording', { from: '0' }, TypeError, 'from: expected a number of seconds, got "0"'],
    ['recording', { from: 2, to: 2 }, RangeError, 'to: expected a time after from (2), got 2'],
    ['session', { to: Infinity }, RangeError, 'to: expected a number of seconds from 0 on, got Infinity'],
    ['session', { to: 1e300 }, RangeError, 'to: 1e+300 seconds is too far'],
    ['session', { threads: 0 }, RangeError, 'threads: expected an integer from 1 to 64, got 0'],
    ['recording', { threads: 65 }, RangeError, 'threads: expected an integer from 1 to 64, got 65'],
    ['session', { log: 'REC.LOG' }, TypeError, 'log: only a recording takes a log file'],
    ['recording', { log: 5 }, TypeError, 'log: expected a path string, got 5'],
    ['session', { onProgress: 'yes' }, TypeError, 'onProgress: expected a function, got "yes"'],
    ['recording', { signal: {} }, TypeError, 'signal: expected an AbortSignal, got object'],
    ['session', { durable: 'yes' }, TypeError, 'durable: expected true or false, got "yes"'],
    ['recording', { overwrite: 1 }, TypeError, 'overwrite: expected true or false, got 1'],
  ];
  for (const [kind, patch, type, message] of rows) {
    const options = patch === null ? null : { ...base, ...patch };
    await assert.rejects(split[kind](options), (err) => {
      assert.ok(err instanceof type, `${message}: got ${err}`);
      assert.strictEqual(err.message, message);
      return true;
    });
  }
  assert.deepStrictEqual(snapshot(dir), before);
});

for (const kind of ['session', 'recording']) {
  test(`${kind}: the same cut is byte-identical to the raw function's, and the result describes it`, async (t) => {
    const dir = tempDir(t);
    const input = kinds[kind].make(dir);
    const rawDir = path.join(dir, 'raw');
    const apiDir = path.join(dir, 'api');
    fs.mkdirSync(rawDir);
    fs.mkdirSync(apiDir);
    const cut = { from: 1, to: 3, select: [1, 3], threads: 2 };
    kinds[kind].raw(input, rawDir, cut);
    const result = await split[kind]({ ...input, outDir: apiDir, ...cut });

    const raw = snapshot(rawDir);
    const api = snapshot(apiDir);
    assert.deepStrictEqual(Object.keys(api), [kinds[kind].outputName(1), kinds[kind].outputName(3)]);
    assert.deepStrictEqual(Object.keys(raw), Object.keys(api));
    // A recording's outputs each carry their own iXML (it names the output), and the raw
    // function's Linux variant stamps bext's Originator and OriginatorReference where the Promise
    // API keeps the recording's (zeros here) on every platform; the rest is the raw function's,
    // byte for byte.
    const apart = (file) => {
      const at = kind === 'recording' ? file.indexOf('iXML') : -1;
      if (at < 0) return [file, null];
      const end = at + 8 + file.readUInt32LE(at + 4);
      return [Buffer.concat([file.subarray(8, at), file.subarray(end + (end & 1))]), file.subarray(at + 8, end).toString()];
    };
    Object.keys(raw).forEach((name, i) => {
      const stamped = Buffer.from(raw[name]);
      if (kind === 'recording') stamped.fill(0, BEXT_BODY + 256, BEXT_BODY + 320);
      const [[rawRest, rawIxml], [apiRest, apiIxml]] = [apart(stamped), apart(api[name])];
      assert.ok(rawRest.equals(apiRest), name);
      if (rawIxml !== null) {
        assert.strictEqual(apiIxml, rawIxml.replace('</BWFXML>', `<HISTORY><ORIGINAL_FILENAME>${name}</ORIGINAL_FILENAME>` +
          `<CURRENT_FILENAME>${name}</CURRENT_FILENAME><PARENT_FILENAME>${path.basename(input.files[0])}</PARENT_FILENAME>` +
          `</HISTORY><FILE_SET><TOTAL_FILES>2</TOTAL_FILES><FILE_SET_INDEX>${i + 1}</FILE_SET_INDEX></FILE_SET></BWFXML>`));
      }
    });

    assert.strictEqual(result.frames, 2 * RATE);
    assert.strictEqual(result.seconds, 2);
    // Levels and hashes have tests of their own.
    assert.deepStrictEqual(result.files.map(({ peakDb, rmsDb, silent, xxh64, ...file }) => file), [1, 3].map((channel) => {
      const name = kinds[kind].outputName(channel);
      return { channel, path: path.join(apiDir, name), frames: 2 * RATE, bytes: api[name].length, track: null };
    }));
    if (kind === 'recording') assert.strictEqual(result.ixml, 'rewritten');
    assert.deepStrictEqual(result.skipped, []);
  });
}

test('fractions of a second cut at the nearest frame', async (t) => {
  const dir = tempDir(t);
  const input = kinds.session.make(dir);
  // 0.12345 s and 1.23456 s at 8 kHz: frames 987.6 and 9876.48 round to 988 and 9876.
  const result = await splitSession({ ...input, outDir: dir, from: 0.12345, to: 1.23456, select: [2] });
  assert.strictEqual(result.frames, 9876 - 988);
  const wav = fs.readFileSync(path.join(dir, 'Channel-2.WAV'));
  assert.ok(wav.subarray(44).equals(expectedSamples({ channel: 1, start: 988, end: 9876, frames: 3 * RATE, sample })));
  assert.strictEqual(wav.readUInt32LE(40), (9876 - 988) * 3);
});

for (const kind of ['session', 'recording']) {
  test(`${kind}: progress moves forward, ends at framesTotal before the Promise settles, ~10 a second`, async (t) => {
    const dir = tempDir(t);
    const input = kinds[kind].makeLong(dir);
    const reports = [];
    const started = Date.now();
    const result = await split[kind]({ ...input, outDir: dir, onProgress: (p) => reports.push({ ...p }) });
    const elapsed = Date.now() - started;

    assert.ok(reports.length >= 2, `${reports.length} reports`);
    const total = input.to * input.sampleRate;
    for (let i = 0; i < reports.length; i++) {
      const p = reports[i];
      assert.deepStrictEqual(Object.keys(p).sort(), ['bytesWritten', 'framesDone', 'framesTotal']);
      assert.strictEqual(p.framesTotal, total);
      assert.ok(p.framesDone <= total);
      if (i > 0) {
        assert.ok(p.framesDone >= reports[i - 1].framesDone, `report ${i} went back`);
        assert.ok(p.bytesWritten >= reports[i - 1].bytesWritten, `report ${i} went back`);
      }
    }
    const last = reports[reports.length - 1];
    assert.strictEqual(last.framesDone, total);
    assert.strictEqual(last.bytesWritten, result.files[0].bytes);
    // At most one report per 100 ms, plus the first and the last.
    assert.ok(reports.length <= Math.ceil(elapsed / 100) + 2, `${reports.length} reports in ${elapsed} ms`);
  });
}

test('the JavaScript thread stays free during a split: a timer keeps firing', async (t) => {
  const dir = tempDir(t);
  const input = kinds.session.makeLong(dir);
  let ticks = 0;
  const timer = setInterval(() => { ticks++; }, 5);
  try {
    await splitSession({ ...input, outDir: dir });
  } finally {
    clearInterval(timer);
  }
  // A blocked thread would not have run the timer at all before the split ended.
  assert.ok(ticks >= 3, `${ticks} ticks`);
});

// How a split is stopped: [what, options(controller) -> extra options, after start(controller)].
const stops = [
  ['a signal aborted before the call', (ac) => { ac.abort(); return { signal: ac.signal }; }],
  ['abort right after the call', (ac) => ({ signal: ac.signal }), (ac) => ac.abort()],
  ['abort at the first progress report', (ac) => ({ signal: ac.signal, onProgress: () => ac.abort() })],
  ['a reason of its own', (ac) => ({ signal: ac.signal, onProgress: () => ac.abort(new Error('stop here')) })],
  ['onProgress throwing', (ac) => ({ onProgress: () => { throw ac.thrown; } })],
  ['an async onProgress that rejects', (ac) => ({ onProgress: async () => { throw ac.thrown; } })],
  ['onProgress throwing on the end report', (ac) => ({
    onProgress: (p) => { if (p.framesDone === p.framesTotal) throw ac.thrown; },
  })],
];

for (const kind of ['session', 'recording']) {
  test(`${kind}: a stopped split rejects with the reason and leaves no output; older files survive`, async (t) => {
    const input = kinds[kind].makeLong(tempDir(t));
    const dir = tempDir(t);
    const old = path.join(dir, kinds[kind].longName);
    fs.writeFileSync(old, 'an earlier output');
    const before = snapshot(dir);
    for (const [what, options, afterStart] of stops) {
      const ac = new AbortController();
      ac.thrown = new Error('progress failed');
      const promise = split[kind]({ ...input, outDir: dir, overwrite: true, ...options(ac) });
      if (afterStart) afterStart(ac);
      await assert.rejects(promise, (err) => {
        assert.strictEqual(err, ac.signal.aborted ? ac.signal.reason : ac.thrown, what);
        return true;
      });
      assert.deepStrictEqual(snapshot(dir), before, what);
    }
  });
}

for (const kind of ['session', 'recording']) {
  test(`${kind}: a split done before its first report is handled still rejects unpublished when onProgress throws`,
    async (t) => {
      const dir = tempDir(t);
      const input = kinds[kind].make(dir);
      fs.writeFileSync(path.join(dir, kinds[kind].outputName(1)), 'an earlier output');
      const before = snapshot(dir);
      const thrown = new Error('progress failed');
      await assert.rejects(split[kind]({ ...input, outDir: dir, to: 1, select: [1], overwrite: true,
        onProgress: () => { throw thrown; } }), (err) => err === thrown);
      assert.deepStrictEqual(snapshot(dir), before);
    });
}

test('a signal that fires after the split is harmless, and its listener is gone', async (t) => {
  const dir = tempDir(t);
  const input = kinds.session.make(dir);
  const ac = new AbortController();
  let added = 0;
  let removed = 0;
  const signal = ac.signal;
  const add = signal.addEventListener.bind(signal);
  const remove = signal.removeEventListener.bind(signal);
  signal.addEventListener = (...args) => { added++; add(...args); };
  signal.removeEventListener = (...args) => { removed++; remove(...args); };
  const result = await splitSession({ ...input, outDir: dir, to: 1, signal });
  ac.abort();
  assert.strictEqual(added, 1);
  assert.strictEqual(removed, 1);
  assert.ok(fs.existsSync(result.files[0].path));
});

for (const kind of ['session', 'recording']) {
  test(`${kind}: failures reject with the raw function's message, code and path`, async (t) => {
    const dir = tempDir(t);
    const input = kinds[kind].make(dir);
    const missing = path.join(dir, 'missing.bin');
    const rows = [
      // [what, input patch, cut patch, outDir, code]
      ['an input file that is missing', { files: [...input.files, missing] }, {}, dir, 'ENOENT'],
      ['an input that is a directory', { files: [dir] }, {}, dir, 'EISDIR'],
    ];
    for (const [what, inputPatch, cutPatch, outDir, code] of rows) {
      const bad = { ...input, ...inputPatch };
      const cut = { from: 0, to: 1, select: [1], threads: 1, ...cutPatch };
      let rawError;
      try {
        kinds[kind].raw(bad, outDir, cut);
      } catch (err) {
        rawError = err;
      }
      assert.ok(rawError, `${what}: the raw call did not fail`);
      await assert.rejects(split[kind]({ ...bad, outDir, ...cut }), (err) => {
        assert.ok(err instanceof Error, what);
        assert.strictEqual(err.message, unlisted(rawError.message), what);
        assert.strictEqual(err.code, rawError.code, what);
        assert.strictEqual(err.path, unlisted(rawError.path), what);
        if (code) assert.strictEqual(err.code, code, what);
        return true;
      });
    }
  });
}

test('a log that is named but missing is refused rather than splitting without its markers', async (t) => {
  const dir = tempDir(t);
  const input = kinds.recording.make(dir);
  const before = snapshot(dir);
  for (const log of [path.join(dir, 'GONE.LOG'), path.join(input.log, 'below-a-file')]) {
    await assert.rejects(splitRecording({ ...input, log, outDir: dir, to: 1 }), (err) => {
      assert.ok(err.message.startsWith(`Unable to open log file ${log}: `), err.message);
      assert.ok(['ENOENT', 'ENOTDIR'].includes(err.code), err.code);
      assert.strictEqual(err.path, log);
      return true;
    });
  }
  assert.deepStrictEqual(snapshot(dir), before);
});

test('paths with commas, quotes, backslashes and non-ASCII work on both splits', async (t) => {
  const root = tempDir(t);
  const plain = path.join(root, 'plain');
  // Windows takes neither '"' nor '\\' in a name.
  const odd = path.join(root, windows ? 'take 1, best – it\'s [ok] Ü日本' : 'take 1, "best" \\ it\'s [ok] – Ü日本');
  for (const dir of [plain, odd]) {
    fs.mkdirSync(dir);
    for (const kind of ['session', 'recording']) {
      const input = kinds[kind].make(dir);
      const result = await split[kind]({ ...input, outDir: dir, from: 0, to: 2, select: [2, 4] });
      assert.deepStrictEqual(result.files.map((f) => f.path),
        [2, 4].map((channel) => path.join(dir, kinds[kind].outputName(channel))));
    }
  }
  const a = snapshot(plain);
  const b = snapshot(odd);
  assert.deepStrictEqual(Object.keys(b), Object.keys(a));
  for (const name of Object.keys(a)) assert.ok(a[name].equals(b[name]), name);
});

test('two splits run at once and each gives what it gives alone', async (t) => {
  const dir = tempDir(t);
  const inputs = { session: kinds.session.make(dir), recording: kinds.recording.make(dir) };
  const outDir = (name) => {
    const p = path.join(dir, name);
    fs.mkdirSync(p);
    return p;
  };
  const cut = { from: 0.5, to: 2.5, threads: 2 };
  const together = [outDir('s1'), outDir('s2'), outDir('r1')];
  await Promise.all([
    splitSession({ ...inputs.session, outDir: together[0], ...cut }),
    splitSession({ ...inputs.session, outDir: together[1], ...cut, select: [4, 2] }),
    splitRecording({ ...inputs.recording, outDir: together[2], ...cut }),
  ]);
  const alone = [outDir('s1-alone'), outDir('s2-alone'), outDir('r1-alone')];
  await splitSession({ ...inputs.session, outDir: alone[0], ...cut });
  await splitSession({ ...inputs.session, outDir: alone[1], ...cut, select: [2, 4] });
  await splitRecording({ ...inputs.recording, outDir: alone[2], ...cut });
  for (let i = 0; i < 3; i++) {
    const a = snapshot(together[i]);
    const b = snapshot(alone[i]);
    assert.deepStrictEqual(Object.keys(a), Object.keys(b));
    assert.ok(Object.keys(a).length >= 2);
    for (const name of Object.keys(a)) assert.ok(a[name].equals(b[name]), name);
  }
});
