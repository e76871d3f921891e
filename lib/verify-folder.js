'use strict';
// verifyFolder(dir): every file the folder's ASC MHL manifests list hashed again and compared
// with the newest generation that lists it; the manifests themselves checked against the C4 ids
// of the chain; the files no manifest lists named, not failed.
const fs = require('node:fs');
const path = require('node:path');
const addon = require('./addon');
const { readManifests, FOLDER, CHAIN } = require('./mhl');
const { typeError, describe } = require('./errors');
const { checkRunHooks, refuseUnknownNames } = require('./validate');

// The files below dir, as manifests name them ('/' between folders), the manifest folder and
// dot names (scratch files of a split) left out.
function filesBelow(dir, prefix = '') {
  const found = [];
  for (const entry of fs.readdirSync(path.join(dir, prefix), { withFileTypes: true })) {
    if (entry.name.startsWith('.') || (prefix === '' && entry.name === FOLDER)) continue;
    const name = prefix === '' ? entry.name : `${prefix}/${entry.name}`;
    if (entry.isDirectory()) found.push(...filesBelow(dir, name));
    else if (entry.isFile()) found.push(name);
  }
  return found;
}

function checkOptions(dir, options) {
  if (typeof dir !== 'string' || dir === '') throw typeError(`dir: expected a folder's path, got ${describe(dir)}`);
  if (options === null || typeof options !== 'object') throw typeError(`options: expected an object, got ${describe(options)}`);
  refuseUnknownNames(options, 'verify', ['onProgress', 'signal']);
  const { onProgress, signal } = options;
  checkRunHooks(onProgress, signal);
  return { onProgress, signal };
}

// Resolves to { ok, files: [{ path, status ('ok', 'changed', 'missing'), bytes, xxh64, listed:
// { bytes, xxh64, manifest } }], unlisted: [path], manifests: [{ path, generation, status }] }.
// Progress after every file: { filesDone, filesTotal, bytesDone, bytesTotal }; an abort is seen
// between files.
async function verifyFolder(dir, options = {}) {
  const { onProgress, signal } = checkOptions(dir, options);
  if (signal && signal.aborted) throw signal.reason;
  const manifests = readManifests(dir);
  if (manifests.length === 0) {
    const error = new Error(`Unable to verify ${dir}: no manifest is listed in ${path.join(dir, FOLDER, CHAIN)}`);
    error.code = 'ENOENT';
    throw error;
  }
  // The newest generation that lists a file says what it holds.
  const listed = new Map();
  for (const manifest of manifests) {
    for (const hash of manifest.hashes) listed.set(hash.path, { ...hash, manifest: manifest.path });
  }
  const entries = [...listed.values()];
  const bytesTotal = entries.reduce((sum, e) => sum + (Number.isFinite(e.size) ? e.size : 0), 0);
  const files = [];
  let bytesDone = 0;
  for (const entry of entries) {
    if (signal && signal.aborted) throw signal.reason;
    const file = path.join(dir, ...entry.path.split('/'));
    const expected = { bytes: entry.size, xxh64: entry.xxh64, manifest: entry.manifest };
    let hashed = null;
    // A listed path that leads out of the folder names no file of it.
    const inside = !path.isAbsolute(entry.path) && !entry.path.split('/').includes('..');
    try {
      if (inside) hashed = await addon._hashFile(file);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    const status = !hashed ? 'missing' : hashed.bytes === entry.size && hashed.xxh64 === entry.xxh64 ? 'ok' : 'changed';
    files.push({ path: entry.path, status, bytes: hashed ? hashed.bytes : null, xxh64: hashed ? hashed.xxh64 : null,
      listed: expected });
    bytesDone += Number.isFinite(entry.size) ? entry.size : 0;
    if (onProgress) onProgress({ filesDone: files.length, filesTotal: entries.length, bytesDone, bytesTotal });
  }
  if (signal && signal.aborted) throw signal.reason;
  const unlisted = filesBelow(dir).filter((name) => !listed.has(name)).sort();
  const manifestRows = manifests.map((m) => ({ path: m.path, generation: m.sequencenr,
    status: m.found === null ? 'missing' : m.found === m.c4 ? 'ok' : 'changed' }));
  const ok = files.every((f) => f.status === 'ok') && manifestRows.every((m) => m.status === 'ok');
  return { ok, files, unlisted, manifests: manifestRows };
}

module.exports = { verifyFolder };
