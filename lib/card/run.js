'use strict';
// splitCard(options): every take of a card split into its own folder below outDir, through the
// single splits. One take is read at a time from each device (two reads at once from one card
// slow both down); a take that fails does not stop the others; a take whose outputs are there as
// its journal says is not split again.
const fs = require('node:fs');
const path = require('node:path');
const addon = require('../addon');
const { splitWith } = require('../split');
const { makeOutDir, removeMadeDirs } = require('../out-dir');
const { cardOptions } = require('./options');
const { planCard, chosenTasks } = require('./plan');
const { readJournal, writeJournal, takeJournal, takeJournalPath, writeIndex, indexPath, ownOutputs,
  outputName } = require('./journal');
const { outputsExistError } = require('../outputs');
const { lstatOrNull } = require('../inputs');
const { writeOverview, writeCardIndex, CARD_INDEX_PAGE } = require('./report');

// Options of a recording's split that a session's does not take.
const RECORDING_ONLY = ['keepIxml', 'regions', 'continuity'];

// A folder made with its missing parents (below `outDir`, never through a link); a parent that a
// run beside this one made meanwhile is taken as found.
function makeFolder(dir, durable, outDir) {
  try {
    return makeOutDir(dir, durable, outDir);
  } catch (err) {
    if (err.code !== 'EEXIST') throw err;
    return makeOutDir(dir, durable, outDir);
  }
}

// The take's own split options: the card's, its files, its folder, its log.
function takeOptions(task, o, overwrite, onProgress) {
  const own = { ...o.split, files: task.files, outDir: task.outDir, overwrite, signal: o.signal, onProgress };
  if (task.kind === 'session') {
    for (const name of RECORDING_ONLY) delete own[name];
    return { ...own, sampleRate: o.session.sampleRate, channels: o.session.channels };
  }
  // Regions run from marker to marker of a log: a take without one has none.
  if (task.log === undefined) delete own.regions;
  return { ...own, log: task.log };
}

// What the summary says of a split take: its channels with sound and silent, length, outputs.
// With levels: false nothing is measured, and neither count is known.
function takeSummary(task, result) {
  const measured = result.files.every((f) => f.peakDb !== null);
  const silentOutputs = result.files.filter((f) => f.silent).length;
  return { channels: task.format.channels, selected: result.files.length + result.skipped.length,
    sound: measured ? result.files.length - silentOutputs : null,
    silent: measured ? silentOutputs + result.skipped.length : null, seconds: result.seconds,
    outputs: result.files.length };
}

// The plan's view of a task, as splitCard's result and --plan --json give it.
function taskView(task, state) {
  return {
    id: task.id, name: task.name, kind: task.kind, files: task.files, log: task.log ?? null, groupedBy: task.by,
    format: task.format, frames: task.frames, seconds: task.seconds, date: task.date, time: task.time,
    scene: task.scene, take: task.take, folder: task.folder, outDir: task.outDir,
    existing: task.exists ? { entries: task.exists.entries, redo: task.exists.redo } : null,
    warnings: task.warnings, ...(task.refused ? { refused: task.refused } : {}), ...state,
  };
}

// Runs `start(task)` for every task, one at a time per device and at most `limit` at once, until
// `stopped()` says no more are to begin.
async function runByDevice(tasks, limit, start, stopped) {
  const queues = new Map();
  for (const task of tasks) {
    if (!queues.has(task.dev)) queues.set(task.dev, []);
    queues.get(task.dev).push(task);
  }
  const most = limit ?? queues.size;
  const running = new Map();
  const busy = new Set();
  for (;;) {
    if (!stopped()) {
      const free = [...queues.keys()].find((dev) => !busy.has(dev) && queues.get(dev).length > 0);
      if (free !== undefined && running.size < most) {
        busy.add(free);
        const task = queues.get(free).shift();
        const done = start(task).finally(() => {
          busy.delete(free);
          running.delete(task);
        });
        running.set(task, done);
        continue;
      }
    }
    if (running.size === 0) return;
    await Promise.race(running.values());
  }
}

// Progress over the whole job: bytes of every take to split, the take that reported last, the
// time left at the rate so far.
function jobProgress(tasks, onProgress) {
  const bytesTotal = tasks.reduce((n, t) => n + t.bytes, 0);
  const done = new Map();
  const started = process.hrtime.bigint();
  let takesDone = 0;
  const report = (task) => {
    if (!onProgress) return;
    const bytesDone = Math.min(bytesTotal, [...done.values()].reduce((n, b) => n + b, 0));
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const secondsLeft = bytesDone > 0 && elapsed >= 0.5 ? (elapsed * (bytesTotal - bytesDone)) / bytesDone : null;
    // What it returns goes back to the take's split: an async onProgress that rejects stops it.
    return onProgress({ bytesDone, bytesTotal, takesDone, takes: tasks.length, current: { id: task.id, name: task.name },
      secondsLeft });
  };
  return {
    take: (task) => ({ framesDone, framesTotal }) => {
      done.set(task, framesTotal > 0 ? Math.round((task.bytes * framesDone) / framesTotal) : 0);
      return report(task);
    },
    finished(task) {
      done.set(task, task.bytes);
      takesDone++;
      report(task);
    },
  };
}

async function splitTake(task, o, progress) {
  const durable = o.split.durable !== false;
  const journalPath = takeJournalPath(task);
  let made;
  try {
    made = makeFolder(task.outDir, durable, o.outDir);
  } catch (err) {
    return { state: 'failed', reason: err.message };  // no folder to journal in
  }
  let own = [];
  let journalled = false;
  // Before anything is written: the outputs about to be written where nothing is yet are the
  // take's own, with those of its earlier runs, whatever becomes of this run.
  const beforeWrite = (paths) => {
    const names = paths.filter((p) => !lstatOrNull(p)).map((p) => outputName(task, p));
    writeJournal(journalPath, takeJournal(task, { writing: [...new Set([...own, ...names])] }), durable);
    journalled = true;
  };
  // A folder this run made holds nothing of an earlier one: taken away with its journal.
  const cleanUp = () => {
    if (made.length > 0 && journalled) fs.rmSync(journalPath, { force: true });
    removeMadeDirs(made);
  };
  let result;
  try {
    own = ownOutputs(task, readJournal(journalPath));
    const overwrite = o.split.overwrite === true;
    const split = (replace) => splitWith(task.kind, takeOptions(task, o, replace, progress.take(task)), beforeWrite);
    try {
      result = await split(overwrite);
    } catch (err) {
      if (overwrite || err.code !== 'EEXIST' || !err.existing) throw err;
      // The outputs its journal says are this take's own are its own to replace; anyone else's
      // only when asked.
      const mine = new Set(own);
      const theirs = err.existing.filter((p) => !mine.has(outputName(task, p)));
      if (theirs.length > 0) throw outputsExistError(theirs);
      result = await split(true);
    }
  } catch (err) {
    if (o.signal && o.signal.aborted) {
      cleanUp();
      return { state: 'aborted' };
    }
    // Another run is splitting this take now: the journal is that run's to write.
    if (err.code === 'EBUSY') return { state: 'failed', reason: err.message };
    try {
      writeJournal(journalPath, takeJournal(task, { reason: err.message, kept: own }), durable);
    } catch {
      cleanUp();  // the summary still says why the take failed
    }
    return { state: 'failed', reason: err.message };
  }
  const summary = takeSummary(task, result);
  try {
    writeJournal(journalPath, takeJournal(task, { result, summary }), durable);
  } catch (err) {
    return { state: 'failed', reason: err.message };  // its journal 'splitting' keeps the outputs its own
  }
  const done = { state: 'done', summary, outputs: result.files, skipped: result.skipped,
    warnings: result.warnings };
  if (!o.report) return done;
  try {
    return { ...done, overview: await writeOverview(task, takeOptions(task, o, false)) };
  } catch (err) {
    if (o.signal && o.signal.aborted) return done;
    return { ...done, warnings: [...done.warnings, { code: 'OVERVIEW_FAILED', path: task.outDir, message: err.message }] };
  }
}

// The first of a take's journalled outputs whose content is not the hash on record, or null.
async function changedOutput(task, journal) {
  for (const output of journal.outputs) {
    if (!output.xxh64) return output.path;
    const hashed = await addon._hashFile(path.join(task.outDir, ...output.path.split('/')));
    if (hashed.xxh64 !== output.xxh64) return output.path;
  }
  return null;
}

/** Splits every take found below the sources into a folder of its own below outDir. */
async function splitCard(options) {
  const o = cardOptions(options);
  if (o.signal && o.signal.aborted) throw o.signal.reason;
  const { tasks, listed } = await planCard(o);
  const chosen = chosenTasks(tasks, o);
  if (o.plan) return { plan: true, outDir: o.outDir, recordings: chosen.map((t) => taskView(t, {})), listed };

  const durable = o.split.durable !== false;
  const madeOut = makeFolder(o.outDir, durable);
  const states = new Map();
  for (const task of chosen) {
    if (task.refused) states.set(task, { state: 'refused', reason: task.refused });
    else if (task.exists.redo === null) {
      const journal = readJournal(takeJournalPath(task));
      // With manifests the outputs' hashes are on record: the content is checked, not only sizes and times.
      const changed = o.split.manifest ? await changedOutput(task, journal) : null;
      if (changed) task.exists.redo = `${changed} has changed`;
      else {
        states.set(task, { state: 'skipped', reason: o.split.manifest ? 'split before; every output holds what was ' +
          'written (xxh64)' : 'split before; every output is as it was written', summary: journal.summary });
      }
    }
  }
  const toRun = chosen.filter((t) => !states.has(t));
  // Each take's journal read once; the index after each take is made from these, at the end from
  // the disk again, where runs beside this one may have written theirs.
  const journals = new Map(tasks.filter((t) => !t.refused).map((t) => [t, readJournal(takeJournalPath(t))]));
  const progress = jobProgress(toRun, o.onProgress);
  let failed = false;
  const stopped = () => (o.signal && o.signal.aborted) || (failed && o.stopOnError);
  await runByDevice(toRun, o.parallel, async (task) => {
    const outcome = await splitTake(task, o, progress);
    if (outcome.state === 'failed') failed = true;
    states.set(task, outcome);
    if (outcome.state === 'done') progress.finished(task);
    // The index follows each take, so that it is near the truth however the run ends.
    if (outcome.state !== 'aborted') {
      journals.set(task, readJournal(takeJournalPath(task)));
      try {
        writeIndex(o.outDir, tasks, durable, journals);
      } catch {
        // met again at the end, where it is said
      }
    }
  }, stopped);
  for (const task of toRun) if (!states.has(task)) states.set(task, { state: 'not run' });

  // The takes are split and journalled whatever becomes of the indexes: a failure to write one is
  // said, and the run's outcome stands.
  const warnings = [];
  const index = async (file, write) => {
    try {
      await write();
    } catch (err) {
      if (o.signal && o.signal.aborted) return;
      warnings.push({ code: 'INDEX_FAILED', path: file, message: err.message });
    }
  };
  if (toRun.length > 0) {
    // Again at the end: a shard beside this one may have finished takes since.
    await index(indexPath(o.outDir), () => writeIndex(o.outDir, tasks, durable));
  } else if (madeOut.length === 0) {
    // Nothing split: the index is mended only where a run killed while writing it left it behind.
    await index(indexPath(o.outDir), () => writeIndex(o.outDir, tasks, durable, new Map(), { whenChanged: true }));
  }
  if (o.report && (toRun.length > 0 || !fs.existsSync(path.join(o.outDir, CARD_INDEX_PAGE)))) {
    await index(path.join(o.outDir, CARD_INDEX_PAGE), () => writeCardIndex(o.outDir, tasks));
  } else if (toRun.length === 0 && madeOut.length > 0) {
    removeMadeDirs(madeOut);
  }
  if (o.signal && o.signal.aborted) throw o.signal.reason;
  const recordings = chosen.map((t) => taskView(t, states.get(t)));
  const unfinished = recordings.filter((r) => ['failed', 'refused', 'not run'].includes(r.state)).length;
  return { plan: false, outDir: o.outDir, index: fs.existsSync(indexPath(o.outDir)) ? indexPath(o.outDir) : null,
    recordings, listed, failed: unfinished, warnings };
}

module.exports = { splitCard, runByDevice };
