'use strict';
// Loads the native addon: the prebuilt binary for this platform (prebuilds/<platform>-<arch>/)
// or the local build (build/), whichever is newer, falling back to the other when one fails to
// load. EXTRACT_ADDON names one file to load instead (a sanitizer build, a cross build).
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', platform, 'extract.node');
const local = path.join(root, 'build', 'extract.node');

// The functions lib/ calls: a binary built from older sources lacks some, and is passed over.
const FUNCTIONS = ['extract', 'extractT7X', '_splitSession', '_splitRecording', '_scanSession', '_scanRecording',
  '_stopPublishingForExit', '_describeRecording', '_hashFile', '_lockFolder', '_unlockFolder'];

// ELF e_machine values by Node's name of the architecture.
const ELF_MACHINES = { ia32: 3, arm: 40, x64: 62, arm64: 183, ppc64: 21, s390x: 22, riscv64: 243, loong64: 258 };

function modified(file) {
  try {
    return fs.statSync(file).mtimeMs;
  } catch {
    return -1;
  }
}

// The files to try, best first: the newer of the two that are there.
function candidates() {
  if (process.env.EXTRACT_ADDON) return [path.resolve(process.env.EXTRACT_ADDON)];
  const found = [prebuilt, local].filter((file) => modified(file) >= 0);
  return found.sort((a, b) => modified(b) - modified(a));
}

// Why an ELF file cannot be loaded here, or null (also for a file that is no ELF file, which the
// system's loader then judges). One cut short maps pages past its end, and touching them kills
// the process (SIGBUS) inside dlopen, so its headers' reach is checked first.
function elfRefusal(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch {
    return null;
  }
  try {
    const size = fs.fstatSync(fd).size;
    const read = (offset, length) => {
      const buf = Buffer.alloc(length);
      return buf.subarray(0, offset < size ? fs.readSync(fd, buf, 0, length, offset) : 0);
    };
    const head = read(0, 64);
    if (head.length < 20 || head.readUInt32BE(0) !== 0x7F454C46) return null;
    const wide = head[4] === 2;
    const little = head[5] === 1;
    const u16 = (b, at) => (little ? b.readUInt16LE(at) : b.readUInt16BE(at));
    const word = (b, at) => (wide ? Number(little ? b.readBigUInt64LE(at) : b.readBigUInt64BE(at)) :
      (little ? b.readUInt32LE(at) : b.readUInt32BE(at)));
    const machine = u16(head, 18);
    const here = ELF_MACHINES[process.arch];
    if (here !== undefined && machine !== here) {
      const name = Object.keys(ELF_MACHINES).find((k) => ELF_MACHINES[k] === machine) || `ELF machine ${machine}`;
      return `built for ${name}, this is ${process.arch}`;
    }
    const short = `cut short: its headers reach past its ${size} bytes (an interrupted copy or unpack?)`;
    if (head.length < (wide ? 64 : 52)) return short;
    const [phoff, shoff] = wide ? [word(head, 32), word(head, 40)] : [word(head, 28), word(head, 32)];
    const [phentsize, phnum, shentsize, shnum] = [u16(head, wide ? 54 : 42), u16(head, wide ? 56 : 44),
      u16(head, wide ? 58 : 46), u16(head, wide ? 60 : 48)];
    if (phoff + phentsize * phnum > size || shoff + shentsize * shnum > size) return short;
    // Each loadable segment's bytes (PT_LOAD: p_offset and p_filesz).
    const table = read(phoff, phentsize * phnum);
    for (let at = 0; phentsize > 0 && at + phentsize <= table.length; at += phentsize) {
      if ((little ? table.readUInt32LE(at) : table.readUInt32BE(at)) !== 1) continue;
      const [offset, bytes] = wide ? [word(table, at + 8), word(table, at + 32)] : [word(table, at + 4), word(table, at + 16)];
      if (offset + bytes > size) return short;
    }
    return null;
  } catch {
    return null;  // unreadable (a folder): the system's loader says why
  } finally {
    fs.closeSync(fd);
  }
}

function loadFile(file) {
  // require() takes any other name for JavaScript, and would run it.
  if (path.extname(file) !== '.node') throw new Error('not a Node addon: its name does not end in .node');
  const refusal = elfRefusal(file);
  if (refusal) throw new Error(refusal);
  const addon = require(file);
  const lacking = FUNCTIONS.filter((name) => typeof addon[name] !== 'function');
  if (lacking.length > 0) throw new Error(`built from older sources: it lacks ${lacking.join(', ')}`);
  return addon;
}

function load() {
  const tried = [];
  for (const file of candidates()) {
    try {
      return { addon: loadFile(file), file };
    } catch (err) {
      tried.push(`${file}: ${err.message.split('\n')[0].trimEnd()}`);  // Windows' text ends in CR LF
    }
  }
  const lines = tried.length > 0 ? tried.map((t) => `  ${t}`) :
    [`  no prebuilt binary for ${platform} (looked for ${prebuilt})`, `  no local build (looked for ${local})`];
  const error = new Error(`extract: the native addon could not be loaded on ${platform} (Node ${process.version}, Node-API ${process.versions.napi}):\n` +
    `${lines.join('\n')}\n` +
    `Build it from source (needs CMake 3.16+ and a C++17 compiler): \`EXTRACT_BUILD_FROM_SOURCE=1 npm rebuild extract\` in the project that depends on it, or \`node scripts/build.js\` in ${root}.`);
  error.code = 'EXTRACT_ADDON_NOT_LOADED';
  throw error;
}

module.exports = load().addon;
