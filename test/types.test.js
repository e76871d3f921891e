'use strict';
// lib/index.d.ts and the README against what the code does: the options a scan takes, and the
// codes of the warnings a result may carry.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { scanSession } = require('..');

const root = path.join(__dirname, '..');
const types = fs.readFileSync(path.join(root, 'lib', 'index.d.ts'), 'utf8');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

function sourcesBelow(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const file = path.join(dir, e.name);
    if (e.isDirectory()) return sourcesBelow(file);
    return e.name.endsWith('.js') ? [file] : [];
  });
}

test('ScanOptions leaves out of SplitOptions exactly the options a scan refuses', async () => {
  const body = types.match(/^export interface SplitOptions \{\n([\s\S]*?)^\}/m)[1];
  const splitNames = [...body.matchAll(/^ {2}(\w+)\??:/gm)].map((m) => m[1]);
  const omit = types.match(/^export interface ScanOptions extends Omit<SplitOptions, ([^>]*)>/m)[1];
  const omitted = [...omit.matchAll(/'(\w+)'/g)].map((m) => m[1]);
  const refused = [];
  for (const name of splitNames) {
    await scanSession({ [name]: undefined }).catch((err) => {
      if (/not an option of a scan/.test(err.message)) refused.push(name);
    });
  }
  assert.deepStrictEqual(omitted.sort(), refused.sort());
});

test('every warning code the package gives is in the types and in the README', () => {
  const codes = new Set(sourcesBelow(path.join(root, 'lib')).flatMap((file) =>
    [...fs.readFileSync(file, 'utf8').matchAll(/code: '([A-Z]+(?:_[A-Z]+)+)',\s*path:/g)].map((m) => m[1])));
  assert.ok(codes.has('MANIFEST_NOT_WRITTEN'), [...codes].join(' '));
  for (const code of codes) {
    assert.ok(types.includes(`'${code}'`), `${code} is not in lib/index.d.ts`);
    assert.ok(readme.includes(`\`${code}\``), `${code} is not in README.md`);
  }
});
