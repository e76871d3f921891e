'use strict';
// The command's own steps on the file system, beside the splits': the failures of the system said
// in words, and new folder entries made durable.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Node's messages say the code and the call ("EACCES: permission denied, mkdir 'out/a'"); the
// command names the path itself, once, and says the reason alone.
const REASONS = {
  EACCES: 'permission denied',
  EPERM: 'permission denied',
  EROFS: 'the file system is read-only',
  ENOSPC: 'no space left on the disk',
  EDQUOT: 'the disk quota is used up',
  ENAMETOOLONG: 'the name is too long',
  ELOOP: 'too many symbolic links',
  EEXIST: 'a file of that name is in the way',
  EISDIR: 'a folder of that name is in the way',
  ENOTDIR: 'a file is in the way',
  ENOENT: 'no such file or folder',
  EIO: 'input/output error',
};

// `target`: the name a rename or a create was to take. Windows refuses a rename over a folder
// as EPERM: the folder there is what is in the way.
function failureReason(err, target) {
  if (target && (err.code === 'EPERM' || err.code === 'EACCES') && isFolder(target)) return REASONS.EISDIR;
  if (REASONS[err.code]) return REASONS[err.code];
  const m = /^[A-Z0-9_]+: (.*?)(, \w+ '.*')?$/s.exec(err.message);
  return m ? m[1] : err.message;
}

function isFolder(file) {
  try {
    return fs.lstatSync(file).isDirectory();
  } catch {
    return false;
  }
}

// Flushes a folder's entries (a file or folder just made or renamed in it) to the disk. Windows
// keeps a folder's entries in the file system's journal and offers no flush of a folder.
function syncFolder(dir) {
  if (process.platform === 'win32') return;
  let fd;
  try {
    fd = fs.openSync(dir, 'r');
  } catch (err) {
    // A folder this process may write but not read cannot be opened to be flushed.
    if (err.code === 'EACCES' || err.code === 'EPERM') return;
    throw err;
  }
  try {
    fs.fsyncSync(fd);
  } catch (err) {
    // Some file systems keep no folder data of their own to flush.
    if (err.code !== 'EINVAL') throw err;
  } finally {
    fs.closeSync(fd);
  }
}

// Replaces `file` with `text` whole or not at all: written to a new temporary file beside it (the
// name `temp`, made exclusively, so that nothing planted there is written through), flushed when
// `durable`, then renamed over it; the temporary goes again on any failure. `what` names the file
// in the error ("the journal", "manifest").
function replaceFile(file, text, { temp, durable, what }) {
  let made = false;
  try {
    const fd = fs.openSync(temp, 'wx', 0o666);
    made = true;
    try {
      fs.writeFileSync(fd, text);
      if (durable) fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, file);
  } catch (err) {
    try {
      if (made) fs.unlinkSync(temp);
    } catch {
      // already renamed, or not ours to remove: the failure to report is the write's
    }
    throw Object.assign(new Error(`Unable to write ${what} ${file}: ${failureReason(err, file)}`),
      { code: err.code, path: file });
  }
}

// The temporary files of replaceFile and the report, named by what they stand in for (`stem`, kept
// hidden), this machine, this process and 8 hex digits: .<stem>.<host>-<pid>-<hex>.part. The host
// is in it too: in a folder that several machines share, a process number says nothing of another
// machine's processes.
const hidden = (stem) => (stem.startsWith('.') ? stem : `.${stem}`);
// Loaded when a temporary is first named, not with the package: node:crypto costs a few
// milliseconds that a split with nothing of this kind to write should not pay.
let cryptoModule;
const crypto = () => (cryptoModule ??= require('node:crypto'));
// The host as a name holds it: what of its name is safe, cut short, and a hash of the whole name,
// so that machines whose names differ only past the cut (the pods of one job) stay apart.
let hostPart;
const host = () => (hostPart ??= `${os.hostname().replace(/[^0-9A-Za-z-]/g, '').slice(0, 24)}~` +
  crypto().createHash('sha256').update(os.hostname()).digest('hex').slice(0, 8));

const temporaryName = (dir, stem) =>
  path.join(dir, `${hidden(stem)}.${host()}-${process.pid}-${crypto().randomBytes(4).toString('hex')}.part`);

const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';  // there, but another user's
  }
};

// Removes the temporaries of `stem` in dir that a process of this machine, killed before it could
// remove them, left behind: those whose process no longer runs. One of a process that still runs
// (this one's included: another thread may be writing it), or of another machine, is its own.
function removeLeftTemporaries(dir, stem) {
  const escaped = hidden(stem).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const left = new RegExp(`^${escaped}\\.${host()}-(\\d+)-[0-9a-f]{8}\\.part$`);
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;  // the write itself says why the folder cannot be used
  }
  for (const name of names) {
    const m = left.exec(name);
    if (!m || Number(m[1]) === process.pid || isRunning(Number(m[1]))) continue;
    try {
      fs.unlinkSync(path.join(dir, name));
    } catch {
      // gone already, or not ours to remove
    }
  }
}

module.exports = { failureReason, syncFolder, replaceFile, temporaryName, removeLeftTemporaries };
