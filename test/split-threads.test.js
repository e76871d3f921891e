'use strict';
// The Promise API across threads and lifetimes: worker_threads, a worker ended mid-split, a
// process that exits mid-split, and the ES module entry.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { kinds, tempDir, snapshot } = require('./helpers/split-fixtures');

const root = path.resolve(__dirname, '..');

// Runs `body` (the text of an async function of `data` and `post`) in a worker that loads the package.
function inWorker(body, data) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const api = require(${JSON.stringify(root)});
    const post = (message) => parentPort.postMessage(message);
    (${body})(api, workerData, post).then((r) => post({ done: r }), (e) => post({ failed: String(e) }));`;
  return new Worker(source, { eval: true, workerData: data });
}

test('splits run in several worker threads at once, each with its own instance', async (t) => {
  const dir = tempDir(t);
  const inputs = { session: kinds.session.make(dir), recording: kinds.recording.make(dir) };
  const runs = ['session', 'recording', 'session'].map((kind, i) => {
    const outDir = path.join(dir, `out${i}`);
    fs.mkdirSync(outDir);
    const worker = inWorker(`async (api, { kind, options }) => {
      const split = kind === 'session' ? api.splitSession : api.splitRecording;
      const result = await split(options);
      return result.files.map((f) => f.path);
    }`, { kind, options: { ...inputs[kind], outDir, to: 2 } });
    return new Promise((resolve, reject) => {
      worker.on('message', resolve);
      worker.on('error', reject);
    }).finally(() => worker.terminate()).then((message) => ({ kind, outDir, message }));
  });
  for (const { kind, outDir, message } of await Promise.all(runs)) {
    assert.deepStrictEqual(message, { done: [1, 2, 3, 4].map((c) => path.join(outDir, kinds[kind].outputName(c))) });
  }
  assert.ok(snapshot(path.join(dir, 'out0'))['Channel-1.WAV'].equals(snapshot(path.join(dir, 'out2'))['Channel-1.WAV']));
});

// What the worker posts first (or its failure).
const firstMessage = (worker) => new Promise((resolve, reject) => {
  worker.once('message', resolve);
  worker.once('error', reject);
});

test('ending a worker mid-split stops the split, removes its outputs and keeps the process alive', async (t) => {
  for (const kind of ['session', 'recording']) {
    const input = kinds[kind].makeLong(tempDir(t));
    const outDir = tempDir(t);
    const worker = inWorker(`async (api, { kind, options }, post) => {
      const split = kind === 'session' ? api.splitSession : api.splitRecording;
      let told = false;
      await split({ ...options, onProgress: () => { if (!told) post('started'); told = true; } });
      return 'finished';
    }`, { kind, options: { ...input, outDir } });
    const first = await firstMessage(worker);
    assert.strictEqual(first, 'started', kind);
    const exitCode = await worker.terminate();
    assert.strictEqual(exitCode, 1, kind);  // terminated, not finished
    assert.deepStrictEqual(fs.readdirSync(outDir), [], kind);
  }
});

// The end report is the last moment before publishing: a worker ended while its callback runs
// there publishes nothing, so files the split would have replaced stay as they were.
test('ending a worker in the end report publishes nothing and keeps the files an overwrite would replace', async (t) => {
  for (const kind of ['session', 'recording']) {
    const input = kinds[kind].makeLong(tempDir(t));
    const outDir = tempDir(t);
    const names = [1, 2, 3, 4].map((c) => kinds[kind].outputName(c));
    for (const name of names) fs.writeFileSync(path.join(outDir, name), 'OLD');
    const worker = inWorker(`async (api, { kind, options }, post) => {
      const split = kind === 'session' ? api.splitSession : api.splitRecording;
      await split({ ...options, overwrite: true, onProgress: (p) => {
        if (p.framesDone !== p.framesTotal) return;
        post('in the end report');
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);  // until terminated
      } });
      return 'finished';
    }`, { kind, options: { ...input, outDir } });
    const first = await firstMessage(worker);
    assert.strictEqual(first, 'in the end report', kind);
    assert.strictEqual(await worker.terminate(), 1, kind);
    assert.deepStrictEqual(snapshot(outDir), Object.fromEntries(names.map((n) => [n, Buffer.from('OLD')])), kind);
  }
});

test('a process that exits in the middle of a split exits cleanly with its own code', (t) => {
  const input = kinds.session.makeLong(tempDir(t));
  const outDir = tempDir(t);
  const script = `
    const { splitSession } = require(${JSON.stringify(root)});
    splitSession({ ...${JSON.stringify({ ...input, outDir })}, onProgress: () => process.exit(7) });`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 7, child.stderr);
});

test('the package name gives the ES module entry to import and the CommonJS one to require', () => {
  // Run inside the package, whose "exports" map its own name.
  const script = `
    import * as esm from 'extract';
    import { createRequire } from 'node:module';
    const cjs = createRequire(import.meta.url)('extract');
    const names = ['extract', 'extractT7X', 'scanRecording', 'scanSession', 'splitCard', 'splitRecording', 'splitSession',
      'verifyFolder'];
    for (const name of names) if (esm[name] !== cjs[name] || typeof esm[name] !== 'function') throw new Error(name);
    if (cjs !== createRequire(import.meta.url)('./lib/index.js')) throw new Error('require');
    console.log(Object.keys(esm).filter((k) => k !== 'default').sort().join(','));`;
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: root, encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout.trim(),
    'extract,extractT7X,scanRecording,scanSession,splitCard,splitRecording,splitSession,verifyFolder');
});
