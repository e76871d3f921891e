'use strict';
// splitCard: the takes of a generated card found, planned, split as single splits would split
// them, resumed, and refused where the plan cannot hold.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { splitCard, splitRecording, splitSession } = require('..');
const { tempDir } = require('./helpers/split-fixtures');
const { escape } = require('./helpers/platform');
const { writeCard, writeTake, SESSION } = require('./helpers/card');
const { fieldDocument } = require('./helpers/ixml');
const { writeLog } = require('./helpers/recording');
const { SESSION_FULL_FILE_BYTES } = require('../lib/inputs');
const { runByDevice } = require('../lib/card/run');

const sessionOptions = { sessionRate: SESSION.sampleRate, sessionChannels: SESSION.channels };

// Every file below `dir` (hidden ones too, when `hidden`) with its bytes, by its path below `dir`;
// each output's iXML FILE_UID, new in every split, masked.
const masked = (bytes) => Buffer.from(bytes.toString('latin1')
  .replace(/(<FILE_UID>)([^<]*)(<\/FILE_UID>)/g, (m, a, uid, b) => a + '-'.repeat(uid.length) + b), 'latin1');
function tree(dir, { hidden = false } = {}) {
  const out = {};
  const visit = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      if (!hidden && entry.name.startsWith('.')) continue;
      const p = path.join(at, entry.name);
      if (entry.isDirectory()) visit(p);
      else out[path.relative(dir, p)] = masked(fs.readFileSync(p));
    }
  };
  visit(dir);
  return out;
}

const mtimes = (dir) => Object.fromEntries(Object.keys(tree(dir, { hidden: true }))
  .map((rel) => [rel, fs.statSync(path.join(dir, rel)).mtimeMs]));

test('a card: the plan, the outputs of single splits in a folder a take, the summary, and resume', async (t) => {
  const dir = tempDir(t, 'card');
  const card = writeCard(path.join(dir, 'card'), { outside: dir });
  const out = path.join(dir, 'out');

  const plan = await splitCard({ sources: [card.root], outDir: out, plan: true, ...sessionOptions });
  assert.strictEqual(fs.existsSync(out), false, 'the plan writes nothing');
  assert.deepStrictEqual(plan.recordings.map((r) => [r.folder, r.files, r.frames, r.log, r.kind]).sort(),
    card.takes.map((k) => [k.folder, k.files, k.frames, k.log ?? null, k.kind ?? 'recording']).sort());
  const by = Object.fromEntries(plan.recordings.map((r) => [r.folder, r]));
  assert.deepStrictEqual([by.C001_1.groupedBy, by.D001_A.groupedBy, by.E_01.groupedBy, by.A001.groupedBy],
    ['bext TimeReference', 'iXML FILE_SET', 'name', 'one file']);
  assert.deepStrictEqual([by.A003.scene, by.A003.take, by.C001_1.date, by.C001_1.time], ['S3', '3', '2023-05-01', '12-30-00']);
  assert.deepStrictEqual(by.CUT.warnings.map((w) => w.code), ['DATA_CUT_SHORT']);
  assert.ok(plan.recordings.every((r) => /^[0-9a-f]{12}$/.test(r.id) && r.existing.redo === 'not split yet'));
  assert.deepStrictEqual(plan.listed.map((l) => l.path).sort(), [...card.listed].sort());
  const reasons = Object.fromEntries(plan.listed.map((l) => [path.basename(l.path), l.reason]));
  assert.match(reasons['BROKEN.WAV'], /BROKEN\.WAV has no fmt chunk$/);
  assert.strictEqual(reasons['notes.txt'], 'not a WAV file, a recorder\'s log or a session file');
  if (process.platform !== 'win32') assert.strictEqual(reasons.elsewhere, 'a symbolic link, not followed');

  // Without the session's rate and channels its folder is listed, not guessed.
  const noSession = await splitCard({ sources: [card.root], outDir: out, plan: true });
  assert.strictEqual(noSession.recordings.length, card.takes.length - 1);
  assert.match(noSession.listed.find((l) => l.path.endsWith('S001.bin')).reason, /give the session's rate and channels/);

  const reports = [];
  const first = await splitCard({ sources: [card.root], outDir: out, durable: false, ...sessionOptions,
    onProgress: (p) => reports.push(p) });
  assert.strictEqual(first.failed, 0);
  assert.ok(first.recordings.every((r) => r.state === 'done'));
  assert.ok(first.recordings.every((r) => r.summary.sound === 3 && r.summary.silent === 1 && r.summary.outputs === 4));
  const last = reports[reports.length - 1];
  assert.strictEqual(last.bytesDone, last.bytesTotal);
  assert.deepStrictEqual([last.takesDone, last.takes], [card.takes.length, card.takes.length]);
  assert.ok(reports.every((p, i) => i === 0 || p.bytesDone >= reports[i - 1].bytesDone));

  // Each folder holds what the single split of its take writes.
  const single = path.join(dir, 'single');
  for (const take of card.takes) {
    const to = path.join(single, take.folder);
    fs.mkdirSync(to, { recursive: true });
    if (take.kind === 'session') await splitSession({ files: take.files, outDir: to, durable: false, ...SESSION });
    else await splitRecording({ files: take.files, log: take.log, outDir: to, durable: false });
  }
  assert.deepStrictEqual(tree(out), tree(single));

  const journal = JSON.parse(fs.readFileSync(path.join(out, '.extract-card.json'), 'utf8'));
  assert.deepStrictEqual(journal.recordings.map((r) => [r.id, r.state]).sort(),
    plan.recordings.map((r) => [r.id, 'done']).sort());

  const before = mtimes(out);
  const second = await splitCard({ sources: [card.root], outDir: out, durable: false, ...sessionOptions });
  assert.ok(second.recordings.every((r) => r.state === 'skipped'));
  assert.deepStrictEqual(mtimes(out), before, 'a second run writes nothing');

  const gone = Object.keys(tree(path.join(out, 'C001_1')))[2];
  fs.rmSync(path.join(out, 'C001_1', gone));
  const replanned = await splitCard({ sources: [card.root], outDir: out, plan: true, ...sessionOptions });
  assert.strictEqual(replanned.recordings.find((r) => r.folder === 'C001_1').existing.redo, `${gone} is missing`);
  const third = await splitCard({ sources: [card.root], outDir: out, durable: false, ...sessionOptions });
  assert.deepStrictEqual(third.recordings.filter((r) => r.state !== 'skipped').map((r) => [r.folder, r.state]),
    [['C001_1', 'done']]);
  assert.deepStrictEqual(tree(out), tree(single));
  const after = mtimes(out);
  const changed = Object.keys(after).filter((k) => after[k] !== before[k]).map((k) => k.split(path.sep)[0]);
  assert.deepStrictEqual([...new Set(changed)].sort(), ['.extract-card.json', 'C001_1']);
});

test('ids stay with the files below the source, and shards side by side make what one run makes', async (t) => {
  const dir = tempDir(t, 'card');
  const card = writeCard(path.join(dir, 'card'));
  const moved = path.join(dir, 'elsewhere', 'CARD');
  fs.cpSync(card.root, moved, { recursive: true });
  const ids = async (root) => (await splitCard({ sources: [root], outDir: path.join(dir, 'o'), plan: true }))
    .recordings.map((r) => [r.id, r.name]);
  assert.deepStrictEqual(await ids(moved), await ids(card.root));

  const one = path.join(dir, 'one');
  const shards = path.join(dir, 'shards');
  await splitCard({ sources: [card.root], outDir: one, durable: false });
  const runs = await Promise.all([0, 1, 2].map((i) => splitCard({ sources: [card.root], outDir: shards, durable: false,
    shard: `${i}/3` })));
  const done = runs.map((r) => r.recordings.map((x) => x.id));
  assert.deepStrictEqual(done.flat().sort(), (await ids(card.root)).map(([id]) => id).sort());
  assert.deepStrictEqual(tree(shards), tree(one));
  const index = JSON.parse(fs.readFileSync(path.join(shards, '.extract-card.json'), 'utf8'));
  assert.ok(index.recordings.every((r) => r.state === 'done'), JSON.stringify(index.recordings));

  const [target] = await ids(card.root);
  const only = await splitCard({ sources: [card.root], outDir: path.join(dir, 'only'), durable: false, only: target[0],
    skipSilent: true });
  assert.deepStrictEqual(only.recordings.map((r) => [r.id, r.state, r.summary.sound, r.summary.silent, r.summary.outputs]),
    [[target[0], 'done', 3, 1, 3]]);
  assert.deepStrictEqual(fs.readdirSync(path.join(dir, 'only')).filter((n) => !n.startsWith('.')), [only.recordings[0].folder]);

  // An output folder inside the card is not walked: its outputs are no takes, whatever spelling
  // (through a link) the card or the output folder is given by.
  const spellings = [[card.root, path.join(card.root, 'OUT')]];
  if (process.platform !== 'win32') {  // symbolic links need a privilege there
    fs.symlinkSync(card.root, path.join(dir, 'cardlink'));
    fs.symlinkSync(card.root, path.join(dir, 'cardlink2'));
    spellings.push([path.join(dir, 'cardlink'), path.join(card.root, 'OUT2')],
      [card.root, path.join(dir, 'cardlink2', 'OUT3')]);
  }
  for (const [source, inner] of spellings) {
    await splitCard({ sources: [source], outDir: inner, durable: false });
    assert.deepStrictEqual((await splitCard({ sources: [source], outDir: inner, durable: false }))
      .recordings.map((r) => r.state), card.takes.filter((k) => k.kind !== 'session').map(() => 'skipped'), inner);
    fs.rmSync(inner, { recursive: true });
  }
});

test('a take that fails does not stop the others, unless asked; an abort stops after cleaning its take', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(root, ['A001.WAV'], { bext: 1000, scene: 'S1' });
  writeTake(root, ['B001.WAV']);  // no bext: no scene to name its outputs by
  writeTake(root, ['C001.WAV'], { bext: 90000, scene: 'S3' });
  const out = path.join(dir, 'out');
  const options = { sources: [root], outDir: out, durable: false, name: '{scene}_{channel}' };

  const result = await splitCard(options);
  assert.deepStrictEqual(result.recordings.map((r) => [r.folder, r.state]),
    [['A001', 'done'], ['B001', 'failed'], ['C001', 'done']]);
  assert.match(result.recordings[1].reason, /^name: \{scene\} is empty: the iXML and bext description of .*B001\.WAV/);
  assert.strictEqual(result.failed, 1);
  // The failed take is tried again; the others are not.
  const again = await splitCard(options);
  assert.deepStrictEqual(again.recordings.map((r) => r.state), ['skipped', 'failed', 'skipped']);

  // A take whose folder cannot be named is refused, the others split.
  const byScene = await splitCard({ sources: [root], outDir: path.join(dir, 'scenes'), durable: false, folder: '{scene}' });
  assert.deepStrictEqual(byScene.recordings.map((r) => [r.folder, r.state]), [['S1', 'done'], [null, 'refused'],
    ['S3', 'done']]);
  assert.match(byScene.recordings[1].reason, /^folder: \{scene\} is empty: the iXML and bext description of .*B001/);
  assert.deepStrictEqual(JSON.parse(fs.readFileSync(path.join(dir, 'scenes', '.extract-card.json'), 'utf8'))
    .recordings.map((r) => r.state), ['done', 'refused', 'done']);

  fs.rmSync(out, { recursive: true });
  const stopped = await splitCard({ ...options, stopOnError: true });
  assert.deepStrictEqual(stopped.recordings.map((r) => r.state), ['done', 'failed', 'not run']);

  // Outputs of another split in a take's folder are not replaced unless asked.
  fs.rmSync(out, { recursive: true });
  fs.mkdirSync(path.join(out, 'A001'), { recursive: true });
  await splitRecording({ files: [path.join(root, 'A001.WAV')], outDir: path.join(out, 'A001'), durable: false });
  const theirs = await splitCard({ sources: [root], outDir: out, durable: false });
  assert.match(theirs.recordings[0].reason, /^4 outputs exist already, e\.g\. .*; give overwrite: true to replace them$/);
  assert.strictEqual((await splitCard({ sources: [root], outDir: out, durable: false, overwrite: true }))
    .recordings[0].state, 'done');

  fs.rmSync(out, { recursive: true });
  const controller = new AbortController();
  const reason = new Error('stop');
  await assert.rejects(splitCard({ sources: [root], outDir: out, durable: false, signal: controller.signal,
    onProgress: () => controller.abort(reason) }), (err) => err === reason);
  assert.deepStrictEqual(fs.readdirSync(out).filter((n) => !n.startsWith('.')), [],
    'the take being split is cleaned up, and no other begun');

  // An onProgress that throws, or an async one that rejects, fails the take it stops.
  const failed = new Error('progress failed');
  for (const onProgress of [() => { throw failed; }, async () => { throw failed; }]) {
    const run = await splitCard({ sources: [root], outDir: out, durable: false, onProgress });
    assert.ok(run.recordings.length > 0 && run.recordings.every((r) => r.state === 'failed' && r.reason === 'progress failed'));
  }
});

test('discovery: sessions by their files\' sizes, iXML sets before bext, logs by name', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  // A full first session file (sparse) and a shorter last one: one session of two files; a raw
  // file too short to be a full one before another is no session.
  fs.mkdirSync(path.join(root, 'S1'), { recursive: true });
  fs.mkdirSync(path.join(root, 'S2'));
  const full = path.join(root, 'S1', 'a.bin');
  fs.writeFileSync(full, '');
  fs.truncateSync(full, SESSION_FULL_FILE_BYTES);
  fs.writeFileSync(path.join(root, 'S1', 'b.bin'), Buffer.alloc(0x8000 + 0x50000));
  fs.writeFileSync(path.join(root, 'S2', 'a.bin'), Buffer.alloc(0x8000 + 0x50000));
  fs.writeFileSync(path.join(root, 'S2', 'b.bin'), Buffer.alloc(0x8000 + 0x50000));
  // Two takes in one folder with a log each; files of one take that repeat their bext.
  writeTake(path.join(root, 'T'), ['X1.WAV', 'X2.WAV'], { bext: 500 });
  writeTake(path.join(root, 'T'), ['Y_1.WAV'], { bext: 10 });
  writeTake(path.join(root, 'T'), ['Y_2.WAV'], { bext: 10 });
  writeLog(path.join(root, 'T', 'X.LOG'), {});
  writeLog(path.join(root, 'T', 'Y.LOG'), {});
  // Two files of an iXML set of three: listed, not split as if whole.
  writeTake(path.join(root, 'SET'), ['F_A.WAV', 'F_B.WAV'], { ixml: (i) => fieldDocument({ name: `F_${'AB'[i]}.WAV`,
    uid: `U${i}`, family: 'FAM2', setIndex: 'AB'[i], totalFiles: '3' }) });

  const plan = await splitCard({ sources: [root], outDir: path.join(dir, 'out'), plan: true, ...sessionOptions });
  assert.deepStrictEqual(plan.recordings.map((r) => [r.name, r.groupedBy, r.log && path.basename(r.log)]), [
    ['S1/a.bin (+1)', 'session', null],
    ['T/X1.WAV (+1)', 'bext TimeReference', 'X.LOG'],
    ['T/Y_1.WAV (+1)', 'bext TimeReference', 'Y.LOG'],
  ]);
  assert.strictEqual(plan.recordings[0].frames, 13107 * 20480 + 20480);
  assert.deepStrictEqual(plan.listed.map((l) => [path.relative(root, l.path), l.reason]), [
    ...['a.bin', 'b.bin'].map((n) => [path.join('S2', n), `not a WAV file, and no session: a.bin is ` +
      `${0x8000 + 0x50000} bytes, not a full session file (${SESSION_FULL_FILE_BYTES} bytes), yet not the last`]),
    ...['F_A.WAV', 'F_B.WAV'].map((n) => [path.join('SET', n), 'iXML FILE_SET FAM2 holds 3 files (TOTAL_FILES), 2 of ' +
      'them found here'])]);
});

const asRoot = process.getuid && process.getuid() === 0;
test('files and folders that cannot be read are listed with the reason, the rest split',
  { skip: asRoot || process.platform === 'win32' ? 'every file can be read here' : false }, async (t) => {
    const dir = tempDir(t, 'card');
    const root = path.join(dir, 'card');
    const [locked] = writeTake(path.join(root, 'A'), ['LOCKED.WAV']);
    writeTake(path.join(root, 'A'), ['OPEN.WAV']);
    writeTake(path.join(root, 'SHUT'), ['X.WAV']);
    fs.chmodSync(locked, 0);
    fs.chmodSync(path.join(root, 'SHUT'), 0);
    let plan;
    try {
      plan = await splitCard({ sources: [root], outDir: path.join(dir, 'out'), plan: true });
    } finally {
      fs.chmodSync(path.join(root, 'SHUT'), 0o755);  // before the folder is removed
    }
    assert.deepStrictEqual(plan.recordings.map((r) => r.name), ['A/OPEN.WAV']);
    assert.deepStrictEqual(plan.listed.map((l) => l.reason), [`Unable to read ${locked}: permission denied`,
      `Unable to read the folder ${path.join(root, 'SHUT')}: permission denied`]);
  });

test('one take at a time per device, devices side by side up to the limit, none begun once stopped', async () => {
  const tasks = [['a', 1], ['b', 1], ['c', 2], ['d', 2], ['e', 3]].map(([id, dev]) => ({ id, dev }));
  const cases = [
    [undefined, () => false, 3, ['a', 'b', 'c', 'd', 'e']],
    [2, () => false, 2, ['a', 'b', 'c', 'd', 'e']],
    [undefined, (done) => done.length > 0, 3, ['a', 'c', 'e']],
  ];
  for (const [limit, stop, most, ran] of cases) {
    const running = [];
    const done = [];
    let peak = 0;
    await runByDevice(tasks, limit, async (task) => {
      assert.ok(!running.some((r) => r.dev === task.dev), `${task.id} beside another of its device`);
      running.push(task);
      peak = Math.max(peak, running.length);
      await new Promise((resolve) => setTimeout(resolve, 5));
      running.splice(running.indexOf(task), 1);
      done.push(task.id);
    }, () => stop(done));
    assert.deepStrictEqual([peak, done.sort()], [most, ran], String(limit));
  }
});

test('refusals before anything is written', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(path.join(root, 'DAY1'), ['REC001.WAV'], { bext: 1, scene: 'S1' });
  writeTake(path.join(root, 'DAY2'), ['REC001.WAV'], { bext: 2000, scene: 'S2' });
  const out = path.join(dir, 'out');
  const cases = [
    [{ }, new RegExp(`^folder: DAY1/REC001\\.WAV and DAY2/REC001\\.WAV would both be written to ${escape(path.join(out, 'REC001'))}; `)],
    [{ outDir: path.join(root, 'DAY1', '..') }, /^sources\[0\]: .* lies inside the output folder /],
    [{ sources: [path.join(dir, 'gone')] }, /^Source folder .*gone does not exist$/],
    [{ sources: [root, path.join(root, 'DAY2')] }, /^sources\[1\]: .*DAY2 lies inside sources\[0\], .*: give each folder once$/],
    [{ sources: [root, `${root}/`] }, /^sources\[1\]: .* is sources\[0\], .*: give each folder once$/],
    [{ sources: [path.join(root, 'DAY1'), path.join(root, 'DAY2')] },
      /^sources: REC001\.WAV is found below .*DAY1 and .*DAY2: takes of the same paths below their sources have one/],
    [{ sources: [path.join(root, 'DAY1', 'REC001.WAV')] }, /^Source .*REC001\.WAV is not a folder$/],
    [{ slect: [1] }, /^slect: unknown option; did you mean select\?$/],
    [{ files: ['a'] }, /^files: unknown option; /],
    [{ folder: '{date}/{channel}' }, /^folder: \{channel\} names one output, not a take's folder/],
    [{ folder: '{dat}' }, /^folder: unknown field \{dat\} in '\{dat\}' \(fields: \{date\}, \{time\}, \{input\}, \{scene\}/],
    [{ shard: '3/3' }, /^shard: expected i from 0 to n - 1/],
    [{ shard: 2 }, /^shard: expected 'i\/n'/],
    [{ folder: '{scene}/{input}', only: 'ffffffffffff' }, /^only: no task of the plan has the id ffffffffffff$/],
    [{ sessionRate: 48000 }, /^sessionChannels: a session's rate and channels are given together$/],
    [{ sessionRate: 1431655766, sessionChannels: 2 }, /^sessionRate: 1431655766 Hz is too high: the WAV header cannot hold its byte rate /],
    [{ select: ['1'] }, /^select: expected channel numbers, got "1"$/],
    [{ skipSilent: 'yes' }, /^skipSilent: expected a boolean/],
  ];
  for (const [extra, message] of cases) {
    await assert.rejects(splitCard({ sources: [root], outDir: out, ...extra }), { message }, JSON.stringify(extra));
  }
  // Folders whose names a case-insensitive system folds to one, though their lower cases differ.
  const folded = path.join(dir, 'folded');
  writeTake(path.join(folded, 'DAY1'), ['Bass σ.WAV'], { bext: 1 });
  writeTake(path.join(folded, 'DAY2'), ['Bass ς.WAV'], { bext: 2000 });
  await assert.rejects(splitCard({ sources: [folded], outDir: out }),
    { message: /^folder: DAY1\/Bass σ\.WAV and DAY2\/Bass ς\.WAV would both be written to / });
  // A collision's refusal offers a template that tells every take apart, never the one in use; none when none does.
  const twins = path.join(dir, 'twins');
  const files = ['DAY1', 'DAY2'].map((day) => writeTake(path.join(twins, day), ['REC001.WAV'])[0]);
  for (const [folder, times, offered, at] of [['{input}', [[1, 10], [2, 10]], '{date}/{input}', 'REC001'],
    ['{date}/{input}', [[1, 10], [1, 11]], '{date}/{time}_{input}', '2024-01-01/REC001'],
    ['{date}/{input}', [[1, 10], [1, 10]], null, '2024-01-01/REC001']]) {
    files.forEach((f, i) => fs.utimesSync(f, new Date(2024, 0, ...times[i]), new Date(2024, 0, ...times[i])));
    await assert.rejects(splitCard({ sources: [twins], outDir: out, folder }), { message: `folder: DAY1/REC001.WAV ` +
      `and DAY2/REC001.WAV would both be written to ${path.join(out, ...at.split('/'))}; give a folder template that ` +
      `tells them apart${offered ? `, such as '${offered}'` : ''}` }, `${folder} ${times}`);
  }
  assert.strictEqual(fs.existsSync(out), false);
});

test('with manifests a rerun checks the outputs\' content: a byte changed under the same size and time is split again',
  async (t) => {
    const dir = tempDir(t, 'card-mhl');
    const root = path.join(dir, 'card');
    writeTake(path.join(root, 'T1'), ['A001.WAV'], { bext: 1000 });
    writeTake(path.join(root, 'T2'), ['B001.WAV'], { bext: 2000 });
    const out = path.join(dir, 'out');
    const options = { sources: [root], outDir: out, durable: false, manifest: true };
    const first = await splitCard(options);
    assert.deepStrictEqual(first.recordings.map((r) => r.state), ['done', 'done']);
    assert.ok(fs.readdirSync(path.join(out, 'A001', 'ascmhl')).some((n) => n.endsWith('.mhl')));

    const output = path.join(out, 'A001', Object.keys(tree(path.join(out, 'A001'))).find((n) => n.endsWith('.WAV')));
    const bytes = fs.readFileSync(output);
    bytes[bytes.length - 1] ^= 1;
    fs.writeFileSync(output, bytes);
    // A change that keeps size and time (a time put back cannot be trusted to the nanosecond): the
    // journal takes the new time.
    const journalFile = path.join(out, 'A001', '.extract-take.json');
    const journal = JSON.parse(fs.readFileSync(journalFile, 'utf8'));
    for (const o of journal.outputs) o.mtimeMs = fs.statSync(path.join(out, 'A001', o.path)).mtimeMs;
    fs.writeFileSync(journalFile, JSON.stringify(journal));
    const planned = await splitCard({ ...options, plan: true });
    assert.strictEqual(planned.recordings[0].existing.redo, null, 'by size and time the output is as written');

    const second = await splitCard(options);
    assert.deepStrictEqual(second.recordings.map((r) => [r.folder, r.state]), [['A001', 'done'], ['B001', 'skipped']]);
    assert.match(second.recordings[1].reason, /every output holds what was written \(xxh64\)/);
    const third = await splitCard({ ...options, manifest: undefined });
    assert.ok(third.recordings.every((r) => r.state !== 'skipped'), 'other options: split again');
  });

test('a rerun replaces only the outputs its take\'s journal lists; anyone else\'s file is refused', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(root, ['A001.WAV'], { bext: 1000 });
  const out = path.join(dir, 'out');
  const options = { sources: [root], outDir: out, durable: false };
  const [planned] = (await splitCard({ ...options, plan: true })).recordings;
  const name = (channel) => path.join(out, 'A001', `t7x_${planned.date}_${planned.time}_ch${channel}.WAV`);
  const theirs = 'someone else\'s file\n';
  const refusal = (file) => new RegExp(`^1 output exists already, ${escape(file)}; give overwrite: true to replace it$`);

  // Refused once, then again: the failed run's journal lists nothing it wrote.
  fs.mkdirSync(path.join(out, 'A001'), { recursive: true });
  fs.writeFileSync(name(1), theirs);
  for (let run = 0; run < 2; run++) {
    const [r] = (await splitCard(options)).recordings;
    assert.deepStrictEqual([r.state, fs.readFileSync(name(1), 'utf8')], ['failed', theirs], `run ${run}`);
    assert.match(r.reason, refusal(name(1)));
  }
  fs.rmSync(name(1));

  // Split with one channel, then with two: the file put at the second's name is not the take's.
  assert.strictEqual((await splitCard({ ...options, select: [1] })).recordings[0].state, 'done');
  fs.writeFileSync(name(2), theirs);
  const [wider] = (await splitCard({ ...options, select: [1, 2] })).recordings;
  assert.deepStrictEqual([wider.state, fs.readFileSync(name(2), 'utf8')], ['failed', theirs]);
  assert.match(wider.reason, refusal(name(2)));
  // Its own output alone is replaced unasked, and anyone's with overwrite.
  fs.rmSync(name(2));
  assert.strictEqual((await splitCard({ ...options, select: [1, 2] })).recordings[0].state, 'done');
  fs.writeFileSync(name(3), theirs);
  assert.strictEqual((await splitCard({ ...options, overwrite: true })).recordings[0].state, 'done');
  assert.notStrictEqual(fs.readFileSync(name(3), 'utf8'), theirs);
});

test('a take whose journal cannot be written fails; outputs it published stay its own for the next run to replace',
  async (t) => {
    const dir = tempDir(t, 'card');
    const root = path.join(dir, 'card');
    writeTake(root, ['A001.WAV'], { bext: 1000 });
    const out = path.join(dir, 'out');
    const options = { sources: [root], outDir: out, durable: false };
    const folder = path.join(out, 'A001');
    const outputs = () => (fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => n.endsWith('.WAV')) : []);
    // A full disk (or a kill) once the outputs are published, or before any is: the journal's rename fails.
    const rename = fs.renameSync;
    t.after(() => (fs.renameSync = rename));
    for (const [when, full, left] of [['after the outputs', () => outputs().length > 0, 4],
      ['before the split', () => outputs().length === 0, 0]]) {
      fs.rmSync(out, { recursive: true, force: true });
      fs.renameSync = (from, to) => {
        if (path.basename(to) === '.extract-take.json' && full()) {
          throw Object.assign(new Error('ENOSPC: no space left on device'), { code: 'ENOSPC' });
        }
        return rename(from, to);
      };
      const [r] = (await splitCard(options)).recordings;
      fs.renameSync = rename;
      assert.deepStrictEqual([r.state, outputs().length], ['failed', left], when);
      assert.match(r.reason, /^Unable to write the journal .*: no space left on the disk$/, when);
      const [again] = (await splitCard(options)).recordings;
      assert.deepStrictEqual([again.state, outputs().length], ['done', 4], when);
    }
  });

test('a run that meets a live split of its take fails that take and leaves the live one\'s journal', async (t) => {
  const { Worker } = require('node:worker_threads');
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(root, ['A001.WAV'], { bext: 1000 });
  const options = { sources: [root], outDir: path.join(dir, 'out'), durable: false };
  const journal = path.join(dir, 'out', 'A001', '.extract-take.json');
  // The live run, in a worker held in its take's end report (every output written, none
  // published) until told to go on.
  const gate = new Int32Array(new SharedArrayBuffer(4));
  const live = new Worker(`const { parentPort, workerData: { options, gate } } = require('node:worker_threads');
    require(${JSON.stringify(path.join(__dirname, '..'))}).splitCard({ ...options, onProgress: (p) => {
      if (p.bytesDone !== p.bytesTotal || p.takesDone > 0) return;
      parentPort.postMessage('held');
      Atomics.wait(gate, 0, 0);
    } }).then((r) => parentPort.postMessage(r.recordings.map((x) => x.state)));`, { eval: true, workerData: { options, gate } });
  const messages = [];
  const next = () => new Promise((resolve, reject) => {
    live.once('message', resolve);
    live.once('error', reject);
  });
  messages.push(await next());
  const [other] = (await splitCard(options)).recordings;
  assert.strictEqual(other.state, 'failed');
  assert.match(other.reason, /another split is writing it$/);
  const claimed = JSON.parse(fs.readFileSync(journal, 'utf8'));
  assert.deepStrictEqual([claimed.state, claimed.writing.length], ['splitting', 4]);
  Atomics.store(gate, 0, 1);
  Atomics.notify(gate, 0);
  messages.push(await next());
  assert.deepStrictEqual(messages, ['held', ['done']]);
  await live.terminate();
});

test('a run that splits nothing mends an index a killed run left behind, and leaves a right one as it is', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(root, ['A001.WAV'], { bext: 1000 });
  const options = { sources: [root], outDir: path.join(dir, 'out'), durable: false };
  const index = path.join(dir, 'out', '.extract-card.json');
  const states = () => JSON.parse(fs.readFileSync(index, 'utf8')).recordings.map((r) => r.state);
  await splitCard(options);
  // As the index stood before the take was done: its run was killed before it wrote it again.
  const stale = JSON.parse(fs.readFileSync(index, 'utf8'));
  fs.writeFileSync(index, JSON.stringify({ ...stale, recordings: stale.recordings.map((r) => ({ ...r, state: 'pending' })) }));
  const [skipped] = (await splitCard(options)).recordings;
  assert.deepStrictEqual([skipped.state, states()], ['skipped', ['done']]);
  const then = new Date(2020, 0, 1);
  fs.utimesSync(index, then, then);
  await splitCard(options);
  assert.strictEqual(fs.statSync(index).mtimeMs, then.getTime());
});

test('a take journal of the wrong shape is one that cannot be read: said in the plan, its take redone', async (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(path.join(root, 'T1'), ['A001.WAV'], { bext: 1000 });
  writeTake(path.join(root, 'T2'), ['B001.WAV'], { bext: 5000 });
  const out = path.join(dir, 'out');
  const options = { sources: [root], outDir: out, durable: false };
  await splitCard(options);
  const file = path.join(out, 'A001', '.extract-take.json');
  const good = JSON.parse(fs.readFileSync(file, 'utf8'));
  const cases = [
    ['{', 'it is not JSON'],
    [[1, 2], 'it holds no object'],
    ['"x"', 'it holds no object'],
    [{ ...good, outputs: null }, 'its outputs are not a list of files, sizes and times'],
    [{ ...good, outputs: {} }, 'its outputs are not a list of files, sizes and times'],
    [{ ...good, outputs: [null] }, 'its outputs are not a list of files, sizes and times'],
    [{ ...good, outputs: [{ ...good.outputs[0], path: 5 }] }, 'its outputs are not a list of files, sizes and times'],
    [{ ...good, sources: [{}] }, 'its sources are not a list of files and sizes'],
    [{ ...good, state: '<b>' }, 'its state is not one of done, failed, splitting'],
    [{ ...good, summary: { ...good.summary, outputs: '<script>' } }, 'its summary is not one of counts'],
    [{ ...good, id: undefined }, 'its id or fingerprint is no text'],
  ];
  for (const [journal, problem] of cases) {
    fs.writeFileSync(file, typeof journal === 'string' ? journal : JSON.stringify(journal));
    const plan = await splitCard({ ...options, plan: true, report: true });
    assert.deepStrictEqual(plan.recordings.map((r) => r.existing.redo),
      [`its journal ${file} cannot be read: ${problem}`, null], problem);
    // Redone, and nothing vouches for the outputs there: they are refused, the other take skipped.
    const run = await splitCard({ ...options, report: true });
    assert.deepStrictEqual(run.recordings.map((r) => r.state), ['failed', 'skipped'], problem);
    assert.match(run.recordings[0].reason, /^4 outputs exist already, /);
  }
  assert.deepStrictEqual((await splitCard({ ...options, overwrite: true })).recordings.map((r) => r.state),
    ['done', 'skipped']);
});

test('a second card of the same paths is never taken for the first: its takes are refused, not skipped or replaced',
  async (t) => {
    const dir = tempDir(t, 'card');
    const when = new Date('2024-01-01T10:00:00Z');
    const card = (name, { bext, cut = 0, times = true }) => {
      const root = path.join(dir, name);
      const [a] = writeTake(path.join(root, 'DAY1'), ['A001.WAV'], { bext });
      const [p] = writeTake(path.join(root, 'NOBEXT'), ['P.WAV']);
      if (cut) fs.truncateSync(a, fs.statSync(a).size - cut);
      if (times) fs.utimesSync(a, when, when);
      if (times && name !== 'card2') fs.utimesSync(p, when, when);
      return root;
    };
    // card4: card1 copied without its files' times.
    const [one, two, three, four] = [card('card1', { bext: 1000 }), card('card2', { bext: 5000 }),
      card('card3', { bext: 1000, cut: 12 }), card('card4', { bext: 1000, times: false })];
    const out = path.join(dir, 'out');
    const options = { sources: [one], outDir: out, durable: false };
    assert.ok((await splitCard(options)).recordings.every((r) => r.state === 'done'));
    const before = tree(out);

    const journal = (folder) => escape(path.join(out, folder, '.extract-take.json'));
    const refusal = (folder, why) => new RegExp(`^4 outputs of another recording are there, e\\.g\\. ` +
      `${escape(path.join(out, folder))}.*: its journal ${journal(folder)} is of other source files \\(${escape(why)}\\); ` +
      'give overwrite: true to replace them$');
    for (const [source, whys] of [
      [two, ['DAY1/A001.WAV has another bext TimeReference', 'NOBEXT/P.WAV has another modification time']],
      [three, ['DAY1/A001.WAV has another size', null]],
      [four, [null, 'NOBEXT/P.WAV has another modification time']],
    ]) {
      const plan = await splitCard({ ...options, sources: [source], plan: true });
      const run = await splitCard({ ...options, sources: [source] });
      for (const [i, why] of whys.entries()) {
        if (why === null) {
          assert.deepStrictEqual([plan.recordings[i].existing.redo, run.recordings[i].state], [null, 'skipped']);
          continue;
        }
        const folder = ['A001', 'P'][i];
        assert.match(plan.recordings[i].refused, refusal(folder, why));
        assert.deepStrictEqual([run.recordings[i].state, run.failed > 0], ['refused', true]);
        assert.match(run.recordings[i].reason, refusal(folder, why));
      }
      assert.deepStrictEqual(tree(out), before, 'the first card\'s outputs stay');
    }
    const replaced = await splitCard({ ...options, sources: [two], overwrite: true });
    assert.deepStrictEqual(replaced.recordings.map((r) => r.state), ['done', 'done']);
    assert.notDeepStrictEqual(tree(out), before);

    // A journal that records its sources' sizes alone (as written before) is read as then.
    const old = path.join(out, 'A001', '.extract-take.json');
    const written = JSON.parse(fs.readFileSync(old, 'utf8'));
    written.sources = written.sources.map(({ path: p, bytes }) => ({ path: p, bytes }));
    fs.writeFileSync(old, JSON.stringify(written));
    assert.strictEqual((await splitCard({ ...options, sources: [two] })).recordings[0].state, 'skipped');
    const [changed] = (await splitCard({ ...options, sources: [three], plan: true })).recordings;
    assert.deepStrictEqual([changed.existing.redo, changed.refused], ['its files have changed', undefined]);
  });

test('a take\'s folder or a folder above it that is a symbolic link in the output folder is refused, not followed',
  { skip: process.platform === 'win32' ? 'symbolic links need a privilege' : false }, async (t) => {
    const dir = tempDir(t, 'card');
    const root = path.join(dir, 'card');
    writeTake(root, ['A001.WAV'], { bext: 1000, scene: 'S1' });
    for (const [folder, link] of [['{input}', 'A001'], ['{scene}/{input}', 'S1']]) {
      const out = path.join(dir, `out-${link}`);
      const elsewhere = path.join(dir, `elsewhere-${link}`);
      fs.mkdirSync(elsewhere);
      fs.mkdirSync(out);
      fs.symlinkSync(elsewhere, path.join(out, link));
      const [r] = (await splitCard({ sources: [root], outDir: out, durable: false, folder })).recordings;
      assert.deepStrictEqual([r.state, r.reason], ['failed', `Unable to create the output folder ` +
        `${path.join(out, ...folder.replace('{scene}', 'S1').replace('{input}', 'A001').split('/'))}: ` +
        `${path.join(out, link)} is a symbolic link, and outputs are not written through links`], folder);
      assert.deepStrictEqual(fs.readdirSync(elsewhere), [], folder);
    }
  });

test('an index that cannot be written is a warning, the run\'s result kept; no take\'s folder is at an index\'s name',
  async (t) => {
    const dir = tempDir(t, 'card');
    const root = path.join(dir, 'card');
    writeTake(root, ['index.html.WAV'], { bext: 1000 });
    writeTake(root, ['A002.WAV'], { bext: 5000 });
    const out = path.join(dir, 'out');
    // Given relative, the folders come back absolute, as every other path of the result.
    const relative = (p) => path.relative(process.cwd(), p);
    const plain = await splitCard({ sources: [root], outDir: relative(path.join(dir, 'plain')), durable: false,
      plan: true });
    assert.deepStrictEqual(plain.recordings.map((r) => r.refused), [undefined, undefined], 'without report: no page');
    assert.strictEqual(plain.outDir, path.join(dir, 'plain'));

    const result = await splitCard({ sources: [root], outDir: relative(out), durable: false, report: true });
    assert.deepStrictEqual([result.outDir, result.index], [out, path.join(out, '.extract-card.json')]);
    assert.deepStrictEqual(result.recordings.map((r) => [r.folder, r.state]), [['A002', 'done'],
      ['index.html', 'refused']]);
    assert.strictEqual(result.recordings[1].reason, `folder: index.html.WAV would be written to ` +
      `${path.join(out, 'index.html')}, where the card writes its index page; give a folder template that keeps ` +
      "clear of it, such as '{date}/{input}'");
    assert.ok(fs.statSync(path.join(out, 'index.html')).isFile());
    assert.deepStrictEqual(result.warnings, []);

    // Both indexes stopped by folders in their way: every take is split and said all the same.
    for (const name of ['index.html', '.extract-card.json']) fs.rmSync(path.join(out, name), { force: true });
    for (const name of ['index.html', '.extract-card.json']) fs.mkdirSync(path.join(out, name, 'x'), { recursive: true });
    fs.rmSync(path.join(out, 'A002'), { recursive: true });
    const stopped = await splitCard({ sources: [root], outDir: out, durable: false, report: true });
    assert.deepStrictEqual(stopped.recordings.map((r) => r.state), ['done', 'refused']);
    assert.deepStrictEqual(stopped.warnings, ['.extract-card.json', 'index.html'].map((name) => ({
      code: 'INDEX_FAILED', path: path.join(out, name), message: `Unable to write the ${name === 'index.html' ?
        'report' : 'index'} ${path.join(out, name)}: a folder of that name is in the way` })));
  });

test('grouping a folder\'s files looks at each file a bounded number of times, not once for every take before it', () => {
  const { groupFiles } = require('../lib/card/discover');
  const body = (tr) => {
    const bext = Buffer.alloc(346);
    bext.writeBigUInt64LE(BigInt(tr), 338);
    return bext;
  };
  let reads = 0;
  const probe = (name, tr) => ({ path: `/card/${name}.WAV`, get sampleFormat() {
    reads++;
    return 'pcm';
  }, bitsPerSample: 24, sampleRate: 8000, channels: 2, frames: 100, bext: tr === null ? null : body(tr), ixml: null });
  // Takes of one file each, with and without bext, and one take of two files at the end.
  const count = 2000;
  const probes = [...Array.from({ length: count }, (_, i) => probe(`T${i}_A`, i * 1000)),
    ...Array.from({ length: count }, (_, i) => probe(`N${i}_`, null)), probe('Z1', 5e9), probe('Z2', 5e9 + 100)];
  const { groups } = groupFiles(probes);
  assert.strictEqual(groups.length, 2 * count + 1);
  assert.deepStrictEqual(groups.find((g) => g.probes.length > 1).probes.map((p) => p.path), ['/card/Z1.WAV', '/card/Z2.WAV']);
  assert.ok(reads < 10 * probes.length, `${reads} reads of ${probes.length} files' formats`);
});

test('a file or folder whose name is not UTF-8 is listed as such, its name shown with its bytes, not as missing',
  { skip: process.platform !== 'linux' ? 'names here are always Unicode' : false }, async (t) => {
    const dir = tempDir(t, 'card');
    const root = path.join(dir, 'card');
    const [take] = writeTake(root, ['take.WAV'], { bext: 1000 });
    writeTake(root, ['OK\u00e9.WAV'], { bext: 9000 });
    const bytes = (text) => Buffer.concat([Buffer.from(`${root}/`), Buffer.from(text, 'latin1')]);
    fs.renameSync(take, bytes('A\xe9\xef\xbb\xbf.WAV'));
    fs.mkdirSync(bytes('D\xff'));
    fs.writeFileSync(Buffer.concat([bytes('D\xff'), Buffer.from('/B.WAV')]), fs.readFileSync(path.join(root, 'OK\u00e9.WAV')));
    const plan = await splitCard({ sources: [root], outDir: path.join(dir, 'out'), plan: true });
    assert.deepStrictEqual(plan.recordings.map((r) => r.name), ['OK\u00e9.WAV']);
    const reason = 'its name is not UTF-8 (shown with \\x before each byte that is not): rename it';
    assert.deepStrictEqual(plan.listed, [{ path: path.join(root, 'A\\xE9\ufeff.WAV'), reason },
      { path: path.join(root, 'D\\xFF'), reason }]);
  });
