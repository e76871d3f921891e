'use strict';
// verifyFolder(dir): every file the folder's ASC MHL manifests list hashed again and compared
// with the newest generation that lists it; the manifests themselves checked against the C4 ids
// of the chain; the files no manifest lists named, not failed.
const fs = require('node:fs');
const path = require('node:path');
const addon = require('./addon');
const { readManifests, strayManifests, notRegular, FOLDER, CHAIN } = require('./mhl');
const { failureReason } = require('./command-fs');
const { linkBelow } = require('./out-dir');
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

// Why a listed path names no file that can be checked: it holds a NUL, is empty or '.', leads
// out of the folder, or one of its folders below dir is a symbolic link (the split never writes
// through one): { status, reason }, or null when it may be hashed.
function refusedPath(dir, name) {
  const parts = name.split('/');
  if (name.includes('\0') || parts.some((p) => p === '' || p === '.') || parts.includes('..') || path.isAbsolute(name)) {
    return { status: 'missing', reason: 'the listed path names no file of the folder' };
  }
  const file = path.join(dir, ...parts);
  const link = linkBelow(dir, file);
  if (link && link !== path.resolve(file)) {
    return { status: 'changed', reason: `${path.relative(path.resolve(dir), link).split(path.sep).join('/')} is a symbolic link` };
  }
  let stats;
  try {
    stats = fs.lstatSync(file);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return { status: 'missing', reason: null };
    return { status: 'changed', reason: failureReason(err) };
  }
  return stats.isFile() ? null : { status: 'changed', reason: notRegular(stats) };
}

// A folder to verify that is not there, or not a folder, said as such.
function checkDir(dir) {
  let stats;
  try {
    stats = fs.statSync(dir);
  } catch (err) {
    throw Object.assign(new Error(`Unable to verify ${dir}: ${err.code === 'ENOENT' ? 'no such folder' : failureReason(err)}`),
      { code: err.code, path: dir });
  }
  if (!stats.isDirectory()) {
    throw Object.assign(new Error(`Unable to verify ${dir}: it is not a folder`), { code: 'ENOTDIR', path: dir });
  }
}

// Resolves to { ok, files: [{ path, status ('ok', 'changed', 'missing'), bytes, xxh64, listed:
// { bytes, xxh64, manifest }, reason (why it could not be hashed, or null) }], unlisted: [path],
// manifests: [{ path, generation, status ('ok', 'changed', 'missing', or 'unlisted': in ascmhl/
// but not in the chain) }] }, the manifests' paths absolute. Progress after every file:
// { filesDone, filesTotal, bytesDone, bytesTotal }; an abort is seen between files.
async function verifyFolder(dir, options = {}) {
  const { onProgress, signal } = checkOptions(dir, options);
  if (signal && signal.aborted) throw signal.reason;
  checkDir(dir);
  const manifests = readManifests(dir);
  if (manifests.length === 0) {
    const folder = path.join(dir, FOLDER);
    const error = new Error(`Unable to verify ${dir}: ${fs.existsSync(folder) ? `no manifest is listed in ` +
      `${path.join(folder, CHAIN)}` : `it holds no ${FOLDER} folder`}`);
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
    const expected = { bytes: entry.size, xxh64: entry.xxh64, manifest: entry.manifest };
    let hashed = null;
    let refused = refusedPath(dir, entry.path);
    if (!refused) {
      try {
        hashed = await addon._hashFile(path.join(dir, ...entry.path.split('/')));
      } catch (err) {
        refused = err.code === 'ENOENT' ? { status: 'missing', reason: null } :
          { status: 'changed', reason: err.message.replace(/^Unable to open file .*?: /s, '') };
      }
    }
    let status = refused ? refused.status : hashed.bytes === entry.size && hashed.xxh64 === entry.xxh64 ? 'ok' : 'changed';
    let reason = refused ? refused.reason : null;
    if (hashed && entry.xxh64 === '') [status, reason] = ['changed', 'no xxh64 in the manifest; cannot check'];
    files.push({ path: entry.path, status, bytes: hashed ? hashed.bytes : null, xxh64: hashed ? hashed.xxh64 : null,
      listed: expected, reason });
    bytesDone += Number.isFinite(entry.size) ? entry.size : 0;
    if (onProgress) onProgress({ filesDone: files.length, filesTotal: entries.length, bytesDone, bytesTotal });
  }
  if (signal && signal.aborted) throw signal.reason;
  const unlisted = filesBelow(dir).filter((name) => !listed.has(name)).sort();
  const manifestRows = manifests.map((m) => ({ path: m.path, generation: m.sequencenr,
    status: m.found === null ? 'missing' : m.found === m.c4 ? 'ok' : 'changed' }));
  // A manifest in the folder that the chain does not list fails too: what it lists is not checked.
  for (const stray of strayManifests(dir, manifests.map((m) => m.path))) manifestRows.push({ ...stray, status: 'unlisted' });
  const ok = files.every((f) => f.status === 'ok') && manifestRows.every((m) => m.status === 'ok');
  return { ok, files, unlisted, manifests: manifestRows };
}

module.exports = { verifyFolder };
