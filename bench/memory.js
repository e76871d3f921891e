'use strict';
// node bench/run.js --memory: peak RSS of the all-channel splits at 10 and 40 minutes, on sparse
// inputs (content does not matter for memory). The outputs are real: 11 GB at 40 minutes.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const gen = require('./gen');
const { ALL, flagsFor, addonCommand } = require('./cases');
const { freeBytes, prepareInputs } = require('./inputs');
const { fail } = require('./options');
const { machine, addonInfo, fmt, writeRecord } = require('./report');
const { detectTools, probeAddon, sayCaCertsDropped, emptyDir, runOnce } = require('./runner');

function memoryCheck(o) {
  sayCaCertsDropped(o.extraCaCertsDropped);
  const tools = detectTools();
  if (!tools.time) fail('--memory needs /usr/bin/time (Debian: apt-get install time)');
  const root = o.dir;
  fs.mkdirSync(root, { recursive: true });
  const problem = probeAddon(root);
  if (problem) fail(`the addon does not run: ${problem}`);
  const work = path.join(root, 'work');
  // 64 workers is the most a split takes: the bound of the design, on inputs of several GiB.
  const threadsList = [...new Set([8, os.availableParallelism(), 64])];
  const rows = [];
  const base = runOnce({ cmd: addonCommand('load', []) }, tools, work);
  const baseMB = base.rssMB;
  console.log(`node + addon loaded, no split: peak RSS ${fmt(baseMB, 1)} MB`);
  for (const minutes of [10, 40]) {
    const frames = minutes * 60 * gen.RATE;
    if (freeBytes(root) < frames * 96 * 1.1) fail(`not enough free disk for the ${minutes}-minute outputs`);
    const dataDir = path.join(root, `sparse-${minutes}min`);
    const m = prepareInputs(dataDir, minutes, true, o.keep);
    const range = JSON.stringify([0, minutes * 60]);
    const out = JSON.stringify([work + path.sep]);
    for (const t of threadsList) {
      for (const [group, fn, args] of [
        ['session', 'extract', [gen.RATE, 32, t, JSON.stringify(m.session.files), out, 0, range, flagsFor(ALL)]],
        ['recording', 'extractT7X', [gen.RATE, 32, t, JSON.stringify(m.recording.files), out, 0, range, flagsFor(ALL), m.recording.log]],
      ]) {
        const c = { id: `${group}/addon-all-t${t}`, cmd: addonCommand(fn, args) };
        const run = runOnce(c, tools, work);
        const bytes = fs.readdirSync(work).reduce((s, f) => s + fs.statSync(path.join(work, f)).size, 0);
        emptyDir(work);
        rows.push({ minutes, group, threads: t, wall: run.wall, rssMB: run.rssMB, outputBytes: bytes, error: run.error || null });
        console.log(`${minutes} min ${group} all 32 ch, ${t} thr: ${run.error ? `FAILED ${run.error}` : `${run.wall.toFixed(2)} s, peak RSS ${run.rssMB.toFixed(1)} MB, ${(bytes / 1e9).toFixed(2)} GB written`}`);
      }
    }
    if (!o.keep) fs.rmSync(dataDir, { recursive: true, force: true });
  }
  fs.rmSync(work, { recursive: true, force: true });
  console.log('\npeak RSS, MB (all 32 channels, sparse inputs):');
  console.log(`  source     threads  10 min  40 min  growth  above node+addon (${fmt(baseMB, 1)} MB) at 40 min`);
  const lines = [];
  for (const group of ['session', 'recording']) {
    for (const t of threadsList) {
      const a = rows.find((r) => r.minutes === 10 && r.group === group && r.threads === t);
      const b = rows.find((r) => r.minutes === 40 && r.group === group && r.threads === t);
      const growth = a && b && a.rssMB && b.rssMB ? b.rssMB - a.rssMB : null;
      const l = `  ${group.padEnd(10)} ${String(t).padStart(7)}  ${fmt(a && a.rssMB, 1).padStart(6)}  ${fmt(b && b.rssMB, 1).padStart(6)}  ${(growth === null ? '-' : `${growth >= 0 ? '+' : ''}${growth.toFixed(1)}`).padStart(6)}  ${b && b.rssMB && baseMB ? fmt(b.rssMB - baseMB, 1) : '-'}`;
      console.log(l);
      lines.push(l.trim());
    }
  }
  writeRecord(o.json, { date: new Date().toISOString(), machine: machine(o), addon: addonInfo(),
    baselineRssMB: baseMB, rows });
}

module.exports = { memoryCheck };
