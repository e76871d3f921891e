'use strict';
// Errors the native side rejects with carry the stack of the caller's call, their message, code
// and path as the native side made them.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('..');
const { systemMessage } = require('./helpers/platform');

test('a native rejection has the stack of the call that started it', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'extract-stack-'));
  test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const folder = path.join(dir, 'folder');  // a folder as a session file: the engine refuses to open it
  fs.mkdirSync(folder);
  const missing = path.join(dir, 'missing.wav');
  const session = { files: [folder], sampleRate: 8000, channels: 2 };
  const rows = [
    // [what rejected, call, message, code, path]
    ['the probe', () => addon.splitRecording({ files: [missing], outDir: dir }),
      `Unable to open recording file ${missing}: No such file or directory`, 'ENOENT', missing],
    ['the split', () => addon.splitSession({ ...session, outDir: dir }),
      `Unable to open session file ${folder}: Is a directory`, 'EISDIR', folder],
    ['the scan', () => addon.scanSession(session), `Unable to open session file ${folder}: Is a directory`, 'EISDIR',
      folder],
  ];
  for (const [what, call, message, code, where] of rows) {
    const err = await call().then(() => assert.fail(`${what}: resolved`), (e) => e);
    const expected = systemMessage(message);
    if (typeof expected === 'string') assert.strictEqual(err.message, expected, what);
    else assert.match(err.message, expected, what);
    assert.deepStrictEqual({ code: err.code, path: err.path }, { code, path: where }, what);
    assert.ok(err.stack.startsWith(`Error: ${err.message}\n    at `), `${what}: ${err.stack}`);
    assert.ok(err.stack.includes(__filename), `${what}: the caller's frame missing from ${err.stack}`);
  }
});
