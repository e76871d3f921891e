'use strict';
// Output names from the `name` template and the iXML each mono output carries, through the
// Promise API and the command, on a generated recording with four named tracks.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { DOMParser } = require('@xmldom/xmldom');
const { splitRecording, splitSession } = require('..');
const { writeRecording, writeLog, bextBody } = require('./helpers/recording');
const { ixmlDocument, FOUR_TRACKS, fieldDocument, FIELD_UID, FIELD_FAMILY, FIELD_TRACKS } = require('./helpers/ixml');
const { kinds, tempDir, sample, RATE, DATE_CODE, STEM } = require('./helpers/split-fixtures');
const { windows, withSystemTexts } = require('./helpers/platform');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const TIMESTAMP = 0xFFFFF000n;   // samples since midnight in iXML; moving it on carries into the high half
const TIME_REFERENCE = 5000n;    // bext and its copy in iXML

// The recording: 4 channels of 24 bits, 3 s at 8 kHz in two files. bext's origination date is
// 2024-02-29 13:14:15, the log's date 2023-05-01 12:30:00.
function makeRecording(t, { ixml = Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS, timestamp: TIMESTAMP,
  timeReference: TIME_REFERENCE })), originDate = '2024-02-29', originTime = '13:14:15', description = 'scene 4',
withBext = true } = {}) {
  const dir = tempDir(t, 'names');
  const files = [path.join(dir, 'REC1.WAV'), path.join(dir, 'REC2.WAV')];
  const bext = withBext ? bextBody({ description, timeReference: TIME_REFERENCE }) : null;
  bext?.write(originDate, 320, 10, 'latin1');
  bext?.write(originTime, 330, 8, 'latin1');
  writeRecording(files, { channels: 4, bitsPerSample: 24, sampleRate: RATE, framesPerFile: RATE * 1.5, sample, bext, ixml });
  const log = path.join(dir, 'REC.LOG');
  writeLog(log, { dateCode: DATE_CODE, markers: [] });
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  return { dir, files, log, outDir, ixml, options: { files, sampleRate: RATE, channels: 4, outDir, to: 2 } };
}

function chunksOf(file) {
  const found = {};
  for (let at = 12; at + 8 <= file.length;) {
    const size = file.readUInt32LE(at + 4);
    found[file.toString('latin1', at, at + 4)] = file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return found;
}

// Every file below dir, as '/'-separated paths.
function listing(dir) {
  return fs.readdirSync(dir, { recursive: true })
    .filter((p) => fs.statSync(path.join(dir, p)).isFile()).map((p) => p.split(path.sep).join('/')).sort();
}

test('name templates: defaults, tracks, padded channels, fields and folders', async (t) => {
  const rows = [
    // [template, select, log?, expected names in channel order]
    [undefined, [1, 4], true, [`${STEM}_ch1.WAV`, `${STEM}_ch4.WAV`]],
    [undefined, [2], false, ['t7x_2024-02-29_13-14-15_ch2.WAV']],
    ['{track}', [1, 2, 3], true, ['Boom.WAV', 'Lav 1_2.WAV', 'Lav.WAV']],
    ['{channel:02} {track}', [1, 2, 3, 4], true, ['01 Boom.WAV', '02 Lav 1_2.WAV', '03 Lav.WAV', '04 Lav.WAV']],
    ['{date}/{track}', [1, 4], true, ['2023-05-01/Boom.WAV', '2023-05-01/Lav.WAV']],
    ['{input}/{date}_{time}/ch{channel}', [3], false, ['REC1/2024-02-29_13-14-15/ch3.WAV']],
    // A template that ends in the extension keeps its own, not a second one.
    ['{track}.wav', [1], true, ['Boom.wav']],
    ['{date}/{channel}.WAV', [2], true, ['2023-05-01/2.WAV']],
  ];
  for (const [name, select, withLog, expected] of rows) {
    const rec = makeRecording(t);
    const result = await splitRecording({ ...rec.options, select, name, log: withLog ? rec.log : undefined });
    const label = `${name} ${select}`;
    assert.deepStrictEqual(result.files.map((f) => path.relative(rec.outDir, f.path).split(path.sep).join('/')), expected, label);
    assert.deepStrictEqual(listing(rec.outDir), [...expected].sort(), label);
    assert.deepStrictEqual(result.files.map((f) => f.track), select.map((c) => FOUR_TRACKS.find((tr) => (tr.interleave ?? tr.channel) === c).name), label);
    assert.strictEqual(result.ixml, 'rewritten');
    // The audio is the channel's whatever the name.
    for (const file of result.files) {
      const data = chunksOf(fs.readFileSync(file.path)).data;
      assert.strictEqual(data.length, 2 * RATE * 3);
      for (const frame of [0, 9999, 2 * RATE - 1]) assert.strictEqual(data.readIntLE(frame * 3, 3), sample(file.channel - 1, frame), label);
    }
  }

  // The command: folders by date, files by track.
  const rec = makeRecording(t);
  const child = spawnSync(process.execPath, [bin, 'recording', ...rec.files, '--log', rec.log, '-o', rec.outDir,
    '-r', String(RATE), '-c', '4', '--to', '1', '-s', '1,2', '--name', '{date}/{track}'], { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(listing(rec.outDir), ['2023-05-01/Boom.WAV', '2023-05-01/Lav 1_2.WAV']);
  assert.match(child.stdout, /\n {2}2023-05-01[\\/]Boom\.WAV +1 +Boom +-?[\d.]+ +-?[\d.]+ +[\d.]+ KiB\n/);

  // Sessions: the default keeps its name, and take the same fields (a session has no track names).
  const dir = tempDir(t, 'names');
  const input = kinds.session.make(dir);
  const session = await splitSession({ ...input, outDir: dir, to: 1, select: [2], name: 'S/{input}-{channel:02}-{track}' });
  assert.deepStrictEqual(session.files.map((f) => [path.relative(dir, f.path), f.track]), [[path.join('S', 'take-02-ch2.WAV'), null]]);
  const plain = await splitSession({ ...input, outDir: dir, to: 1, select: [3] });
  assert.strictEqual(plain.files[0].path, path.join(dir, 'Channel-3.WAV'));
});

test('two outputs of one name are refused before anything is written, naming both channels', async (t) => {
  const rec = makeRecording(t);
  await assert.rejects(splitRecording({ ...rec.options, name: 'x/{track}', log: rec.log }), (err) => {
    assert.ok(err instanceof RangeError);
    assert.match(err.message, /^name: channels 3 and 4 would both be written to x\/Lav\.WAV/);
    return true;
  });
  await assert.rejects(splitRecording({ ...rec.options, name: '{date}/../x' }), /^RangeError: name: .*below the output folder/);
  assert.deepStrictEqual(fs.readdirSync(rec.outDir), []);  // not even the folder
  // Nor over the recording it is made from.
  const before = fs.readFileSync(rec.files[0]);
  await assert.rejects(splitRecording({ ...rec.options, outDir: rec.dir, select: [1], name: '{input}' }),
    new RegExp(`^RangeError: name: channel 1 would be written over the input file ${rec.files[0].replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`));
  assert.ok(fs.readFileSync(rec.files[0]).equals(before));

  const child = spawnSync(process.execPath, [bin, 'recording', ...rec.files, '-o', rec.outDir, '-r', String(RATE), '-c', '4',
    '--to', '1', '--name', '{track}'], { encoding: 'utf8' });
  assert.strictEqual(child.status, 2);
  assert.match(child.stderr, /^extract: --name: channels 3 and 4 would both be written to Lav\.WAV/);
  assert.deepStrictEqual(fs.readdirSync(rec.outDir), []);
});

// Every entry below dir (hidden ones too) with each file's bytes.
function tree(dir) {
  return Object.fromEntries(fs.readdirSync(dir, { recursive: true }).sort().map((p) => {
    const at = path.join(dir, p);
    return [p, fs.statSync(at).isFile() ? fs.readFileSync(at) : 'folder'];
  }));
}

test('an output path longer than the system takes is refused as such before any audio is read', async (t) => {
  const dir = tempDir(t, 'names');
  const input = kinds.session.make(dir);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  // Each folder within a name's 200 bytes, all of them past PATH_MAX (Windows: 32,767 units).
  const folders = Array(windows ? 170 : 25).fill('a'.repeat(200));
  const output = path.join(outDir, ...folders, '1.WAV');
  const progress = [];
  await assert.rejects(splitSession({ ...input, outDir, select: [1], name: [...folders, '{channel}'].join('/'),
    onProgress: (p) => progress.push(p) }), (err) => {
    // Matched in two parts: a pattern of the whole path passes what a regular expression may hold.
    const prefix = `Unable to create output file ${output}: `;
    assert.ok(err.message.startsWith(prefix), 'the message names the output');
    assert.match(err.message.slice(prefix.length), withSystemTexts(/^File name too long$/));
    assert.strictEqual(err.code, 'ENAMETOOLONG');
    assert.strictEqual(err.path, output);
    return true;
  });
  assert.deepStrictEqual(progress, []);
  assert.deepStrictEqual(fs.readdirSync(outDir), []);
});

test('a split whose outputs exist already is refused, changing nothing, unless asked to replace them', async (t) => {
  // Two takes, one after the other, into one folder by date: the second would replace the first.
  const rec = makeRecording(t);
  const take = { ...rec.options, log: rec.log, name: '{date}/{track}', select: [1, 2, 3] };
  await splitRecording(take);
  const first = path.join(rec.outDir, '2023-05-01', 'Boom.WAV');
  const before = tree(rec.outDir);
  const second = { ...take, from: 1 };
  const rows = [
    // [what, options, the refusal]
    ['every output', second, `3 outputs exist already, e.g. ${first}; give overwrite: true to replace them`],
    ['one output', { ...second, select: [1] }, `1 output exists already, ${first}; give overwrite: true to replace it`],
  ];
  for (const [what, options, message] of rows) {
    await assert.rejects(splitRecording(options), (err) => {
      assert.strictEqual(err.message, message, what);
      assert.strictEqual(err.code, 'EEXIST', what);
      assert.strictEqual(err.path, first, what);
      return true;
    });
    assert.deepStrictEqual(tree(rec.outDir), before, what);
  }
  // An output that the silence check may leave out counts too: it is planned.
  await assert.rejects(splitRecording({ ...second, skipSilent: true }), { code: 'EEXIST' });

  // The command names its flag; with it (or -y) the outputs are replaced.
  const args = [bin, 'recording', ...rec.files, '--log', rec.log, '-o', rec.outDir, '--name', '{date}/{track}', '-s', '1-3',
    '--from', '1'];
  const refused = spawnSync(process.execPath, args, { encoding: 'utf8' });
  assert.strictEqual(refused.status, 1);
  assert.strictEqual(refused.stderr, `extract: 3 outputs exist already, e.g. ${first}; give --overwrite to replace them\n`);
  assert.strictEqual(refused.stdout, '');
  assert.deepStrictEqual(tree(rec.outDir), before);
  for (const flag of ['--overwrite', '-y']) {
    const child = spawnSync(process.execPath, [...args, flag, '--to', flag === '-y' ? '2.5' : '2'], { encoding: 'utf8' });
    assert.strictEqual(child.status, 0, child.stderr);
    assert.strictEqual(chunksOf(fs.readFileSync(first)).data.length, 3 * RATE * (flag === '-y' ? 1.5 : 1), flag);
  }

  // overwrite: true replaces them all together.
  const replaced = await splitRecording({ ...second, overwrite: true });
  assert.deepStrictEqual(listing(rec.outDir), ['2023-05-01/Boom.WAV', '2023-05-01/Lav 1_2.WAV', '2023-05-01/Lav.WAV']);
  for (const file of replaced.files) {
    const data = chunksOf(fs.readFileSync(file.path)).data;
    assert.strictEqual(data.length, 3 * RATE, file.path);
    assert.strictEqual(data.readIntLE(0, 3), sample(file.channel - 1, RATE), file.path);
  }
});

test('the take\'s scene, take, tape and project name outputs: from iXML, else from the bext description', async (t) => {
  const ixml = (inner) => Buffer.from(`<?xml version="1.0"?>\n<BWFXML>\n  ${inner}\n</BWFXML>\n`);
  const all = ixml('<PROJECT>Feature &amp; Co</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>Day 2</TAPE>');
  const lines = 'sSPEED=025.000-ND\r\nsSCENE=7B\r\nsTAKE=004\r\nsTAPE=T01\r\nsPROJECT=Doc\r\n';
  const template = '{project}/{scene}-{take}/{tape}_{channel}';
  const rows = [
    // [what, iXML body (null: none), bext description (null: no bext), template, the first output's name or refusal]
    ['all from iXML, which goes before bext', all, lines, template, 'Feature & Co/12A-3/Day 2_1'],
    ['all from bext without iXML, lines ended by CR LF', null, lines, template, 'Doc/7B-004/T01_1'],
    ['what iXML lacks or leaves empty from bext, lines ended by LF', ixml('<SCENE> </SCENE><TAKE>9</TAKE>'),
      'sSCENE=21\nsTAPE=x\n', '{scene}-{take}', '21-9'],
    ['iXML that is not well-formed: bext', Buffer.from('<BWFXML><SCENE>1</BWFXML>'), 'sSCENE=2', '{scene}', '2'],
    ['only a SCENE of the root counts', ixml('<NOTE><SCENE>1</SCENE></NOTE>'), 'sSCENE=2', '{scene}', '2'],
    ['a key is matched whole', null, 'sSCENE_NOTE=x\nsSCENE=5\n', 'S{scene}', 'S5'],
    ['text made safe for a file name', ixml('<SCENE>../../escape</SCENE><TAKE>a/b</TAKE>'), null, '{scene}/{take}',
      '__._escape/a_b'],
    ['bext text in UTF-8', null, Buffer.from('sSCENE=Szene ü\n').toString('latin1'), '{scene}', 'Szene ü'],
    ['bext text in Latin-1', null, 'sSCENE=Café\n', '{scene}', 'Café'],
    // A field the recording does not fill is refused, naming the file, before anything is written.
    ['every field filled but one', ixml('<PROJECT>P</PROJECT><TAPE>T</TAPE>'), 'sTAKE=1', '{project}/{tape}-{take}-{scene}',
      /^name: \{scene\} is empty: the iXML and bext description of .*REC1\.WAV name no scene$/],
    ['no bext at all', ixml('<TAKE>1</TAKE>'), null, '{tape}/{take}', /^name: \{tape\} is empty: the iXML and bext description of .*REC1\.WAV name no tape$/],
    ['no usable text', ixml('<SCENE>...</SCENE>'), null, '{scene}/{channel}', /^name: \{scene\} is empty: .*REC1\.WAV names the scene "\.\.\.", which leaves nothing for a file name$/],
  ];
  for (const [what, body, description, name, expected] of rows) {
    const rec = makeRecording(t, { ixml: body, description: description ?? '', withBext: description !== null });
    if (expected instanceof RegExp) {
      await assert.rejects(splitRecording({ ...rec.options, select: [1], name }), (err) => {
        assert.ok(err instanceof RangeError, what);
        assert.match(err.message, expected, what);
        return true;
      });
      assert.deepStrictEqual(fs.readdirSync(rec.outDir), [], what);
    } else {
      const result = await splitRecording({ ...rec.options, select: [1], name });
      assert.deepStrictEqual(listing(rec.outDir), [`${expected}.WAV`], what);
      assert.strictEqual(result.files[0].path, path.join(rec.outDir, ...expected.split('/')) + '.WAV', what);
    }
  }

  // The command: a take of its own per folder; a field the recording does not fill is a usage error.
  const rec = makeRecording(t, { ixml: null, description: lines });
  const args = [bin, 'recording', ...rec.files, '-o', rec.outDir, '--to', '1', '-s', '2'];
  const child = spawnSync(process.execPath, [...args, '--name', '{scene}/{take}/{channel}'], { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.deepStrictEqual(listing(rec.outDir), ['7B/004/2.WAV']);
  const none = makeRecording(t, { ixml: null });
  const empty = spawnSync(process.execPath, [bin, 'recording', ...none.files, '-o', none.outDir, '--name', '{take}'],
    { encoding: 'utf8' });
  assert.strictEqual(empty.status, 2);
  assert.strictEqual(empty.stderr, `extract: --name: {take} is empty: the iXML and bext description of ${none.files[0]} name no take\n`);

  // A session's files say nothing of their take.
  const dir = tempDir(t, 'names');
  const input = kinds.session.make(dir);
  await assert.rejects(splitSession({ ...input, outDir: dir, to: 1, name: '{channel}-{take}' }), {
    name: 'RangeError', message: 'name: {take} is a recording\'s field: a session\'s files name no take',
  });
  assert.deepStrictEqual(fs.readdirSync(dir).filter((n) => n.endsWith('.WAV')), []);
});

test('a stopped or failed split takes away the folders it made, and only those', {
  // Wine removes a folder that held an open handle a moment after the handle closes, so the
  // parent's removal right after finds it not empty; not seen on Linux, Windows itself not run here.
  skip: windows && 'Wine keeps a just-released folder for a moment',
}, async (t) => {
  const input = kinds.recording.makeLong(tempDir(t));
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'kept'));
  const ac = new AbortController();
  await assert.rejects(splitRecording({ ...input, outDir: dir, name: 'kept/new/deeper/{channel}', signal: ac.signal,
    onProgress: () => ac.abort() }), (err) => err === ac.signal.reason);
  assert.deepStrictEqual(fs.readdirSync(dir, { recursive: true }), ['kept']);

  // The second output's name is a folder: the first one's folder, made for it, goes again.
  fs.mkdirSync(path.join(dir, '2', 'take.WAV'), { recursive: true });
  fs.writeFileSync(path.join(dir, '2', 'take.WAV', 'inside'), '');
  await assert.rejects(splitRecording({ ...input, outDir: dir, select: [1, 2], name: '{channel}/take' }),
    { code: 'EISDIR', path: path.join(dir, '2', 'take.WAV') });
  assert.deepStrictEqual(listing(dir), ['2/take.WAV/inside']);
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['2', 'kept']);
});

test('a symbolic link at a folder the template makes is refused, and nothing outside the output folder is touched', {
  skip: windows && 'symbolic links need rights that a Windows test run may lack',
}, async (t) => {
  const rows = [
    // [template, where the link is, below the output folder]
    ['{input}/{track}', 'REC1'],
    ['{date}/{track}', '2023-05-01'],
    ['kept/{input}/{track}', 'kept/REC1'],
  ];
  for (const [name, at] of rows) {
    const rec = makeRecording(t);
    const victim = path.join(rec.dir, 'victim');
    fs.mkdirSync(victim);
    fs.writeFileSync(path.join(victim, 'Boom.WAV'), 'not the output\'s');
    fs.mkdirSync(path.dirname(path.join(rec.outDir, at)), { recursive: true });
    fs.symlinkSync(path.relative(path.dirname(path.join(rec.outDir, at)), victim), path.join(rec.outDir, at));
    const before = fs.readdirSync(rec.outDir, { recursive: true }).sort();
    const output = path.join(rec.outDir, at, 'Boom.WAV');
    await assert.rejects(splitRecording({ ...rec.options, log: rec.log, select: [1], name }), {
      code: 'ELOOP', path: output,
      message: `Unable to create output file ${output}: ${path.join(rec.outDir, at)} is a symbolic link, and outputs are not written through links`,
    }, name);
    assert.deepStrictEqual(fs.readdirSync(victim), ['Boom.WAV'], name);
    assert.strictEqual(fs.readFileSync(path.join(victim, 'Boom.WAV'), 'utf8'), 'not the output\'s', name);
    assert.deepStrictEqual(fs.readdirSync(rec.outDir, { recursive: true }).sort(), before, name);
  }

  // The command says the same.
  const rec = makeRecording(t);
  const victim = path.join(rec.dir, 'victim');
  fs.mkdirSync(victim);
  fs.symlinkSync('../victim', path.join(rec.outDir, 'REC1'));
  const child = spawnSync(process.execPath, [bin, 'recording', ...rec.files, '-o', rec.outDir, '-r', String(RATE), '-c', '4',
    '--to', '1', '-s', '1', '--name', '{input}/{track}'], { encoding: 'utf8' });
  assert.strictEqual(child.status, 1);
  assert.strictEqual(child.stderr, `extract: Unable to create output file ${path.join(rec.outDir, 'REC1', 'Boom.WAV')}: ` +
    `${path.join(rec.outDir, 'REC1')} is a symbolic link, and outputs are not written through links\n`);
  assert.deepStrictEqual(fs.readdirSync(victim), []);
});

test('an iXML timestamp at a rate of its own moves on by the start in that rate, bext in the file\'s', async (t) => {
  const ixml = Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS, timestamp: TIMESTAMP, timeReference: TIME_REFERENCE })
    .replace(/<TIMESTAMP_SAMPLE_RATE>\d+</, `<TIMESTAMP_SAMPLE_RATE>${RATE * 6}<`));
  const rec = makeRecording(t, { ixml });
  const [file] = (await splitRecording({ ...rec.options, from: 0.5, select: [2] })).files;
  const chunks = chunksOf(fs.readFileSync(file.path));
  const text = (name) => new RegExp(`<${name}>\\s*(\\d+)\\s*<`).exec(chunks.iXML.toString('utf8'))[1];
  const pair = (hi, lo) => (BigInt(text(hi)) << 32n) + BigInt(text(lo));
  assert.strictEqual(pair('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'), TIMESTAMP + BigInt(RATE * 3));
  assert.strictEqual(chunks.bext.readBigUInt64LE(338), TIME_REFERENCE + BigInt(RATE / 2));
});

test('each output\'s iXML describes its own track and start; bext moves on alike', async (t) => {
  const rec = makeRecording(t);
  const result = await splitRecording({ ...rec.options, from: 0.5, select: [2, 3, 4], name: '{channel}', log: rec.log });
  const advance = BigInt(RATE / 2);
  for (const file of result.files) {
    const chunks = chunksOf(fs.readFileSync(file.path));
    const doc = new DOMParser().parseFromString(chunks.iXML.toString('utf8'), 'text/xml');
    const text = (name) => Array.from(doc.getElementsByTagName(name)).map((e) => e.textContent.trim());
    const pair = (hi, lo) => (BigInt(text(hi)[0]) << 32n) + BigInt(text(lo)[0]);
    const label = `channel ${file.channel}`;
    assert.deepStrictEqual(text('NAME'), [file.track], label);
    const recorderChannel = String(FOUR_TRACKS.find((tr) => (tr.interleave ?? tr.channel) === file.channel).channel);
    assert.deepStrictEqual([text('TRACK_COUNT'), text('CHANNEL_INDEX'), text('INTERLEAVE_INDEX')],
      [['1'], [recorderChannel], ['1']], label);
    assert.strictEqual(pair('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'), TIMESTAMP + advance);
    assert.strictEqual(pair('BWF_TIME_REFERENCE_HIGH', 'BWF_TIME_REFERENCE_LOW'), TIME_REFERENCE + advance);
    assert.strictEqual(chunks.bext.readBigUInt64LE(338), TIME_REFERENCE + advance);
    assert.strictEqual(doc.getElementsByTagName('VENDOR_EXTRA')[0].textContent, 'as written');
    assert.deepStrictEqual(text('PROJECT'), ['Feature & Co']);
    assert.strictEqual(chunks.bext.toString('latin1', 0, 7), 'scene 4');
  }
  assert.deepStrictEqual(result.files.map((f) => f.track), ['Lav 1/2', 'Lav', 'Lav']);

  // keepIxml: every output carries the recording's document as it is.
  const kept = await splitRecording({ ...rec.options, outDir: rec.dir, from: 0.5, select: [1], keepIxml: true });
  assert.strictEqual(kept.ixml, 'kept');
  assert.ok(chunksOf(fs.readFileSync(kept.files[0].path)).iXML.equals(rec.ixml));
});

test('without a log the date comes from bext, else from the first file\'s time, never 1980', async (t) => {
  const fromBext = makeRecording(t);
  const a = await splitRecording({ ...fromBext.options, select: [1], name: '{date} {time}' });
  assert.strictEqual(path.basename(a.files[0].path), '2024-02-29 13-14-15.WAV');

  const rows = [['2023-02-29', '10:00:00'], ['', ''], ['2023-05-01', '25:00:00']];
  for (const [originDate, originTime] of rows) {
    const rec = makeRecording(t, { originDate, originTime });
    const when = new Date(2022, 6, 14, 9, 8, 7);  // local time, as the names show it
    fs.utimesSync(rec.files[0], when, when);
    const result = await splitRecording({ ...rec.options, select: [1] });
    assert.strictEqual(path.basename(result.files[0].path), 't7x_2022-07-14_09-08-07_ch1.WAV', `${originDate} ${originTime}`);
  }
});

test('iXML that is not well-formed is copied as it was, and the result says so', async (t) => {
  const broken = Buffer.from('<BWFXML><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK_LIST></BWFXML>');
  // A track name that decodes to a terminal's escape sequence.
  const escaping = Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS }).replace('<NAME>Boom', '<NAME>Boom&#x1B;[2J'));
  for (const ixml of [broken, escaping]) {
    const rec = makeRecording(t, { ixml });
    const result = await splitRecording({ ...rec.options, from: 1, select: [1, 2], name: '{track}' });
    assert.strictEqual(result.ixml, 'malformed');
    assert.deepStrictEqual(result.files.map((f) => [path.basename(f.path), f.track]), [['ch1.WAV', null], ['ch2.WAV', null]]);
    for (const file of result.files) assert.ok(chunksOf(fs.readFileSync(file.path)).iXML.equals(ixml));
  }

  const rec = makeRecording(t, { ixml: escaping });
  const child = spawnSync(process.execPath, [bin, 'recording', ...rec.files, '-o', rec.dir, '-r', String(RATE), '-c', '4',
    '--to', '1', '-s', '1', '--name', '{date}/{track}'], { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.match(child.stderr, /iXML is not well-formed XML; each output carries it unchanged/);
  assert.match(child.stdout, /2024-02-29[\\/]ch1\.WAV +1 /);
  assert.doesNotMatch(child.stdout + child.stderr, /\x1b/);
});

test('the mono outputs of a two-track recording say what a field recorder\'s own mono files say, and keep every other byte', async (t) => {
  const LOW = 2350375830;  // the signed LOW -1944591466, plus 2^32
  const signed = (n) => String(n >= 2 ** 31 ? n - 2 ** 32 : n);
  const rows = [
    // [padding, padTo]: a shorter body is padded back with the recording's padding; none, none.
    [' ', 4000],
    ['\0', 4000],
    [' ', 0],
  ];
  for (const [pad, padTo] of rows) {
    const dir = tempDir(t, 'field');
    const files = [path.join(dir, 'A101_1.WAV')];
    const ixml = fieldDocument({ pad, padTo });
    writeRecording(files, { channels: 2, bitsPerSample: 24, sampleRate: RATE, framesPerFile: 2 * RATE, sample,
      bext: bextBody({ timeReference: BigInt(LOW) }), ixml });
    const result = await splitRecording({ files, sampleRate: RATE, channels: 2, outDir: dir, name: '{cut}/{track}',
      cuts: [{ from: 0, to: 1, name: 'a' }, { from: 1, to: 2, name: 'b' }] });
    assert.strictEqual(result.ixml, 'rewritten');
    const uids = new Set();
    for (const file of result.files) {
      const start = file.cut === 'a' ? 0 : RATE;
      const label = `${JSON.stringify(pad)} ${padTo} ${file.cut}/${file.track}`;
      const chunks = chunksOf(fs.readFileSync(file.path));
      const uid = /<FILE_UID>([^<]*)<\/FILE_UID>/.exec(chunks.iXML.toString('latin1'))[1];
      // A new FILE_UID in the recording's form: its prefix, then digits where it has digits.
      assert.match(uid, /^USSDVGR1112089007124\d{12}$/, label);
      uids.add(uid);
      const points = [{ type: 'RELATIVE', low: 100 - start }, { type: 'ABSOLUTE', low: 5 }, { type: 'RELATIVE', low: 9000 - start }]
        .filter((p) => p.low >= 0).map((p) => ({ ...p, low: String(p.low) }));
      const expected = fieldDocument({
        uid, name: path.basename(file.path), parent: { name: 'A101_1.WAV', uid: FIELD_UID }, totalFiles: '2',
        setIndex: String(file.channel), tracks: [{ ...FIELD_TRACKS[file.channel - 1], interleave: 1 }],
        lo: String(2190940753 + start), low: signed(LOW + start), points, pad, padTo });
      assert.strictEqual(chunks.iXML.toString('latin1'), expected.toString('latin1'), label);
      assert.strictEqual(chunks.bext.readBigUInt64LE(338), BigInt(LOW + start), label);  // iXML and bext agree
    }
    assert.strictEqual(uids.size, 4);
    assert.ok(!uids.has(FIELD_UID) && !uids.has(FIELD_FAMILY));
  }
});
