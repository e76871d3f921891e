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
const { kinds, tempDir, snapshot } = require('./helpers/split-fixtures');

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
  const io = { stdout: { write: (s, done) => { stdout += s; done(); } }, stderr: { write: (s) => { stderr += s; } } };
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
  // A folder without ascmhl/, and one whose ascmhl/ lists nothing.
  const empty = path.join(dir, 'empty');
  fs.mkdirSync(path.join(empty, 'ascmhl'), { recursive: true });
  for (const [folder, why] of [[dir, 'it holds no ascmhl folder'], [empty, `no manifest is listed in ${path.join(empty, 'ascmhl', 'ascmhl_chain.xml')}`]]) {
    const none = await run(['verify', folder]);
    assert.deepStrictEqual([none.code, none.stdout, none.stderr], [1, '', `extract: Unable to verify ${folder}: ${why}\n`]);
  }
});

const windows = process.platform === 'win32';
const noLinks = windows ? 'symbolic links and FIFOs need POSIX' : false;
const native = require('../lib/addon');

// A split of the recording with a manifest into dir/out (made): { input, outDir, result }.
async function manifestSplit(dir, options = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const input = kinds.recording.make(dir);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir, { recursive: true });
  const result = await addon.splitRecording({ ...input, outDir, manifest: true, ...options });
  return { input, outDir, result };
}

// The folder's one manifest edited, and the chain's C4 id of it made right again.
function editManifest(outDir, edit) {
  const folder = path.join(outDir, 'ascmhl');
  const name = fs.readdirSync(folder).find((n) => n.endsWith('.mhl'));
  const file = path.join(folder, name);
  const before = fs.readFileSync(file);
  fs.writeFileSync(file, edit(before.toString('utf8')));
  const chain = path.join(folder, 'ascmhl_chain.xml');
  fs.writeFileSync(chain, fs.readFileSync(chain, 'utf8').replace(c4Id(before), c4Id(fs.readFileSync(file))));
}

const hashEntry = (listed, size, xxh64) => `    <hash>\n      <path size="${size}">${listed}</path>\n` +
  `      ${xxh64 === null ? '<md5 action="original">00000000000000000000000000000000</md5>' : `<xxh64 action="original">${xxh64}</xxh64>`}\n` +
  '    </hash>\n';

test('a chain, a manifest or a manifest folder that verify cannot trust is refused, naming it; a split with a manifest refuses it before any file changes', { skip: noLinks }, async (t) => {
  const dir = tempDir(t, 'mhl');
  const outside = path.join(dir, 'OUTSIDE.mhl');
  fs.writeFileSync(outside, '<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0"/>');
  const chainOf = (entries, ns = ' xmlns="urn:ASC:MHL:DIRECTORY:v2.0"') => `<?xml version="1.0" encoding="UTF-8"?>\n<ascmhldirectory${ns}>\n` +
    entries.map(([nr, name, c4 = c4Id(fs.readFileSync(outside))]) => `<hashlist sequencenr="${nr}"><path>${name}</path><c4>${c4}</c4></hashlist>\n`).join('') +
    '</ascmhldirectory>\n';
  const setChain = (text) => (folder) => fs.writeFileSync(path.join(folder, 'ascmhl_chain.xml'), text);
  const chain = /Unable to read manifest chain \S+ascmhl_chain\.xml: /;
  const cases = [
    // [label, what to do to ascmhl/, the refusal]
    ['a path out of the folder', setChain(chainOf([[1, '../../OUTSIDE.mhl']])), /entry 1: path "\.\.\/\.\.\/OUTSIDE\.mhl" names no file in ascmhl\//],
    ['an absolute path', setChain(chainOf([[1, outside]])), /entry 1: path ".+OUTSIDE\.mhl" names no file in ascmhl\//],
    ['no path', setChain(chainOf([[1, '']])), /entry 1: path "" names no file in ascmhl\//],
    ['a chain without a namespace', setChain(chainOf([[1, 'x.mhl']], '')), /not an ASC MHL v2 chain/],
    ['a chain in another namespace', setChain(chainOf([[1, 'x.mhl']], ' xmlns="urn:other"')), /not an ASC MHL v2 chain/],
    ...['abc', '1.5', '0', '-2', '99999999999999999999'].map((nr) => [`sequencenr ${nr}`, setChain(chainOf([[nr, 'x.mhl']])),
      new RegExp(`entry 1: sequencenr "${nr.replace('.', '\\.')}" is not a positive whole number`)]),
    ['a chain cut short', (folder) => fs.truncateSync(path.join(folder, 'ascmhl_chain.xml'), 60), /not well-formed XML: /],
    ['a FIFO for the chain', (folder) => {
      fs.rmSync(path.join(folder, 'ascmhl_chain.xml'));
      spawnSync('mkfifo', [path.join(folder, 'ascmhl_chain.xml')]);
    }, /it is not a regular file$/],
    ['a link for the chain', (folder) => {
      const moved = path.join(dir, `chain-${Math.random()}`);
      fs.renameSync(path.join(folder, 'ascmhl_chain.xml'), moved);
      fs.symlinkSync(moved, path.join(folder, 'ascmhl_chain.xml'));
    }, /it is a symbolic link$/],
  ].map(([label, setUp, why]) => [label, setUp, new RegExp(chain.source + why.source)]);
  const manifest = /Unable to read manifest \S+0001_out_\S+Z\.mhl: /;
  cases.push(...[
    ['a manifest that is a link to a device', (folder, name) => {
      fs.rmSync(path.join(folder, name));
      fs.symlinkSync('/dev/zero', path.join(folder, name));
    }, /it is a symbolic link$/],
    ['a manifest that is a FIFO', (folder, name) => {
      fs.rmSync(path.join(folder, name));
      spawnSync('mkfifo', [path.join(folder, name)]);
    }, /it is not a regular file$/],
    ['a manifest in another namespace', (folder) => editManifest(path.dirname(folder), (text) => text.replace('urn:ASC:MHL:v2.0', 'urn:other')),
      /not an ASC MHL v2 manifest/],
    ['a manifest cut short', (folder, name) => fs.truncateSync(path.join(folder, name), 900), /not well-formed XML: /],
  ].map(([label, setUp, why]) => [label, setUp, new RegExp(manifest.source + why.source), 'verify only']));
  cases.push(['an ascmhl that is a link', (folder) => {
    const moved = path.join(dir, `ascmhl-${Math.random()}`);
    fs.renameSync(folder, moved);
    fs.symlinkSync(moved, folder);
  }, /Unable to use the manifest folder \S+ascmhl: it is a symbolic link/]);

  for (const [label, setUp, refusal, verifyOnly] of cases) {
    const at = path.join(dir, label.replace(/\W+/g, '-'));
    const { input, outDir } = await manifestSplit(at);
    const folder = path.join(outDir, 'ascmhl');
    setUp(folder, fs.readdirSync(folder).find((n) => n.endsWith('.mhl')));
    await assert.rejects(addon.verifyFolder(outDir), { message: refusal }, label);
    if (verifyOnly) continue;
    // Nothing is published, nothing in ascmhl/ rewritten.
    const before = [snapshot(outDir), fs.lstatSync(path.join(folder, 'ascmhl_chain.xml')).isFile() ? snapshot(folder) : null];
    await assert.rejects(addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true, select: [1] }), { message: refusal }, label);
    assert.deepStrictEqual([snapshot(outDir), before[1] && snapshot(folder)], before, label);
  }
});

test('verify reports each odd listed entry as that file\'s row, with the reason, and checks every other one', { skip: noLinks }, async (t) => {
  const dir = tempDir(t, 'mhl');
  const { outDir, result } = await manifestSplit(dir);
  const [first, , , last] = result.files;
  // An output replaced by a link to a copy out of the folder; a listed file reached through a
  // linked folder; a real change in another output.
  const copy = path.join(dir, 'copy.WAV');
  fs.copyFileSync(first.path, copy);
  fs.rmSync(first.path);
  fs.symlinkSync(copy, first.path);
  fs.mkdirSync(path.join(dir, 'elsewhere'));
  fs.writeFileSync(path.join(dir, 'elsewhere', 'secret.txt'), 'secret');
  const secret = await native._hashFile(path.join(dir, 'elsewhere', 'secret.txt'));
  fs.symlinkSync(path.join(dir, 'elsewhere'), path.join(outDir, 'via'));
  const bytes = fs.readFileSync(last.path);
  bytes[bytes.length - 1] ^= 1;
  fs.writeFileSync(last.path, bytes);
  fs.mkdirSync(path.join(outDir, 'folder.WAV'));
  spawnSync('mkfifo', [path.join(outDir, 'fifo.WAV')]);
  fs.symlinkSync('loop.WAV', path.join(outDir, 'loop.WAV'));
  fs.writeFileSync(path.join(outDir, 'name.WAV'), 'secret');
  fs.writeFileSync(path.join(outDir, 'md5.WAV'), 'secret');
  const added = [
    // [as listed, what the manifest says, status, reason]
    ['via/secret.txt', [secret.bytes, secret.xxh64], 'changed', 'via is a symbolic link'],
    ['folder.WAV', [0, secret.xxh64], 'changed', 'it is a folder'],
    ['fifo.WAV', [0, secret.xxh64], 'changed', 'it is not a regular file'],
    ['loop.WAV', [0, secret.xxh64], 'changed', 'it is a symbolic link'],
    ['name.WAV&#0;.gone', [secret.bytes, secret.xxh64], 'missing', 'the listed path names no file of the folder'],
    ['', [0, secret.xxh64], 'missing', 'the listed path names no file of the folder'],
    ['.', [0, secret.xxh64], 'missing', 'the listed path names no file of the folder'],
    ['md5.WAV', [secret.bytes, null], 'changed', 'no xxh64 in the manifest; cannot check'],
  ];
  editManifest(outDir, (text) => text.replace('  </hashes>', `${added.map(([p, [size, xxh64]]) => hashEntry(p, size, xxh64)).join('')}  </hashes>`));

  const verified = await addon.verifyFolder(outDir);
  const rows = (files) => files.map((f) => [f.path, f.status, f.reason]);
  assert.deepStrictEqual(rows(verified.files), [
    [path.basename(first.path), 'changed', 'it is a symbolic link'],
    ...result.files.slice(1, 3).map((f) => [path.basename(f.path), 'ok', null]),
    [path.basename(last.path), 'changed', null],
    ...added.map(([p, , status, reason]) => [p.replace('&#0;', '\0'), status, reason]),
  ]);
  assert.strictEqual(verified.ok, false);
  const cli = await run(['verify', outDir]);
  assert.strictEqual(cli.code, 1, cli.stderr);
  assert.match(cli.stdout, /\n {2}changed {2}via\/secret\.txt {2}\(via is a symbolic link\)\n/);
  assert.match(cli.stdout, /\n {2}changed {2}md5\.WAV {2}\(no xxh64 in the manifest; cannot check\)\n/);
  assert.match(cli.stdout, /\n12 files: 2 ok, 7 changed, 3 missing\n$/);
});

test('verify fails on a manifest in ascmhl/ that the chain does not list, and on a chain it cannot read it says which', async (t) => {
  const dir = tempDir(t, 'mhl');
  const { input, outDir } = await manifestSplit(dir);
  // A chain rewritten with the second generation alone would leave the first one's files unchecked.
  const second = await addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true, select: [2] });
  const folder = path.join(outDir, 'ascmhl');
  const chain = path.join(folder, 'ascmhl_chain.xml');
  fs.writeFileSync(chain, fs.readFileSync(chain, 'utf8').replace(/ {2}<hashlist sequencenr="1">[^]*?<\/hashlist>\n/, ''));
  const stray = fs.readdirSync(folder).find((n) => n.startsWith('0001_'));
  const result = await addon.verifyFolder(path.relative(process.cwd(), outDir));
  assert.strictEqual(result.ok, false);
  assert.deepStrictEqual(result.manifests, [
    { path: second.manifest.path, generation: 2, status: 'ok' },
    { path: path.join(folder, stray), generation: 1, status: 'unlisted' },
  ]);
  assert.ok(result.files.every((f) => path.isAbsolute(f.listed.manifest)));
  const cli = await run(['verify', outDir]);
  assert.strictEqual(cli.code, 1);
  assert.ok(cli.stdout.includes(`\n  unlisted ascmhl/${stray} (a manifest the chain does not list; not checked)\n`), cli.stdout);

  const refusals = [
    [['verify'], 2, /^extract: expected the folder to verify \(the one that holds ascmhl\/\)\n$/],
    [['verify', path.join(dir, 'gone')], 1, /^extract: Unable to verify \S+gone: no such folder\n$/],
  ];
  for (const [args, code, stderr] of refusals) {
    const refused = await run(args);
    assert.deepStrictEqual([refused.code, refused.stdout], [code, ''], args.join(' '));
    assert.match(refused.stderr, stderr);
  }
});

test('a manifest a killed split left unlisted is listed by the next split before its own; any other stays unlisted', async (t) => {
  const dir = tempDir(t, 'mhl');
  const { input, outDir } = await manifestSplit(dir);
  for (const channel of [2, 3]) await addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true, select: [channel] });
  const folder = path.join(outDir, 'ascmhl');
  const name = (n) => fs.readdirSync(folder).find((m) => m.startsWith(`000${n}_`));
  // Split 3 killed once its manifest was in place, before the chain listed it; and the chain as
  // an older writer left it, listing 2 and not 1 (written before the chain's last: not taken in).
  const chain = path.join(folder, 'ascmhl_chain.xml');
  fs.writeFileSync(chain, fs.readFileSync(chain, 'utf8').replace(/ {2}<hashlist sequencenr="[13]">[^]*?<\/hashlist>\n/g, ''));
  const [killed, below] = [name(3), name(1)];
  const text = fs.readFileSync(path.join(folder, killed), 'utf8');
  const others = {
    '0004_out_2001-02-03_040506Z.mhl': text.slice(0, -20),  // not well-formed
    '0005_another_2001-02-03_040506Z.mhl': text,  // not a name this writer gives here
    '0006_out_2001-02-03_040506Z.mhl': text,  // two of one generation
    '0006_out_2001-02-03_040507Z.mhl': text,
  };
  for (const [other, bytes] of Object.entries(others)) fs.writeFileSync(path.join(folder, other), bytes);
  assert.strictEqual((await addon.verifyFolder(outDir)).ok, false);

  const next = await addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true, select: [4] });
  assert.strictEqual(next.manifest.generation, 7);
  const verified = await addon.verifyFolder(outDir);
  assert.deepStrictEqual(verified.manifests.map((m) => [path.basename(m.path), m.status]), [
    [name(2), 'ok'], [killed, 'ok'], [path.basename(next.manifest.path), 'ok'],
    ...[below, ...Object.keys(others)].sort().map((n) => [n, 'unlisted']),
  ]);
  assert.ok(fs.readFileSync(chain, 'utf8').includes(`<hashlist sequencenr="3">\n    <path>${killed}</path>\n` +
    `    <c4>${c4Id(Buffer.from(text))}</c4>`));
  assert.strictEqual(fs.readFileSync(path.join(folder, killed), 'utf8'), text);
});

test('a split with a manifest writes none through a link, and refuses before any file changes what it could not write', { skip: noLinks }, async (t) => {
  const dir = tempDir(t, 'mhl');
  const { input, outDir } = await manifestSplit(dir);
  const folder = path.join(outDir, 'ascmhl');
  // A link at the name a temporary of the chain once had leads nowhere now.
  const target = path.join(dir, 'target.txt');
  fs.writeFileSync(target, 'kept');
  fs.symlinkSync(target, path.join(folder, `.ascmhl_chain.xml-${process.pid}.tmp`));
  const second = await addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true, select: [1] });
  assert.strictEqual(second.manifest.generation, 2);
  assert.strictEqual(fs.readFileSync(target, 'utf8'), 'kept');
  assert.deepStrictEqual(fs.readdirSync(folder).filter((n) => n.endsWith('.part')), []);

  const cases = [
    // [label, options or what to do first, the refusal]
    ['a cut whose name a manifest cannot hold', { cuts: [{ from: 0, to: 1, name: '\uFFFE' }] },
      /^Unable to write manifest in \S+ascmhl: the name of the output file \S+\uFFFE\/t7x_\S+_ch1\.WAV holds a character that XML cannot hold$/u],
    ['outputs named into the manifests\' folder', { name: 'ASCMHL/{channel}' },
      /^Unable to write manifest in \S+ascmhl: the output file \S+ASCMHL.1\.WAV would be written into the manifests' folder; /],
    ['a manifest name of the last generation a chain can hold', () => {
      fs.writeFileSync(path.join(folder, `${Number.MAX_SAFE_INTEGER}_x_Z.mhl`), '');
    }, /^Unable to write manifest in \S+ascmhl: its generations run out \(9007199254740991 is there already\)$/],
    ['a file at ascmhl', () => {
      fs.renameSync(folder, path.join(dir, 'moved'));
      fs.writeFileSync(folder, '');
    }, /^Unable to use the manifest folder \S+ascmhl: it is not a folder$/],
  ];
  for (const [label, setUp, refusal] of cases) {
    if (typeof setUp === 'function') setUp();
    const before = snapshot(outDir);
    await assert.rejects(addon.splitRecording({ ...input, outDir, manifest: true, overwrite: true,
      ...(typeof setUp === 'function' ? {} : setUp) }), { message: refusal }, label);
    assert.deepStrictEqual(snapshot(outDir), before, label);
    assert.deepStrictEqual(fs.readdirSync(outDir).filter((n) => n === '\uFFFE'), [], label);
  }
});

test('splits with a manifest into one folder from worker threads at once each add a generation of their own', async (t) => {
  const { Worker } = require('node:worker_threads');
  const dir = tempDir(t, 'mhl');
  const input = kinds.recording.make(dir);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  const code = `const { workerData, parentPort } = require('node:worker_threads');
    require(workerData.root).splitRecording({ ...workerData.input, outDir: workerData.outDir, manifest: true,
      select: [workerData.channel] }).then((r) => parentPort.postMessage(r.manifest.generation),
      (err) => parentPort.postMessage(err.message));`;
  const generations = await Promise.all([1, 2, 3, 4].map((channel) => new Promise((resolve, reject) => {
    const worker = new Worker(code, { eval: true, workerData: { root, input, outDir, channel } });
    worker.on('message', resolve).on('error', reject);
  })));
  assert.deepStrictEqual(generations.sort(), [1, 2, 3, 4]);
  const verified = await addon.verifyFolder(outDir);
  assert.deepStrictEqual(verified.manifests.map((m) => [m.generation, m.status]), [[1, 'ok'], [2, 'ok'], [3, 'ok'], [4, 'ok']]);
  assert.deepStrictEqual([verified.ok, verified.files.length, verified.unlisted], [true, 4, []]);
});

test('a manifest that fails once the outputs are published is a warning: the split resolves, the command exits 1', async (t) => {
  const dir = tempDir(t, 'mhl');
  const input = kinds.recording.make(dir);
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  const lock = native._lockFolder;
  native._lockFolder = (folder, name) => {
    throw Object.assign(new Error(`Unable to lock ${folder}/${name}: No space left on device`), { code: 'ENOSPC' });
  };
  t.after(() => {
    native._lockFolder = lock;
  });
  const result = await addon.splitRecording({ ...input, outDir, manifest: true });
  assert.strictEqual(result.manifest, null);
  assert.deepStrictEqual(result.warnings, [{ code: 'MANIFEST_NOT_WRITTEN', path: path.join(outDir, 'ascmhl'),
    message: `Unable to lock ${path.join(outDir, 'ascmhl')}/.ascmhl_chain.lock: No space left on device` }]);
  assert.strictEqual(result.files.length, 4);
  // The outputs are there; the manifest folder this split made is not.
  assert.deepStrictEqual(fs.readdirSync(outDir).sort(), result.files.map((f) => path.basename(f.path)).sort());

  const cli = await run(['recording', ...input.files, '--log', input.log, '-o', outDir, '--mhl', '-y']);
  assert.strictEqual(cli.code, 1);
  assert.match(cli.stderr, /^extract: warning: Unable to lock \S+ascmhl\/\.ascmhl_chain\.lock: No space left on device\n$/);
  assert.match(cli.stdout, /Wrote 4 files/);
});

test('a manifest\'s name fits in a name, its generation counts whole numbers only, and what XML cannot hold is not written', async (t) => {
  const dir = tempDir(t, 'mhl');
  const input = kinds.recording.make(dir);
  // An input whose name holds what XML cannot (a control character; Windows names hold none, but
  // U+FFFF), and an output folder whose name is as long as a name may be.
  const notXml = process.platform === 'win32' ? '\uFFFF' : '\x01';
  const odd = path.join(dir, `REC${notXml}A.WAV`);
  fs.copyFileSync(input.files[0], odd);
  const outDir = path.join(dir, `${'d'.repeat(240)}\u00e9`);
  fs.mkdirSync(path.join(outDir, 'ascmhl'), { recursive: true });
  fs.writeFileSync(path.join(outDir, 'ascmhl', '9999999999999999999999_x_Z.mhl'), '');
  const result = await addon.splitRecording({ ...input, files: [odd, input.files[1]], outDir, manifest: true, hashInputs: 'whole' });
  const name = path.basename(result.manifest.path);
  assert.strictEqual(result.manifest.generation, 1);
  assert.match(name, /^0001_d+_\d{4}-\d\d-\d\d_\d{6}Z\.mhl$/);
  assert.strictEqual(Buffer.byteLength(name), 255);
  const text = fs.readFileSync(result.manifest.path, 'utf8');
  assert.ok(text.includes(`${path.join(dir, 'REC\uFFFDA.WAV')} bytes 0-`), text);
  fs.rmSync(path.join(outDir, 'ascmhl', '9999999999999999999999_x_Z.mhl'));
  assert.strictEqual((await addon.verifyFolder(outDir)).ok, true);
  if (noSchema) return t.skip(noSchema);
  validates(path.join(reference, 'ASCMHL.xsd'), result.manifest.path);
  validates(chainSchema(dir), result.manifest.chain);
});

test('--json gives the manifest\'s and the inputs\' paths absolute, and the manifest records the inputs\' absolute paths', async (t) => {
  const dir = tempDir(t, 'mhl');
  const input = kinds.recording.make(dir);
  const cwd = process.cwd();
  process.chdir(dir);
  try {  // back before the folder is removed: Windows removes no process's working folder
    const made = await run(['recording', 'REC1.WAV', 'REC2.WAV', '--log', 'REC.LOG', '-o', 'out', '--mhl', '--json']);
    assert.strictEqual(made.code, 0, made.stderr);
    const result = JSON.parse(made.stdout);
    const real = fs.realpathSync(dir);
    assert.deepStrictEqual([result.manifest.path, result.manifest.chain, ...result.inputs.map((i) => i.path)]
      .map((p) => path.isAbsolute(p) && fs.realpathSync(p).startsWith(real)), [true, true, true, true]);
    const text = fs.readFileSync(result.manifest.path, 'utf8');
    for (const file of input.files) assert.ok(text.includes(`\n${path.join(process.cwd(), path.basename(file))} bytes `), text);
    const verified = JSON.parse((await run(['verify', 'out', '--json'])).stdout);
    assert.ok(verified.files.every((f) => f.listed.manifest === result.manifest.path), JSON.stringify(verified.files));
  } finally {
    process.chdir(cwd);
  }
});
