'use strict';
// `npm start`: the demo makes its samples, splits both through the command and says what it wrote.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./helpers/split-fixtures');

// Sign changes of a 24-bit mono WAV's samples after its header; a tone of f Hz has about 2 f a second.
function signChanges(file, dataOffset) {
  const wav = fs.readFileSync(file);
  let changes = 0;
  let previous = 0;
  for (let at = dataOffset; at + 3 <= wav.length; at += 3) {
    const value = wav.readIntLE(at, 3);
    if (value !== 0 && previous !== 0 && Math.sign(value) !== Math.sign(previous)) changes++;
    if (value !== 0) previous = value;
  }
  return changes;
}

test('the demo splits a session and a recording and each channel is its own tone', (t) => {
  const dir = tempDir(t, 'demo');
  const child = spawnSync(process.execPath, [path.join(__dirname, '..', 'scripts', 'demo.js'), dir], { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stderr, '');  // no terminal, so no bar
  assert.match(child.stdout, /Wrote 8 files of 0:00:03\.000 \(144000 frames\)/);
  assert.match(child.stdout, /Wrote 4 files of 0:00:03\.000 \(144000 frames\)/);

  const session = fs.readdirSync(path.join(dir, 'session')).sort();
  assert.deepStrictEqual(session, [1, 2, 3, 4, 5, 6, 7, 8].map((c) => `Channel-${c}.WAV`).sort());
  const recording = fs.readdirSync(path.join(dir, 'recording')).sort();
  assert.deepStrictEqual(recording, [1, 2, 3, 4].map((c) => `t7x_2023-05-01_12-30-00_ch${c}.WAV`));
  for (const name of recording) {
    const wav = fs.readFileSync(path.join(dir, 'recording', name));
    for (const id of ['bext', 'iXML', 'cue ', 'LIST']) assert.ok(wav.includes(id), `${name} has ${id}`);
  }

  // Three seconds of each session channel: its note (262 Hz up to 523 Hz) shows in the sign changes.
  const notes = [261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25];
  notes.forEach((hz, i) => {
    const changes = signChanges(path.join(dir, 'session', `Channel-${i + 1}.WAV`), 44);
    assert.ok(Math.abs(changes - 6 * hz) < 10, `channel ${i + 1}: ${changes} sign changes for ${hz} Hz`);
  });
});
