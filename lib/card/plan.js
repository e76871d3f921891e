'use strict';
// The plan of a card: every take found, described (format, length, date, scene and take), given
// its folder below the output folder and a stable id, and met with what that folder holds. The
// plan refuses, before anything is written, two takes that would share a folder and a source
// that lies inside the output folder.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { describeRecording, describeSession, statOrNull } = require('../inputs');
const { recordingStart, takeValues, descriptionValue } = require('../outputs');
const { fromTime, fromBext } = require('../start');
const { timeReference, fileSet } = require('../continuity');
const { fillTemplate, caseKey } = require('../naming');
const { parseIxml, rootText } = require('../ixml');
const { rangeError } = require('../errors');
const { failureReason } = require('../command-fs');
const { discover } = require('./discover');
const { missingFolders } = require('../out-dir');
const { loadJournal, takeJournalPath, redoReason, otherRecording, TAKE_JOURNAL_NAME, INDEX_NAME } = require('./journal');
const { CARD_INDEX_PAGE } = require('./report');
const { folderTemplate } = require('./options');

const slash = (p) => p.split(path.sep).join('/');

// A path with its links resolved as far as it exists, so that two spellings of one folder match.
function realOrResolved(p) {
  const resolved = path.resolve(p);
  try {
    return fs.realpathSync(resolved);
  } catch {
    const parent = path.dirname(resolved);
    return parent === resolved ? resolved : path.join(realOrResolved(parent), path.basename(resolved));
  }
}

const inside = (child, parent) => child === parent || child.startsWith(parent.endsWith(path.sep) ? parent : parent + path.sep);

// Each source must be a folder: a mistyped one would otherwise be a card without takes.
function refuseSources(sources, outDir) {
  const out = realOrResolved(outDir);
  sources.forEach((source, i) => {
    let st;
    try {
      st = fs.statSync(source);
    } catch (err) {
      throw Object.assign(new Error(err.code === 'ENOENT' ? `Source folder ${source} does not exist` :
        `Unable to open the source folder ${source}: ${failureReason(err)}`), { code: err.code, path: source });
    }
    if (!st.isDirectory()) {
      throw Object.assign(new Error(`Source ${source} is not a folder`), { code: 'ENOTDIR', path: source });
    }
    if (inside(realOrResolved(source), out)) {
      throw rangeError(`sources[${i}]: ${source} lies inside the output folder ${outDir}, where the outputs would ` +
        'be found as takes');
    }
  });
  // A source within another would give its takes twice.
  const real = sources.map(realOrResolved);
  real.forEach((r, i) => {
    const outer = real.findIndex((other, j) => j !== i && inside(r, other) && (r !== other || j < i));
    if (outer >= 0) {
      throw rangeError(`sources[${i}]: ${sources[i]} ${r === real[outer] ? 'is' : 'lies inside'} sources[${outer}], ` +
        `${sources[outer]}: give each folder once`);
    }
  });
  return out;
}

// A task's id: a hash of its files' paths below their source, the same wherever the card is mounted.
const taskId = (rel) => crypto.createHash('sha256').update(JSON.stringify([...rel].sort())).digest('hex').slice(0, 12);

// What tells one source file from another card's file of the same path, as its take's journal
// records it: its size and modification time, and what it says of itself (bext TimeReference and
// origination, iXML FILE_UID and FAMILY_UID; null where it says nothing).
function sourceRecord(file, rel, probe) {
  const st = statOrNull(file);
  const doc = probe && probe.ixml ? parseIxml(probe.ixml) : null;
  const tr = probe ? timeReference(probe.bext) : null;
  const originated = probe ? fromBext(probe.bext) : null;
  return { path: rel, bytes: st ? st.size : null, mtimeMs: st ? st.mtimeMs : null, timeReference: tr === null ? null :
    String(tr), originated: originated && `${originated.date} ${originated.time}`,
  fileUid: (doc && rootText(doc, 'FILE_UID')) || null, familyUid: probe ? fileSet(probe.ixml).family : null };
}

// SCENE, TAKE...: from the first file's iXML, else its bext description (as the output names take them).
function takeText(doc, bext, key) {
  return (doc && rootText(doc, key)) || descriptionValue(bext, key) || null;
}

// A take described for the plan: its length and format, when it was recorded, its scene and take.
async function describeTake(take, { session, continuity }) {
  const mtime = (statOrNull(take.files[0]) || { mtime: new Date() }).mtime;
  if (take.kind === 'session') {
    const { frames } = describeSession(take.files, session.channels);
    return { format: { sampleRate: session.sampleRate, channels: session.channels, bitsPerSample: 24, format: 'pcm' },
      frames, seconds: frames / session.sampleRate, start: fromTime(mtime), doc: null, bext: null, warnings: [] };
  }
  const d = await describeRecording(take.files, { continuity, log: take.log });
  const first = d.probes[0];
  const doc = first.ixml ? parseIxml(first.ixml) : null;
  return { format: { sampleRate: d.sampleRate, channels: d.channels, bitsPerSample: first.bitsPerSample,
    format: first.sampleFormat, container: first.container }, frames: d.frames, seconds: d.frames / d.sampleRate,
  start: recordingStart({ logStart: d.logStart ?? undefined, bext: first.bext, mtime }), doc, bext: first.bext,
  warnings: d.warnings };
}

// The take's folder below the output folder from the template, '/'-separated.
function folderOf(take, described, template) {
  const used = new Set(template.flat().map((p) => p.field));
  let values;
  try {
    values = takeValues(used, { recording: take.kind === 'recording', file: take.files[0], doc: described.doc,
      bext: described.bext });
  } catch (err) {
    err.message = err.message.replace(/^name:/, 'folder:');
    throw err;
  }
  const input = path.basename(take.files[0], path.extname(take.files[0]));
  return fillTemplate(template, { ...described.start, input, ...values });
}

// What is in the take's folder already: the names there (the journal aside) and the journal's word.
function existing(task) {
  let names = [];
  try {
    names = fs.readdirSync(task.outDir).filter((n) => n !== TAKE_JOURNAL_NAME && !n.startsWith('.'));
  } catch {
    return { entries: 0, redo: 'not split yet' };
  }
  const file = takeJournalPath(task);
  const { journal, problem } = loadJournal(file);
  if (problem) return { entries: names.length, redo: `its journal ${file} cannot be read: ${problem}`, other: null };
  return { entries: names.length, redo: redoReason(task, journal), other: otherRecording(task, journal, file) };
}

// Options that change how a split runs, not what it writes.
const HOW_NOT_WHAT = ['durable', 'threads', 'overwrite', 'continuity'];

// The options a take's outputs depend on, as one string: a change splits the take again.
function fingerprint(take, split, session) {
  const options = Object.fromEntries(Object.entries(split)
    .filter(([k, v]) => typeof v !== 'function' && !HOW_NOT_WHAT.includes(k))
    .sort(([a], [b]) => (a < b ? -1 : 1)));
  return crypto.createHash('sha256').update(JSON.stringify({ kind: take.kind, options, session,
    log: take.log ? path.basename(take.log) : null })).digest('hex').slice(0, 16);
}

// A take's folder at the name of a file the card writes in the output folder would stop it (names
// that ignore case count as one).
function refuseCardFile(task, o) {
  const top = caseKey(task.folder.split('/')[0]);
  const file = [INDEX_NAME, ...(o.report ? [CARD_INDEX_PAGE] : [])].find((name) => caseKey(name) === top);
  if (file) {
    throw rangeError(`folder: ${task.name} would be written to ${path.join(o.outDir, task.folder.split('/')[0])}, ` +
      `where the card writes its ${file === INDEX_NAME ? 'index of the takes' : 'index page'}; give a folder template ` +
      "that keeps clear of it, such as '{date}/{input}'");
  }
}

// The folder templates a refused collision may offer, in this order.
const APART = ['{input}', '{date}/{input}', '{date}/{time}_{input}', '{date}/{scene}_{take}'];

// The first of APART that names every take a folder of its own, or undefined. `folderFor`: each
// take's folder by a template, by the take.
function apartBy(tasks, folderFor) {
  return APART.find((template) => {
    const parsed = folderTemplate(template);
    try {
      // Names that ignore case count as one.
      return new Set(tasks.map((t) => caseKey(folderFor.get(t)(parsed)))).size === tasks.length;
    } catch {
      return false;  // a take it cannot name a folder for
    }
  });
}

// Two takes in one folder would mix their outputs.
function refuseCollisions(tasks, outDir, folderFor) {
  const named = tasks.filter((t) => t.folder);
  const seen = new Map();
  for (const task of named) {
    const key = caseKey(task.folder);
    const earlier = seen.get(key);
    if (earlier) {
      const apart = apartBy(named, folderFor);
      throw rangeError(`folder: ${earlier.name} and ${task.name} would both be written to ` +
        `${path.join(outDir, ...task.folder.split('/'))}; give a folder template that tells them apart` +
        `${apart ? `, such as '${apart}'` : ''}`);
    }
    seen.set(key, task);
  }
}

/**
 * The plan of the card (o: cardOptions). Returns { tasks, listed } with tasks in the order the
 * shards count them: [{ id, name, kind, root, files, rel, log, by, bytes, dev, format, frames,
 * seconds, date, time, scene, take, folder, outDir, warnings, refused, exists, fingerprint,
 * sources }], refused the reason a take cannot be split (its folder cannot be named, or another
 * recording's outputs are there).
 */
async function planCard(o) {
  refuseSources(o.sources, o.outDir);
  missingFolders(o.outDir);  // an output folder the run could not make is refused in the plan too
  const roots = o.sources.map((s) => path.resolve(s));
  const { takes, listed } = await discover(roots, { skip: [o.outDir], session: o.session });
  const tasks = [];
  const folderFor = new Map();  // a take's folder by another template, for a collision's refusal
  for (const take of takes) {
    let described;
    try {
      described = await describeTake(take, { session: o.session, continuity: o.split.continuity !== false });
    } catch (err) {
      for (const file of take.files) listed.push({ path: file, reason: err.message });
      continue;
    }
    const rel = take.files.map((f) => slash(path.relative(take.root, f)));
    const task = { id: taskId(rel), name: rel.length > 1 ? `${rel[0]} (+${rel.length - 1})` : rel[0],
      kind: take.kind, root: take.root, files: take.files, rel, log: take.log, by: take.by, bytes: take.bytes,
      dev: take.dev, format: described.format, frames: described.frames, seconds: described.seconds,
      date: described.start.date, time: described.start.time, scene: takeText(described.doc, described.bext, 'SCENE'),
      take: takeText(described.doc, described.bext, 'TAKE'), warnings: described.warnings, folder: null,
      outDir: null, refused: null, exists: null, fingerprint: fingerprint(take, o.split, o.session),
      sources: take.files.map((f, i) => sourceRecord(f, rel[i], take.probes && take.probes[i])) };
    try {
      task.folder = folderOf(take, described, o.folderTemplate);
      task.outDir = path.join(path.resolve(o.outDir), ...task.folder.split('/'));
      refuseCardFile(task, o);
    } catch (err) {
      task.refused = err.message;
    }
    folderFor.set(task, (template) => folderOf(take, described, template));
    tasks.push(task);
  }
  tasks.sort((a, b) => roots.indexOf(a.root) - roots.indexOf(b.root) || a.rel[0].localeCompare(b.rel[0], 'en',
    { numeric: true }));
  const ids = new Map();
  for (const task of tasks) {
    if (ids.has(task.id)) {
      throw rangeError(`sources: ${ids.get(task.id).name} is found below ${ids.get(task.id).root} and ${task.root}: ` +
        'takes of the same paths below their sources have one task id; split those sources in runs of their own');
    }
    ids.set(task.id, task);
  }
  refuseCollisions(tasks, o.outDir, folderFor);
  for (const task of tasks.filter((t) => t.outDir)) {
    task.exists = existing(task);
    // Neither skipped nor replaced unasked: they are no outputs of this take.
    if (task.exists.other && o.split.overwrite !== true) task.refused = task.exists.other;
  }
  listed.sort((a, b) => a.path.localeCompare(b.path, 'en', { numeric: true }));
  return { tasks, listed };
}

// The tasks this run does: `only` those ids, `shard` every count-th from index.
function chosenTasks(tasks, { only, shard }) {
  if (only) {
    const unknown = only.find((id) => !tasks.some((t) => t.id === id));
    if (unknown) throw rangeError(`only: no task of the plan has the id ${unknown}`);
  }
  return tasks.filter((t, i) => (!only || only.includes(t.id)) && (!shard || i % shard.count === shard.index));
}

module.exports = { planCard, chosenTasks };
