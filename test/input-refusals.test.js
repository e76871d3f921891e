'use strict';
// Inputs that cannot be what they are given as, and options that would do nothing or something
// else: a recording's files of two takes, out of order or given twice, a log that is no log, a WAV
// file as session file, misspelled options. Each is refused before anything is written.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { splitSession, splitRecording, scanSession, scanRecording } = require('..');
const { tempDir, snapshot } = require('./helpers/split-fixtures');
const { writeRecording, writeLog, bextBody } = require('./helpers/recording');
const { fieldDocument } = require('./helpers/ixml');

const RATE = 8000;
const FRAMES = 100;  // per file
const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const run = (args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

// One two-channel file of FRAMES frames; `timeReference` (a bext with it) and `ixml` as given.
function take(dir, name, { timeReference, ixml = null } = {}) {
  const file = path.join(dir, name);
  writeRecording([file], { channels: 2, bitsPerSample: 16, sampleRate: RATE, framesPerFile: FRAMES,
    sample: (c, f) => c * 100 + f, bext: timeReference === undefined ? null : bextBody({ timeReference }), ixml });
  return file;
}

// Take 003 in two files (A, B) whose TimeReferences count on, take 004 (C) later in the day; D
// continues B; E, F, G copy one bext into each file, G another take's; H, I, J one iXML file set
// (I holds H's index, as a copied iXML does), K another family's; L is A under another name (a hard link), and
// roundabout its path the long way; S is cut short, T follows it.
function inputs(dir) {
  const f = {
    A: take(dir, 'A.WAV', { timeReference: 48000 }),
    B: take(dir, 'B.WAV', { timeReference: 48000 + FRAMES }),
    C: take(dir, 'C.WAV', { timeReference: 480000 }),
    D: take(dir, 'D.WAV', { timeReference: 48000 + 2 * FRAMES }),
    E: take(dir, 'E.WAV', { timeReference: 5000 }),
    F: take(dir, 'F.WAV', { timeReference: 5000 }),
    G: take(dir, 'G.WAV', { timeReference: 9999 }),
    H: take(dir, 'H.WAV', { ixml: fieldDocument({ setIndex: 'A' }) }),
    I: take(dir, 'I.WAV', { ixml: fieldDocument({ setIndex: 'A' }) }),
    J: take(dir, 'J.WAV', { ixml: fieldDocument({ setIndex: 'B' }) }),
    K: take(dir, 'K.WAV', { ixml: fieldDocument({ setIndex: 'B', family: 'OTHERTAKE0000000000000000000000' }) }),
    S: take(dir, 'S.WAV', { timeReference: 0 }),
    T: take(dir, 'T.WAV', { timeReference: FRAMES }),
    L: path.join(dir, 'L.WAV'),
    roundabout: ['.', 'out', '..', 'A.WAV'].reduce((at, part) => `${at}${path.sep}${part}`, dir),
    session: path.join(dir, 'take.bin'),
    emptyLog: path.join(dir, 'EMPTY.LOG'),
    textLog: path.join(dir, 'NOTES.LOG'),
    log: path.join(dir, 'REC.LOG'),
  };
  fs.linkSync(f.A, f.L);
  fs.truncateSync(f.S, fs.statSync(f.S).size - 10 * 4);  // a copy cut short by 10 frames
  fs.writeFileSync(f.session, Buffer.alloc(0x8000 + 0x50000));
  fs.writeFileSync(f.emptyLog, '');
  fs.writeFileSync(f.textLog, 'take 3, scene 12\n');
  writeLog(f.log, { dateCode: 0x56A163C0, markers: [10] });
  return f;
}

test('refusals through the Promise API: each names the file or option, and nothing is written', async (t) => {
  const dir = tempDir(t, 'refusals');
  const f = inputs(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const before = snapshot(dir);
  const rec = (files, options = {}) => () => splitRecording({ files, outDir: out, ...options });
  const rows = [
    // [what, call, error class, message (exact), path of the error]
    ['a file of another take', rec([f.A, f.B, f.C]), Error,
      `Recording file ${f.C} does not continue ${f.B}: its bext TimeReference is 480000, ${f.B} ends at 48200: ` +
      'are they from two takes?', f.C],
    ['a file cut short before the next', rec([f.S, f.T]), Error,
      `Recording file ${f.T} does not continue ${f.S}: its bext TimeReference is 100, ${f.S} ends at 90: ` +
      `is ${f.S} cut short (10 frames missing)?`, f.T],
    ['two files in the wrong order', rec([f.B, f.A]), Error,
      `Recording files ${f.B}, ${f.A} are out of order by their bext TimeReference: give them as ${f.A}, ${f.B}`, f.B],
    ['three files in the wrong order', rec([f.A, f.D, f.B]), Error,
      `Recording files ${f.A}, ${f.D}, ${f.B} are out of order by their bext TimeReference: ` +
      `give them as ${f.A}, ${f.B}, ${f.D}`, f.D],
    ['a file given twice', rec([f.A, f.B, f.A]), Error, `Recording file ${f.A} is given twice`, f.A],
    ['a file given twice by two paths', rec([f.A, f.roundabout]), Error,
      `Recording files ${f.A} and ${f.roundabout} are the same file, given twice`, f.roundabout],
    ['a file given twice by a link', rec([f.A, f.L]), Error,
      `Recording files ${f.A} and ${f.L} are the same file, given twice`, f.L],
    ['a copied bext of another take', rec([f.E, f.F, f.G]), Error,
      `Recording file ${f.G} does not belong with ${f.F}: its bext TimeReference is 9999, unlike the 5000 of the ` +
      'files before it: are they from two takes?', f.G],
    ['a file of another file set', rec([f.H, f.K]), Error,
      `Recording file ${f.K} is not of ${f.H}'s file set: its iXML FAMILY_UID is OTHERTAKE0000000000000000000000, ` +
      `${f.H}'s USSDVGR1112089007124001008206300: are they from two takes?`, f.K],
    ['a file set in the wrong order', rec([f.J, f.H]), Error,
      `Recording files ${f.J}, ${f.H} are out of order by their iXML FILE_SET_INDEX: give them as ${f.H}, ${f.J}`, f.J],
    // One index in every file is a copied iXML; an index that repeats among rising ones is not.
    ['a file set index that falls back', rec([f.H, f.J, f.I]), Error,
      `Recording file ${f.I} does not follow ${f.J} in its file set: its iXML FILE_SET_INDEX is A, ${f.J}'s B`, f.I],
    // A scan reads the same files and takes the same check.
    ['a scan of two takes', () => scanRecording({ files: [f.A, f.C] }), Error,
      `Recording file ${f.C} does not continue ${f.A}: its bext TimeReference is 480000, ${f.A} ends at 48100: ` +
      'are they from two takes?', f.C],
    ['an empty log', rec([f.A], { log: f.emptyLog }), Error,
      `Log file ${f.emptyLog} is 0 bytes, shorter than a log's 1555-byte header: is it the recorder's log?`, f.emptyLog],
    ['a text file as log', rec([f.A], { log: f.textLog }), Error,
      `Log file ${f.textLog} is 17 bytes, shorter than a log's 1555-byte header: is it the recorder's log?`, f.textLog],
    ['a WAV file as log', rec([f.A], { log: f.B }), Error,
      `Log file ${f.B} is a WAV file, not a recorder's log: is it one of the recording's files?`, f.B],
    ['a WAV file as session file', () => splitSession({ files: [f.session, f.A], outDir: out, sampleRate: RATE, channels: 2 }),
      Error, `Session file ${f.A} is a WAV file: split it with splitRecording`, f.A],
    ['a WAV file to scan as session', () => scanSession({ files: [f.A], sampleRate: RATE, channels: 2 }), Error,
      `Session file ${f.A} is a WAV file: scan it with scanRecording`, f.A],
    ['a misspelled option', rec([f.A, f.B], { slect: [1] }), TypeError, 'slect: unknown option; did you mean select?'],
    ['a misspelled option of a session', () => splitSession({ files: [f.session], outDir: out, sampleRate: RATE,
      channels: 2, outdir: out }), TypeError, 'outdir: unknown option; did you mean outDir?'],
    ['a misspelled option of a scan', () => scanRecording({ files: [f.A], silenceDB: -50, pionts: 10 }), TypeError,
      'silenceDB: unknown option; did you mean silenceDb?'],
    ['an option far from every name', rec([f.A], { frobnicate: true }), TypeError,
      /^frobnicate: unknown option; the options are files, outDir, .*, continuity, overwrite, hashes, verify, hashInputs, manifest$/],
    ['a split\'s option given to a scan', () => scanRecording({ files: [f.A], outDir: out }), TypeError,
      'outDir: not an option of a scan, which reads the input and writes nothing'],
    ['regions without a log', rec([f.A], { regions: true }), RangeError,
      'regions: needs a log, whose markers it turns into regions'],
    ['a silence threshold above full scale', rec([f.A], { silenceDb: 10 }), RangeError,
      'silenceDb: expected a level of 0 dBFS or below, got 10'],
    ['the same for a scan', () => scanRecording({ files: [f.A], silenceDb: 0.5 }), RangeError,
      'silenceDb: expected a level of 0 dBFS or below, got 0.5'],
    ['continuity not a boolean', rec([f.A], { continuity: 'no' }), TypeError,
      'continuity: expected true or false, got "no"'],
    ['continuity for a session', () => splitSession({ files: [f.session], outDir: out, sampleRate: RATE, channels: 2,
      continuity: false }), TypeError, 'continuity: only a recording\'s files say whether they belong together'],
  ];
  for (const [what, call, type, message, file] of rows) {
    await assert.rejects(call(), (err) => {
      assert.ok(err instanceof type, `${what}: ${err}`);
      if (message instanceof RegExp) assert.match(err.message, message, what);
      else assert.strictEqual(err.message, message, what);
      assert.strictEqual(err.path, file, what);
      return true;
    });
    assert.deepStrictEqual(fs.readdirSync(out), [], what);
    assert.deepStrictEqual(snapshot(dir), before, what);
  }
});

test('files that count on, copy one bext or iXML, or say nothing pass; continuity: false lets two takes through', async (t) => {
  const dir = tempDir(t, 'continuity');
  const f = inputs(dir);
  const split = async (files, options = {}) => {
    const outDir = fs.mkdtempSync(path.join(dir, 'out-'));
    return splitRecording({ files, outDir, name: '{channel}', ...options });
  };
  const silent = [take(dir, 'N1.WAV'), take(dir, 'N2.WAV')];
  for (const files of [[f.A, f.B, f.D], [f.E, f.F], [f.H, f.J], [f.H, f.I], silent, [f.A, silent[0], f.D]]) {
    const result = await split(files);
    assert.strictEqual(result.frames, FRAMES * files.length, files.join(', '));
  }
  // Another take's file, and one file twice, split as given when the check is off.
  const mixed = await split([f.A, f.C], { continuity: false });
  assert.strictEqual(mixed.frames, 2 * FRAMES);
  assert.deepStrictEqual(mixed.files.map((o) => path.basename(o.path)), ['1.WAV', '2.WAV']);
  assert.strictEqual((await split([f.A, f.A], { continuity: false })).frames, 2 * FRAMES);
  const scanned = await scanRecording({ files: [f.A, f.C], continuity: false });
  assert.strictEqual(scanned.frames, 2 * FRAMES);
});

test('refusals through the command: the exit code and one line naming the file or flag', (t) => {
  const dir = tempDir(t, 'refusals-cli');
  const f = inputs(dir);
  const out = path.join(dir, 'out');
  const rows = [
    // [what, args, exit code, stderr (exact)]
    ['a file of another take', ['recording', f.A, f.C, '-o', out], 1,
      `extract: Recording file ${f.C} does not continue ${f.A}: its bext TimeReference is 480000, ${f.A} ends at ` +
      '48100: are they from two takes?\n'],
    ['two files in the wrong order', ['recording', f.B, f.A, '-o', out], 1,
      `extract: Recording files ${f.B}, ${f.A} are out of order by their bext TimeReference: give them as ${f.A}, ${f.B}\n`],
    ['a scan of two takes', ['scan', 'recording', f.A, f.C], 1,
      `extract: Recording file ${f.C} does not continue ${f.A}: its bext TimeReference is 480000, ${f.A} ends at ` +
      '48100: are they from two takes?\n'],
    ['a WAV file as log', ['recording', f.A, '--log', f.B, '-o', out], 1,
      `extract: Log file ${f.B} is a WAV file, not a recorder's log: is it one of the recording's files?\n`],
    ['a WAV file as session file', ['session', f.A, '-o', out, '-r', String(RATE), '-c', '2'], 1,
      `extract: Session file ${f.A} is a WAV file: split it with extract recording\n`],
    ['a WAV file to scan as session', ['scan', 'session', f.A, '-r', String(RATE), '-c', '2'], 1,
      `extract: Session file ${f.A} is a WAV file: scan it with extract scan recording\n`],
    ['regions without a log', ['recording', f.A, '-o', out, '--regions'], 2,
      'extract: --regions: needs --log, whose markers it turns into regions\n'],
    ['a silence threshold above full scale', ['recording', f.A, '-o', out, '--silence-db', '10'], 2,
      'extract: --silence-db: expected a level of 0 dBFS or below, got 10\n'],
  ];
  for (const [what, args, code, stderr] of rows) {
    const r = run(args);
    assert.strictEqual(r.stderr, stderr, what);
    assert.strictEqual(r.status, code, what);
    assert.strictEqual(fs.existsSync(out), false, `${what}: the output folder is not left behind`);
  }
  for (const args of [['recording', f.A, f.C, '-o', out, '--json'], ['scan', 'recording', f.A, f.C, '--json']]) {
    const r = run([...args, '--no-continuity-check']);
    assert.strictEqual(r.status, 0, r.stderr);
    assert.strictEqual(JSON.parse(r.stdout).frames, 2 * FRAMES, args.join(' '));
  }
});
