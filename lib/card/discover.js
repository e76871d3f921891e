'use strict';
// Finding the recordings on a card: the sources walked (links not followed), every WAV file
// probed, and the files grouped into takes by what they say of themselves; what fits no rule is
// listed with the reason, never guessed.
const fs = require('node:fs');
const path = require('node:path');
const { readRecording, isWav, checkLogFile, SESSION_FULL_FILE_BYTES } = require('../inputs');
const { timeReference, fileSet, compareSetIndex } = require('../continuity');
const { failureReason } = require('../command-fs');

// A session file holds a 32,768-byte header before its blocks: a shorter file is no session file.
const SESSION_HEADER_BYTES = 0x8000;

const byName = (a, b) => a.localeCompare(b, 'en', { numeric: true });

// The first bytes of a regular file, or the reason it cannot be read.
async function head(file) {
  let handle;
  try {
    handle = await fs.promises.open(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0));
    const st = await handle.stat();
    if (!st.isFile()) return { reason: 'not a regular file' };
    const bytes = Buffer.alloc(Math.min(12, st.size));
    const { bytesRead } = await handle.read(bytes, 0, bytes.length, 0);
    return { bytes: bytes.subarray(0, bytesRead), size: st.size, dev: st.dev };
  } catch (err) {
    return { reason: `Unable to read ${file}: ${failureReason(err)}` };
  } finally {
    if (handle) await handle.close();
  }
}

// A folder's identity on its device, whatever path (through a link) it is spelt by; null when it
// cannot be looked at.
async function folderId(dir, stat = fs.promises.stat) {
  try {
    const st = await stat(dir, { bigint: true });
    return `${st.dev}:${st.ino}`;
  } catch {
    return null;
  }
}

// A name's bytes as text: UTF-8 where they are, \xNN for each byte that is not.
function shownName(bytes) {
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  let text = '';
  for (let at = 0; at < bytes.length;) {
    let taken = 0;
    for (let n = 1; n <= 4 && at + n <= bytes.length && taken === 0; n++) {
      try {
        text += strict.decode(bytes.subarray(at, at + n));
        taken = n;
      } catch {
        // not a whole character yet
      }
    }
    if (taken === 0) text += `\\x${bytes[at].toString(16).toUpperCase().padStart(2, '0')}`;
    at += taken || 1;
  }
  return text;
}

// Every folder below `root` with its files, links left alone (a link may lead off the card or
// back into it). Hidden names are skipped: a system's own files, sidecar files and the journals.
// `skip`: identities (folderId) of folders not to enter (the output folder, where it lies inside
// a source).
async function walk(root, skip, listed) {
  const folders = [];
  const visit = async (dir) => {
    let entries;
    try {
      // As bytes: a name that is not UTF-8 read as text would name no file there.
      entries = await fs.promises.readdir(dir, { withFileTypes: true, encoding: 'buffer' });
    } catch (err) {
      listed.push({ path: dir, reason: `Unable to read the folder ${dir}: ${failureReason(err)}` });
      return;
    }
    const files = [];
    const subfolders = [];
    const named = entries.map((entry) => ({ entry, name: entry.name.toString('utf8') }));
    for (const { entry, name } of named.sort((a, b) => byName(a.name, b.name))) {
      if (name.startsWith('.')) continue;
      if (!Buffer.from(name, 'utf8').equals(entry.name)) {
        listed.push({ path: path.join(dir, shownName(entry.name)), reason: 'its name is not UTF-8 (shown with \\x ' +
          'before each byte that is not): rename it' });
        continue;
      }
      const at = path.join(dir, name);
      if (entry.isSymbolicLink()) listed.push({ path: at, reason: 'a symbolic link, not followed' });
      else if (entry.isDirectory()) subfolders.push(at);
      else if (entry.isFile()) files.push(at);
      else listed.push({ path: at, reason: 'not a regular file' });
    }
    folders.push({ dir, files });
    for (const sub of subfolders) if (!skip.has(await folderId(sub, fs.promises.lstat))) await visit(sub);
  };
  await visit(root);
  return folders;
}

// What each file of a folder is: a probed WAV file, a log, a session file candidate, or listed.
async function classify(files, listed) {
  const wavs = [];
  const logs = [];
  const raw = [];
  for (const file of files) {
    const read = await head(file);
    if (read.reason) {
      listed.push({ path: file, reason: read.reason });
    } else if (isWav(read.bytes)) {
      try {
        const [probe] = (await readRecording([file])).probes;
        wavs.push({ ...probe, dev: read.dev });
      } catch (err) {
        listed.push({ path: file, reason: err.message });
      }
    } else if (/\.log$/i.test(file)) {
      try {
        await checkLogFile(file);
        logs.push(file);
      } catch (err) {
        listed.push({ path: file, reason: err.message });
      }
    } else if (read.size > SESSION_HEADER_BYTES && read.size <= SESSION_FULL_FILE_BYTES) {
      raw.push({ path: file, size: read.size, dev: read.dev });
    } else {
      listed.push({ path: file, reason: 'not a WAV file, a recorder\'s log or a session file' });
    }
  }
  return { wavs, logs, raw };
}

const sameFormat = (a, b) => a.sampleFormat === b.sampleFormat && a.bitsPerSample === b.bitsPerSample &&
  a.sampleRate === b.sampleRate && a.channels === b.channels;

// "TAKE_012" -> { stem: 'TAKE_', number: 12 }; null for a name that ends in no number.
function numbered(file) {
  const m = /^(.*?)(\d+)$/.exec(path.basename(file, path.extname(file)));
  return m ? { stem: `${m[1]}${path.extname(file)}`.toLowerCase(), number: Number(m[2]) } : null;
}

const formatKey = (p) => `${p.sampleFormat}/${p.bitsPerSample}/${p.sampleRate}/${p.channels}`;

// Chains of files, each waiting under keys for the file that would continue it (its format with
// the TimeReference or the name that comes next). first(key) is the earliest made of those
// waiting there, as a search of every chain in order would find it, in log time: a folder holds
// thousands of files.
class Waiting {
  constructor() {
    this.heaps = new Map();
  }

  // `chain` now waits under `keys` alone (null ones left out).
  wait(chain, keys) {
    chain.keys = keys.filter((k) => k !== null);
    for (const key of chain.keys) {
      if (!this.heaps.has(key)) this.heaps.set(key, []);
      const heap = this.heaps.get(key);
      heap.push(chain);
      for (let i = heap.length - 1; i > 0;) {
        const up = (i - 1) >> 1;
        if (heap[up].made <= heap[i].made) break;
        [heap[up], heap[i]] = [heap[i], heap[up]];
        i = up;
      }
    }
  }

  first(key) {
    const heap = this.heaps.get(key);
    if (!heap) return undefined;
    // Chains that have moved on to other keys since are dropped as met.
    while (heap.length > 0 && !heap[0].keys.includes(key)) {
      const last = heap.pop();
      if (heap.length === 0) break;
      heap[0] = last;
      for (let i = 0; ;) {
        const [l, r] = [2 * i + 1, 2 * i + 2];
        let least = i;
        if (l < heap.length && heap[l].made < heap[least].made) least = l;
        if (r < heap.length && heap[r].made < heap[least].made) least = r;
        if (least === i) break;
        [heap[least], heap[i]] = [heap[i], heap[least]];
        i = least;
      }
    }
    return heap[0];
  }
}

// The key a file waits under for the next by name (TAKE_02 after TAKE_01), and the one it is
// found by itself; null for a name that ends in no number.
const nextNameKey = (p) => {
  const n = numbered(p.path);
  return n && `${n.stem}\0${n.number + 1}`;
};
const nameKey = (p) => {
  const n = numbered(p.path);
  return n && `${n.stem}\0${n.number}`;
};

// One folder's WAV files as takes: by iXML FILE_SET (FAMILY_UID, in FILE_SET_INDEX order), else by
// bext TimeReference (a file that starts where an earlier one of the same format ends, or that
// repeats its TimeReference and follows it by name), else by a shared name stem with a running
// number. Returns { groups: [{ probes, by }], listed }.
function groupFiles(probes) {
  const groups = [];
  const listed = [];
  const described = probes.map((p) => ({ probe: p, tr: timeReference(p.bext), ...fileSet(p.ixml) }));

  const families = new Map();
  for (const f of described.filter((d) => d.family !== null)) {
    if (!families.has(f.family)) families.set(f.family, []);
    families.get(f.family).push(f);
  }
  for (const [family, members] of families) {
    const total = members[0].total === null ? null : Number(members[0].total);
    if (total !== null && total !== members.length && Number.isInteger(total)) {
      // A set with a file missing (or one too many) is no take to split as found.
      for (const m of members) {
        listed.push({ path: m.probe.path, reason: `iXML FILE_SET ${family} holds ${total} files (TOTAL_FILES), ` +
          `${members.length} of them found here` });
      }
      families.set(family, []);  // none of them is left for the rules below
      continue;
    }
    if (members.length === 1) continue;  // a one-file set tells no more than the file itself
    members.sort((a, b) => (a.index !== null && b.index !== null ? compareSetIndex(a.index, b.index) : 0) ||
      byName(a.probe.path, b.probe.path));
    const odd = members.find((m) => !sameFormat(m.probe, members[0].probe));
    if (odd) {
      for (const m of members) {
        listed.push({ path: m.probe.path, reason: `iXML FILE_SET ${family} holds files of two formats ` +
          `(${path.basename(odd.probe.path)} differs from ${path.basename(members[0].probe.path)})` });
      }
    } else {
      groups.push({ probes: members.map((m) => m.probe), by: 'iXML FILE_SET' });
    }
  }
  const rest = described.filter((d) => d.family === null || families.get(d.family).length === 1);

  // A file continues the earliest chain of its format whose last file ends where it starts, or
  // starts where it does and comes just before it by name.
  const chains = [];
  const waiting = new Waiting();
  for (const f of rest.filter((d) => d.tr !== null)) {
    const format = formatKey(f.probe);
    const own = nameKey(f.probe);
    const ends = waiting.first(`${format}\0${f.tr}`);
    const repeats = own === null ? undefined : waiting.first(`${format}\0${f.tr}\0${own}`);
    let chain = ends && repeats ? (ends.made < repeats.made ? ends : repeats) : ends || repeats;
    if (chain) chain.files.push(f);
    else chains.push((chain = { made: chains.length, files: [f] }));
    const next = nextNameKey(f.probe);
    waiting.wait(chain, [`${format}\0${f.tr + BigInt(f.probe.frames)}`,
      next === null ? null : `${format}\0${f.tr}\0${next}`]);
  }
  for (const { files } of chains) {
    groups.push({ probes: files.map((c) => c.probe), by: files.length > 1 ? 'bext TimeReference' : 'one file' });
  }

  // Files that say nothing of their take: runs of one stem's numbers, one format.
  const runs = [];
  const waitingRuns = new Waiting();
  for (const f of rest.filter((d) => d.tr === null)) {
    const format = formatKey(f.probe);
    const own = nameKey(f.probe);
    let run = own === null ? undefined : waitingRuns.first(`${format}\0${own}`);
    if (run) run.files.push(f.probe);
    else runs.push((run = { made: runs.length, files: [f.probe] }));
    const next = nextNameKey(f.probe);
    waitingRuns.wait(run, [next === null ? null : `${format}\0${next}`]);
  }
  for (const { files } of runs) groups.push({ probes: files, by: files.length > 1 ? 'name' : 'one file' });
  return { groups, listed };
}

// The log of a take in its folder: the only one there, else the one whose name begins the take's
// first file's name (REC.LOG for REC001.WAV), the longest such.
function logFor(first, logs) {
  if (logs.length === 1) return logs[0];
  const name = path.basename(first).toLowerCase();
  const fitting = logs.filter((log) => name.startsWith(path.basename(log, path.extname(log)).toLowerCase()));
  return fitting.sort((a, b) => b.length - a.length)[0];
}

// A folder's raw files as sessions, one per extension: every file but the last a full session
// file. `session`: { sampleRate, channels } given by the caller, or null.
function sessionGroups(raw, session, listed) {
  const groups = [];
  const byExtension = new Map();
  for (const r of raw) {
    const ext = path.extname(r.path).toLowerCase();
    if (!byExtension.has(ext)) byExtension.set(ext, []);
    byExtension.get(ext).push(r);
  }
  for (const files of byExtension.values()) {
    const short = files.slice(0, -1).find((f) => f.size !== SESSION_FULL_FILE_BYTES);
    if (short) {
      for (const f of files) {
        listed.push({ path: f.path, reason: `not a WAV file, and no session: ${path.basename(short.path)} is ` +
          `${short.size} bytes, not a full session file (${SESSION_FULL_FILE_BYTES} bytes), yet not the last` });
      }
    } else if (!session) {
      for (const f of files) {
        listed.push({ path: f.path, reason: 'a session file by its size: give the session\'s rate and channels ' +
          '(sessionRate, sessionChannels) to split it' });
      }
    } else {
      groups.push({ files, by: 'session' });
    }
  }
  return groups;
}

/**
 * The takes found below each source. sources: resolved folders; skip: folders not to enter, by
 * any spelling; session: { sampleRate, channels } or null. Returns { takes, listed } where a take is
 * { kind, root, files, log, probes (a recording's), bytes, dev, by } and listed is
 * [{ path, reason }] of what was left out.
 */
async function discover(sources, { skip = [], session = null } = {}) {
  const takes = [];
  const listed = [];
  const skipped = new Set((await Promise.all(skip.map((dir) => folderId(dir)))).filter(Boolean));
  for (const root of sources) {
    for (const { files } of await walk(root, skipped, listed)) {
      const { wavs, logs, raw } = await classify(files, listed);
      const grouped = groupFiles(wavs);
      listed.push(...grouped.listed);
      for (const g of grouped.groups) {
        const paths = g.probes.map((p) => p.path);
        takes.push({ kind: 'recording', root, files: paths, log: logFor(paths[0], logs), probes: g.probes,
          bytes: g.probes.reduce((n, p) => n + p.dataBytes, 0), dev: g.probes[0].dev, by: g.by });
      }
      for (const g of sessionGroups(raw, session, listed)) {
        takes.push({ kind: 'session', root, files: g.files.map((f) => f.path), log: undefined, probes: null,
          bytes: g.files.reduce((n, f) => n + f.size, 0), dev: g.files[0].dev, by: g.by });
      }
    }
  }
  listed.sort((a, b) => byName(a.path, b.path));
  return { takes, listed };
}

module.exports = { discover, groupFiles };
