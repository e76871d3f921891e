'use strict';
// ASC MHL manifests of a split, their chain and a folder's verification: the files validate
// against the format's schemas (where xmllint and the schemas are at hand), each split adds a
// generation, and `extract verify` tells a file changed or gone from one as listed.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const addon = require('..');
const { c4Id } = require('../lib/mhl');
const { main } = require('../lib/cli');
const { kinds, tempDir } = require('./helpers/split-fixtures');

const root = path.resolve(__dirname, '..');
// The format's schemas and examples: shared/ beside the clone (or beside its worktrees' folder).
const reference = [path.join(root, '..', 'shared'), path.join(root, '..', '..', 'shared')]
  .map((dir) => path.join(dir, 'reference', 'ascmhl')).find((dir) => fs.existsSync(path.join(dir, 'ASCMHL.xsd')));
const xmllint = spawnSync('xmllint', ['--version']).status === 0;
const noSchema = !reference ? 'the ASC MHL schemas are not at hand' : !xmllint ? 'xmllint is not installed' : false;

const MANIFEST_NAME = /^(\d{4})_out_\d{4}-\d\d-\d\d_\d{6}Z\.mhl$/;

async function run(args) {
  let stdout = '';
  let stderr = '';
  const io = { stdout: { write: (s) => { stdout += s; } }, stderr: { write: (s) => { stderr += s; } } };
  const code = await main(['node', 'extract', ...args], io);
  return { code, stdout, stderr };
}

// The chain's schema imports the manifest's from the web: a copy that imports the local one.
function chainSchema(dir) {
  const text = fs.readFileSync(path.join(reference, 'ASCMHLDirectory.xsd'), 'utf8')
    .replace(/schemaLocation="[^"]*"/, `schemaLocation="${path.join(reference, 'ASCMHL.xsd')}"`);
  const file = path.join(dir, 'ASCMHLDirectory.xsd');
  fs.writeFileSync(file, text);
  return file;
}

function validates(schema, file) {
  const lint = spawnSync('xmllint', ['--noout', '--nonet', '--schema', schema, file], { encoding: 'utf8' });
  assert.strictEqual(lint.status, 0, `${file}: ${lint.stderr}`);
}

test('the C4 id of the format\'s example manifest is the one its example chain lists', { skip: !reference }, () => {
  const chain = fs.readFileSync(path.join(reference, 'example-ascmhl_chain.xml'), 'utf8');
  const listed = /<c4>([^<]+)<\/c4>/.exec(chain)[1];
  assert.strictEqual(c4Id(fs.readFileSync(path.join(reference, 'example-0001.mhl'))), listed);
});

test('each split with a manifest adds a generation that lists its outputs; manifests and chain validate', async (t) => {
  const dir = tempDir(t, 'mhl');
  const input = kinds.recording.make(dir);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  const first = await addon.splitRecording({ ...input, outDir, manifest: true, hashInputs: 'whole' });
  const second = await addon.splitRecording({ ...input, outDir, manifest: true, select: [2], overwrite: true, to: 1 });
  assert.deepStrictEqual([first.manifest.generation, second.manifest.generation], [1, 2]);

  const folder = path.join(outDir, 'ascmhl');
  const names = fs.readdirSync(folder).filter((name) => name.endsWith('.mhl')).sort();
  assert.deepStrictEqual(names.map((name) => MANIFEST_NAME.exec(name)[1]), ['0001', '0002']);
  assert.deepStrictEqual(names.map((name) => path.join(folder, name)), [first.manifest.path, second.manifest.path]);
  const chain = fs.readFileSync(path.join(folder, 'ascmhl_chain.xml'), 'utf8');
  names.forEach((name, i) => {
    assert.ok(chain.includes(`<hashlist sequencenr="${i + 1}">\n    <path>${name}</path>\n` +
      `    <c4>${c4Id(fs.readFileSync(path.join(folder, name)))}</c4>`), name);
  });

  const text = fs.readFileSync(first.manifest.path, 'utf8');
  assert.match(text, /<process>transfer<\/process>/);
  assert.match(text, new RegExp(`<tool version="${require('../package.json').version}">extract</tool>`));
  assert.match(text, new RegExp(`<hostname>${os.hostname()}</hostname>`));
  for (const file of first.files) {
    const hash = new RegExp(`<path size="${file.bytes}" lastmodificationdate="[^"]+\\+00:00">${path.basename(file.path)}` +
      `</path>\\s*<xxh64 action="original" hashdate="[^"]+">${file.xxh64}</xxh64>`);
    assert.match(text, hash);
  }
  for (const hashed of first.inputs) assert.ok(text.includes(`${hashed.path} bytes 0-${hashed.bytes} xxh64 ${hashed.xxh64}`));

  if (noSchema) return t.skip(noSchema);
  for (const name of names) validates(path.join(reference, 'ASCMHL.xsd'), path.join(folder, name));
  validates(chainSchema(dir), path.join(folder, 'ascmhl_chain.xml'));
});

test('extract verify passes on a fresh split, and names a changed, a missing and an unlisted file', async (t) => {
  const dir = tempDir(t, 'mhl');
  const input = kinds.session.make(dir);
  const outDir = path.join(dir, 'out');
  const made = await run(['session', ...input.files, '-r', '8000', '-c', '4', '-o', outDir, '--to', '1', '--mhl',
    '--verify', '-n', 'take/{channel}']);
  assert.strictEqual(made.code, 0, made.stderr);
  assert.match(made.stdout, /take[\\/]1\.WAV +1 +- +-?\d+\.\d +-?\d+\.\d +23\.5 KiB  [0-9a-f]{16}\n/);
  assert.match(made.stdout, /\nRead back from the disk: every output holds what was written\nManifest: .*0001_out_.*Z\.mhl\n/);

  const fresh = await run(['verify', outDir]);
  assert.deepStrictEqual([fresh.code, fresh.stderr], [0, '']);
  assert.match(fresh.stdout, /against 1 manifest:\n {2}status {3}path\n( {2}ok {7}take\/\d\.WAV\n){4}4 files: 4 ok, 0 changed, 0 missing\n$/);

  const changed = path.join(outDir, 'take', '2.WAV');
  const bytes = fs.readFileSync(changed);
  bytes[bytes.length - 1] ^= 1;
  fs.writeFileSync(changed, bytes);
  fs.rmSync(path.join(outDir, 'take', '3.WAV'));
  fs.writeFileSync(path.join(outDir, 'notes.txt'), 'not split');
  const after = await run(['verify', outDir]);
  assert.strictEqual(after.code, 1);
  assert.match(after.stdout, /\n {2}changed {2}take\/2\.WAV {2}\(\d+ bytes, xxh64 [0-9a-f]{16}; listed \d+ bytes, xxh64 [0-9a-f]{16}\)\n/);
  assert.match(after.stdout, /\n {2}missing {2}take\/3\.WAV\n/);
  assert.match(after.stdout, /\n {2}unlisted notes\.txt \(in no manifest; not checked\)\n/);
  assert.match(after.stdout, /4 files: 2 ok, 1 changed, 1 missing\n$/);

  // The same through the Promise API, with a manifest that no longer is what the chain lists.
  const manifest = fs.readdirSync(path.join(outDir, 'ascmhl')).find((name) => name.endsWith('.mhl'));
  fs.appendFileSync(path.join(outDir, 'ascmhl', manifest), '\n');
  const progress = [];
  const result = await addon.verifyFolder(outDir, { onProgress: (p) => progress.push(p) });
  assert.strictEqual(result.ok, false);
  assert.deepStrictEqual(result.files.map((f) => [f.path, f.status]),
    [['take/1.WAV', 'ok'], ['take/2.WAV', 'changed'], ['take/3.WAV', 'missing'], ['take/4.WAV', 'ok']]);
  assert.deepStrictEqual(result.unlisted, ['notes.txt']);
  assert.deepStrictEqual(result.manifests.map((m) => m.status), ['changed']);
  assert.deepStrictEqual(progress.map((p) => p.filesDone), [1, 2, 3, 4]);
  assert.strictEqual(progress[3].bytesDone, progress[3].bytesTotal);

  const controller = new AbortController();
  controller.abort();
  await assert.rejects(addon.verifyFolder(outDir, { signal: controller.signal }), { name: 'AbortError' });
  const none = await run(['verify', dir]);
  assert.deepStrictEqual([none.code, none.stdout], [1, '']);
  assert.match(none.stderr, /^extract: Unable to verify .+: no manifest is listed in .+ascmhl_chain\.xml\n$/);
});
