'use strict';
// What a card's run leaves to resume from. Each take's folder holds the journal of that take
// alone (its state, the options it was split with, its sources' sizes, its outputs' sizes, times
// and hashes where the split gave them), so that runs side by side into one output folder never
// write the same file; OUT/.extract-card.json is an index of them all, rebuilt from them. A take's
// journal is written before its split too ('splitting', naming the outputs that are the take's
// own), so that outputs a run published and could not journal (a full disk, a kill) stay its own.
// Every journal is written under a temporary name and renamed into place.
const fs = require('node:fs');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');
const { syncFolder, failureReason, replaceFile, temporaryName, removeLeftTemporaries } = require('../command-fs');

const VERSION = 1;
const INDEX_NAME = '.extract-card.json';
const TAKE_JOURNAL_NAME = '.extract-take.json';

const takeJournalPath = (task) => path.join(task.outDir, TAKE_JOURNAL_NAME);
const indexPath = (outDir) => path.join(outDir, INDEX_NAME);

const STATES = ['done', 'failed', 'splitting'];
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCount = (v) => Number.isInteger(v) && v >= 0;
const isTime = (v) => typeof v === 'number' && Number.isFinite(v);
const listOf = (v, ok) => Array.isArray(v) && v.every((x) => isObject(x) && ok(x));
const orNone = (ok) => (v) => v === undefined || v === null || ok(v);
const isText = (v) => typeof v === 'string';
// What a source file says of itself, as its record keeps it (null where it says nothing).
const SELF_DESCRIBED = ['timeReference', 'originated', 'fileUid', 'familyUid'];
const isSource = (s) => isText(s.path) && orNone(isCount)(s.bytes) && orNone(isTime)(s.mtimeMs) &&
  SELF_DESCRIBED.every((k) => orNone(isText)(s[k]));
const isOutput = (o) => typeof o.path === 'string' && o.path !== '' && isCount(o.bytes) && isTime(o.mtimeMs) &&
  (o.xxh64 === undefined || typeof o.xxh64 === 'string');
const isSummary = (s) => isObject(s) && ['channels', 'selected', 'outputs'].every((k) => isCount(s[k])) &&
  ['sound', 'silent'].every((k) => s[k] === null || isCount(s[k])) && isTime(s.seconds);

// What keeps a parsed journal from being one this code wrote, or null: the journal is trusted as
// far as its shape, since the runs and the index page read every field of it.
function journalFault(j) {
  if (!isObject(j)) return 'it holds no object';
  if (j.version !== VERSION) return `its version is not ${VERSION}`;
  if (typeof j.id !== 'string' || typeof j.fingerprint !== 'string') return 'its id or fingerprint is no text';
  if (!STATES.includes(j.state)) return `its state is not one of ${STATES.join(', ')}`;
  if (!listOf(j.sources, isSource)) return 'its sources are not a list of files and sizes';
  if (j.state === 'splitting') {
    return Array.isArray(j.writing) && j.writing.every((n) => isText(n) && n !== '') ? null :
      'its outputs being written are not a list of names';
  }
  if (j.state === 'failed') {
    if (typeof j.reason !== 'string') return 'its reason is no text';
    return j.kept === undefined || listOf(j.kept, isOutput) ? null : 'its kept outputs are not a list of files';
  }
  if (!listOf(j.outputs, isOutput)) return 'its outputs are not a list of files, sizes and times';
  if (!Array.isArray(j.skipped) || !j.skipped.every(isCount)) return 'its skipped channels are not a list of numbers';
  return isSummary(j.summary) ? null : 'its summary is not one of counts';
}

// { journal, problem }: the journal as written; null with no problem when there is none, null
// with the problem when it cannot be read or is not of the shape written (a take then is redone).
function loadJournal(file) {
  let journal;
  try {
    journal = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return { journal: null, problem: null };
    return { journal: null, problem: err instanceof SyntaxError ? 'it is not JSON' : failureReason(err) };
  }
  const problem = journalFault(journal);
  return problem ? { journal: null, problem } : { journal, problem: null };
}

const readJournal = (file) => loadJournal(file).journal;

// Written beside its place under a name of this process's own, flushed, then renamed over it; the
// temporaries of its name that killed processes left go first. `what` names it in a failure.
function writeJournal(file, journal, durable, what = 'journal') {
  const dir = path.dirname(file);
  removeLeftTemporaries(dir, path.basename(file));
  replaceFile(file, `${JSON.stringify({ version: VERSION, ...journal }, null, 2)}\n`,
    { temp: temporaryName(dir, path.basename(file)), durable, what: `the ${what}` });
  if (durable) syncFolder(dir);
}

// An output's path as journals give it: below the take's folder, '/'-separated.
const outputName = (task, file) => path.relative(task.outDir, file).split(path.sep).join('/');

// What the take's outputs must be found as to count as done.
function outputRecord(task, file) {
  const st = fs.statSync(file.path);
  return { path: outputName(task, file.path), bytes: st.size,
    mtimeMs: st.mtimeMs, ...(file.xxh64 ? { xxh64: file.xxh64 } : {}) };
}

// The journal of a take being split (`writing`, the names of the outputs that are its own: those
// it is about to write where nothing is yet, and those of its earlier runs), split (`result`) or
// failed (`reason`). A split that fails leaves the outputs there as they were: `kept`, the names
// of the take's own, stay its own to replace as far as they are there.
function takeJournal(task, { writing, result, reason, summary, kept = [] }) {
  const base = { id: task.id, name: task.name, fingerprint: task.fingerprint, sources: task.sources };
  if (writing) return { ...base, startedAt: new Date().toISOString(), state: 'splitting', writing };
  base.finishedAt = new Date().toISOString();
  if (!result) {
    const there = kept.map((name) => ({ path: path.join(task.outDir, ...name.split('/')) }))
      .filter((f) => fs.existsSync(f.path)).map((f) => outputRecord(task, f));
    return { ...base, state: 'failed', reason, ...(there.length > 0 ? { kept: there } : {}) };
  }
  return { ...base, state: 'done', outputs: result.files.map((f) => outputRecord(task, f)),
    skipped: result.skipped.map((s) => s.channel), summary };
}

// What a source's record says beyond its path, by the names a refusal gives them.
const SOURCE_FIELDS = { bytes: 'size', mtimeMs: 'modification time', timeReference: 'bext TimeReference',
  originated: 'bext origination date and time', fileUid: 'iXML FILE_UID', familyUid: 'iXML FAMILY_UID' };

// How the journal's sources compare with the take's: 'same'; 'changed', the sizes of a journal
// that records nothing else (written before the rest was recorded), read as then; or, for one
// that records the rest, the first file that differs and how: the journal is of another
// recording whose files have the same paths below their source (another card).
function sourcesCompared(task, journal) {
  const recorded = journal.sources.every((s) => s.mtimeMs !== undefined);
  const fields = recorded ? Object.keys(SOURCE_FIELDS) : ['bytes'];
  if (journal.sources.length !== task.sources.length) return recorded ? { other: 'another set of files' } : 'changed';
  for (const [i, was] of journal.sources.entries()) {
    const now = task.sources[i];
    // A file that says what it is (bext, iXML) is told by that: its time changes with a copy that
    // does not keep it, or a FAT card read in another time zone.
    const described = SELF_DESCRIBED.some((k) => now[k] !== null);
    const differ = fields.filter((k) => was[k] !== now[k] && !(k === 'mtimeMs' && described));
    if (was.path !== now.path || differ.length > 0) {
      if (!recorded) return 'changed';
      return { other: was.path !== now.path ? 'another set of files' : `${now.path} has another ` +
        `${differ.map((k) => SOURCE_FIELDS[k]).join(', ').replace(/, ([^,]*)$/, ' and $1')}` };
    }
  }
  return 'same';
}

// Whether a journal is this take's own: of its id and its very source files.
const ownJournal = (task, journal) => Boolean(journal && journal.id === task.id &&
  typeof sourcesCompared(task, journal) === 'string');

// The refusal of a take whose folder holds another recording's outputs by its journal (a card of
// the same paths split there before), or null: what is there is neither skipped nor replaced.
function otherRecording(task, journal, file) {
  if (!journal || journal.id !== task.id || journal.state !== 'done') return null;
  const compared = sourcesCompared(task, journal);
  if (typeof compared === 'string') return null;
  const there = journal.outputs.map((o) => path.join(task.outDir, ...o.path.split('/'))).filter((p) => fs.existsSync(p));
  if (there.length === 0) return null;
  return `${there.length === 1 ? '1 output' : `${there.length} outputs`} of another recording ${there.length === 1 ?
    'is' : 'are'} there, ${there.length === 1 ? '' : 'e.g. '}${there[0]}: its journal ${file} is of other source ` +
    `files (${compared.other}); give overwrite: true to replace ${there.length === 1 ? 'it' : 'them'}`;
}

// Why the take must be split again, or null when its journal says it is done with these options
// and sources and every output is there as it was written.
function redoReason(task, journal) {
  if (!journal || journal.id !== task.id) return 'not split yet';
  const compared = sourcesCompared(task, journal);
  if (typeof compared !== 'string') {
    return journal.state === 'done' ? `another recording's outputs are there (${compared.other})` : 'not split yet';
  }
  if (journal.state === 'splitting') return 'its split did not finish';
  if (journal.state !== 'done') return `failed before: ${journal.reason}`;
  if (journal.fingerprint !== task.fingerprint) return 'split before with other options';
  if (compared === 'changed') return 'its files have changed';
  for (const output of journal.outputs) {
    let st;
    try {
      st = fs.statSync(path.join(task.outDir, ...output.path.split('/')));
    } catch {
      return `${output.path} is missing`;
    }
    if (st.size !== output.bytes || st.mtimeMs !== output.mtimeMs) return `${output.path} has changed`;
  }
  return null;
}

// The names of the outputs that the journal says are this take's own (written by its earlier
// runs, or being written by one that did not finish): those a run may replace unasked. Another
// take's journal gives none.
function ownOutputs(task, journal) {
  if (!ownJournal(task, journal)) return [];
  if (journal.state === 'splitting') return journal.writing;
  return ((journal.state === 'done' ? journal.outputs : journal.kept) ?? []).map((o) => o.path);
}

// The index of every take of the plan from the takes' own journals: those in `journals` (a Map
// from task to journal, as this run last read or wrote them), the others read from the disk.
// `whenChanged`: left as it is when it already says so (a run that split nothing mends only an
// index a killed run left behind).
function writeIndex(outDir, tasks, durable, journals = new Map(), { whenChanged = false } = {}) {
  const recordings = tasks.map((task) => {
    if (task.refused) return { id: task.id, name: task.name, folder: task.folder, state: 'refused', reason: task.refused };
    const journal = journals.has(task) ? journals.get(task) : readJournal(takeJournalPath(task));
    const mine = ownJournal(task, journal) ? journal : null;
    return { id: task.id, name: task.name, folder: task.folder, state: mine ? mine.state : 'pending',
      ...(mine && mine.reason ? { reason: mine.reason } : {}),
      ...(mine && mine.outputs ? { outputs: mine.outputs.length } : {}) };
  });
  if (whenChanged) {
    let said = null;
    try {
      said = JSON.parse(fs.readFileSync(indexPath(outDir), 'utf8')).recordings;
    } catch {
      // missing or unreadable: written anew
    }
    if (isDeepStrictEqual(said, recordings)) return;
  }
  writeJournal(indexPath(outDir), { updatedAt: new Date().toISOString(), recordings }, durable, 'index');
}

module.exports = { readJournal, loadJournal, writeJournal, takeJournal, takeJournalPath, redoReason, otherRecording,
  ownJournal, ownOutputs, outputName, writeIndex, indexPath, INDEX_NAME, TAKE_JOURNAL_NAME };
