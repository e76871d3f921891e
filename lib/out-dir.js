'use strict';
// The output folder: the Promise API's check that it is there, and the command's making of it
// (with its missing parents) and taking away again.
const fs = require('node:fs');
const path = require('node:path');
const { failureReason, syncFolder } = require('./command-fs');

// An output folder that is not there (or cannot be, a file being at a parent's name) is the
// caller's mistake, said as such (not as a failure to create the first output in it).
function checkOutDir(dir) {
  let st;
  try {
    st = fs.statSync(dir);
  } catch (err) {
    if (err.code !== 'ENOENT' && err.code !== 'ENOTDIR') return;  // the engine reports anything else itself
    const why = err.code === 'ENOTDIR' ? `: ${failureReason(err)}` : '';
    const missing = new Error(`Output folder ${dir} does not exist${why}`);
    missing.code = err.code;
    missing.path = dir;
    throw missing;
  }
  if (!st.isDirectory()) {
    const notDir = new Error(`Output folder ${dir} is not a folder`);
    notDir.code = 'ENOTDIR';
    notDir.path = dir;
    throw notDir;
  }
}

function outDirError(dir, reason, code) {
  return Object.assign(new Error(`Unable to create the output folder ${dir}: ${reason}`), { code, path: dir });
}

// The first symbolic link (or Windows junction) on the way from `base` down to `dir`, or null.
function linkBelow(base, dir) {
  const rel = path.relative(path.resolve(base), path.resolve(dir));
  if (rel === '' || rel.startsWith('..') || path.isAbsolute(rel)) return null;
  let at = path.resolve(base);
  for (const name of rel.split(path.sep)) {
    at = path.join(at, name);
    let st;
    try {
      st = fs.lstatSync(at);
    } catch {
      return null;  // what is missing is made below, never through a link
    }
    if (st.isSymbolicLink()) return at;
  }
  return null;
}

// The folders makeOutDir would make for `dir`, outermost first; what would stop it (a file at
// the folder's name or a parent's) is thrown as it would throw it, so a plan can say it first.
function missingFolders(dir) {
  const missing = [];
  for (let at = path.resolve(dir); ;) {
    let st = null;
    try {
      st = fs.statSync(at);
    } catch (err) {
      if (err.code !== 'ENOENT' && err.code !== 'ENOTDIR') throw outDirError(dir, failureReason(err), err.code);
    }
    if (st) {
      if (!st.isDirectory()) throw outDirError(dir, failureReason({ code: 'ENOTDIR' }), 'ENOTDIR');
      break;
    }
    missing.unshift(at);
    const parent = path.dirname(at);
    if (parent === at) break;
    at = parent;
  }
  return missing;
}

// Makes a missing output folder (and its missing parents), each one durable in its parent when
// `durable`; returns the folders it made, outermost first, so a failed run can take them away
// again. A file at the folder's name, or at one of its parents', is refused here: the command
// names the folder it was asked for, with the reason in words. `below`: a folder of the caller's
// own that `dir` lies in; the folders between the two are never reached through a link, as the
// splits never write outputs through one, so that someone else who can write a shared folder
// cannot send them elsewhere.
function makeOutDir(dir, durable, below) {
  const link = below === undefined ? null : linkBelow(below, dir);
  if (link) {
    throw outDirError(dir, `${link} is a symbolic link, and outputs are not written through links`, 'ELOOP');
  }
  const missing = missingFolders(dir);
  const made = [];
  for (const folder of missing) {
    try {
      fs.mkdirSync(folder);
      made.push(folder);
      if (durable) syncFolder(path.dirname(folder));
    } catch (err) {
      removeMadeDirs(made);
      throw outDirError(dir, failureReason(err), err.code);
    }
  }
  return made;
}

// Takes away the folders makeOutDir made, innermost first, as long as they are empty.
function removeMadeDirs(made) {
  for (const dir of [...made].reverse()) {
    try {
      fs.rmdirSync(dir);  // only while empty
    } catch {
      return;
    }
  }
}

module.exports = { checkOutDir, makeOutDir, missingFolders, removeMadeDirs, linkBelow };
