'use strict';
// The raw functions' face: registration, argument intake and its messages.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('..');
const { listed } = require('./helpers/platform');

test('the module exports two anonymous native functions', () => {
  assert.deepStrictEqual(Object.keys(addon).filter((k) => k === 'extract' || k === 'extractT7X').sort(),
    ['extract', 'extractT7X']);
  for (const name of ['extract', 'extractT7X']) {
    assert.strictEqual(typeof addon[name], 'function');
    assert.strictEqual(addon[name].name, '');
  }
});

// A valid call that touches no file: no session file, no channel selected, an empty range.
const valid = [48000, 2, 1, '[]', '["nowhere/"]', 0, '[0,0]', '[0,0]', ''];

const intakeRows = [
  // [what, position, replacement, message of extract, message of extractT7X]
  ['sample_rate as a string', 0, '48000', 'Invalid number was passed as argument sample_rate', 'Invalid number was passed as argument sample_rate'],
  ['session_ch missing', 1, undefined, 'Invalid number was passed as argument session_ch', 'Invalid number was passed as argument session_ch'],
  ['threads as an object', 2, {}, 'Invalid number was passed as argument threads', 'Invalid number was passed as argument threads'],
  ['session_files as a number', 3, 5, 'Invalid number was passed as argument session_files', 'Invalid string was passed as argument session_files'],
  ['out_files as null', 4, null, 'Invalid number was passed as argument out_files', 'Invalid string was passed as argument out_files'],
  ['mono_stereo as a string', 5, '1', 'Invalid number was passed as argument mono_stereo', 'Invalid number was passed as argument mono_stereo'],
  ['time_limit as an array', 6, [0, 1], 'Invalid number was passed as argument time_limit', 'Invalid string was passed as argument time_limit'],
  ['selected_ch as an array', 7, [1, 0], 'Invalid number was passed as argument selected_ch', 'Invalid string was passed as argument selected_ch'],
  ['log_file_path as a number', 8, 3, null, 'Invalid string was passed as argument log_file_path'],
];

for (const [what, position, replacement, extractMessage, t7xMessage] of intakeRows) {
  for (const [name, message, count] of [['extract', extractMessage, 8], ['extractT7X', t7xMessage, 9]]) {
    if (message === null) continue;
    test(`${name}: ${what} throws "${message}"`, () => {
      const args = valid.slice(0, count);
      args[position] = replacement;
      assert.throws(() => addon[name](...args), (err) => err instanceof Error && err.message === message);
    });
  }
}

test('the first failing position is the one reported, and nothing runs', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-intake-'));
  const prefix = dir + path.sep;
  // threads is bad and so is selected_ch; a valid selection would have created an output.
  assert.throws(() => addon.extract(48000, 1, 'x', '[]', JSON.stringify([prefix]), 0, '[0,0]', 7),
    { message: 'Invalid number was passed as argument threads' });
  assert.throws(() => addon.extract(48000, 1, 1, '[]', JSON.stringify([prefix]), 0, '[0,0]'),
    { message: 'Invalid number was passed as argument selected_ch' });
  assert.deepStrictEqual(fs.readdirSync(dir), []);
  fs.rmSync(dir, { recursive: true });
});

test('extra arguments are ignored and both functions return undefined', () => {
  assert.strictEqual(addon.extract(...valid.slice(0, 8), 'extra', {}, 3), undefined);
  assert.strictEqual(addon.extractT7X(...valid, 'extra', 42), undefined);
});

test('a list text over 10,000 bytes is taken whole', () => {
  // 300 bytes a path, 40 paths: the last one lies far past the old 9,999-byte cut. The length is
  // split over a folder and a file name, as one name may hold at most 255 bytes.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-intake-'));
  const folder = path.join(dir, 'x'.repeat(140));
  fs.mkdirSync(folder);
  const paths = [];
  for (let i = 0; i < 40; i++) paths.push(path.join(folder, `${String(i).padStart(3, '0')}-${'x'.repeat(140)}.bin`));
  assert.ok(JSON.stringify(paths).length > 10000);
  for (const p of paths.slice(0, -1)) fs.writeFileSync(p, '');
  const last = paths[paths.length - 1];
  for (const [name, extra] of [['extract', []], ['extractT7X', ['']]]) {
    assert.throws(() => addon[name](48000, 2, 1, JSON.stringify(paths), JSON.stringify([dir + path.sep]), 0, '[0,1]', '[1,0]', ...extra),
      (err) => err.message.includes(listed(last)) && err.code === 'ENOENT', name);
  }
  fs.rmSync(dir, { recursive: true });
});

test('a path holding a NUL byte is refused before any file is touched', () => {
  // The system would take each path up to its NUL: every output of the prefix "dir/target\0" would
  // be dir/target, one replacing the other, and "s.bin\0x" would open s.bin.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-intake-'));
  const input = path.join(dir, 's.bin');
  fs.writeFileSync(input, Buffer.alloc(0x8000 + 0x50000));
  const nul = (p) => `["${p.replace(/\\/g, '\\\\')}\0x"]`;  // a real NUL byte, which JSON.stringify escapes
  const files = JSON.stringify([input]);
  const prefix = JSON.stringify([dir + path.sep]);
  const rows = [
    ['session_files[0]', nul(input), prefix, ''],
    ['out_files[0]', files, nul(path.join(dir, 'target')), ''],
    ['log_file_path', files, prefix, `${path.join(dir, 'REC.LOG')}\0x`],
  ];
  for (const [what, sessionFiles, outFiles, log] of rows) {
    for (const [name, extra] of [['extract', []], ['extractT7X', [log]]]) {
      if (name === 'extract' && what === 'log_file_path') continue;
      assert.throws(() => addon[name](1000, 2, 1, sessionFiles, outFiles, 0, '[0,1]', '[1,1]', ...extra),
        { message: `${what}: a path must not contain a NUL character` }, `${name} ${what}`);
    }
  }
  assert.deepStrictEqual(fs.readdirSync(dir), ['s.bin']);
  fs.rmSync(dir, { recursive: true });
});
