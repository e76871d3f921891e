'use strict';
// npm run bench [-- options]: times this addon against cp, ffmpeg and sox on generated inputs.
// See bench/README.md. Every case is a whole process, timed from spawn to exit, its CPU time and
// peak RSS taken from /usr/bin/time -v; outputs are deleted and synced between runs. Scenarios:
// warm page cache, cold cache, a throttled source, one and two cores, durable outputs, and a
// 1-minute input; every case is measured against cp of the same input in the same run.
// The cases are in cases.js, their runs in runner.js, the tables and the JSON report in
// report.js, the goals in goals.js; --memory runs memory.js instead.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Plan, planScenarios, picked } = require('./cases');
const { goals } = require('./goals');
const { freeBytes, prepareInputs } = require('./inputs');
const { memoryCheck } = require('./memory');
const { parseArgs, fail } = require('./options');
const { holdFreePages, sayPageReporting } = require('./page-reporting');
const { machine, addonInfo, loadText, compared, printReport, caseRecord, writeRecord } = require('./report');
const { detectTools, probeAddon, dropExtraCaCerts, sayCaCertsDropped, runRounds } = require('./runner');
const { warm } = require('./source');

function benchmark(o) {
  const tools = detectTools();
  const root = o.dir;
  fs.mkdirSync(root, { recursive: true });
  const work = path.join(root, 'work');
  // Timed runs only: the memory check's peak RSS does not depend on it.
  o.pageReporting = o.leavePageReporting ? null : holdFreePages();
  const mach = machine(o);
  const cores = mach.cores;
  const load = { start: os.loadavg() };
  console.log(`machine: ${mach.cpu}, ${cores} cores, ${mach.memoryGiB} GiB, ${mach.kernel}, node ${mach.node}`);
  console.log(`load average at the start: ${loadText()}`);
  console.log(`addon: ${process.env.EXTRACT_ADDON || 'build/extract.node (package loader)'}`);
  sayCaCertsDropped(o.extraCaCertsDropped);
  sayPageReporting(o.pageReporting);
  if (!tools.time) console.log('CPU time and peak memory: not measured, /usr/bin/time is missing (Debian: apt-get install time)');

  const dataDirs = [];
  const inputsFor = (minutes) => {
    const dir = path.join(root, `data-${minutes}min`);
    if (!dataDirs.includes(dir)) dataDirs.push(dir);
    return prepareInputs(dir, minutes, false, o.keep);
  };
  const m = inputsFor(o.minutes);
  const outMax = Math.max(m.session.bytes, m.recording.bytes);
  if (freeBytes(root) < outMax * 1.1) fail(`not enough free disk in ${root} for the outputs (${(outMax / 1e9).toFixed(1)} GB)`);
  if ((m.session.bytes + m.recording.bytes + outMax) > os.totalmem() * 0.8) {
    console.log('warning: inputs and outputs do not fit the page cache together; cases will read from disk');
  }

  const plan = new Plan(o, work, cores);
  plan.addonProblem = probeAddon(root);
  if (plan.addonProblem) plan.skipped.push(`addon: skipped, it does not run (${plan.addonProblem})`);
  const sources = [];
  const cleanup = () => {
    for (const s of sources) if (s.close) s.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (!o.keep) for (const d of dataDirs) fs.rmSync(d, { recursive: true, force: true });
  };
  process.on('SIGINT', () => {
    cleanup();
    process.exit(130);
  });
  planScenarios(plan, m, tools, { root, inputsFor, sources });
  const cases = picked(plan.cases, o.only);
  for (const s of plan.skipped) console.log(s);

  console.log(`warming the page cache: ${warm([...m.session.files, ...m.recording.files, m.recording.log]).toFixed(1)} s`);
  runRounds(cases, o, tools, work);
  load.end = os.loadavg();

  const results = compared(cases);
  const goalLines = goals(results, cores);
  printReport(o, plan.groups, results, load, goalLines, plan.skipped);

  const throttled = sources.find((s) => !s.skipped);
  writeRecord(o.json, {
    date: new Date().toISOString(), machine: mach, load, tools: { ...tools.versions, time: tools.time },
    addon: addonInfo(), options: { ...o, only: o.only ? String(o.only) : null },
    inputs: { minutes: o.minutes, frames: m.frames, session: m.session, recording: m.recording },
    throttled: throttled ? { device: throttled.device, limit: throttled.limit } : null,
    skipped: plan.skipped, goals: goalLines, groups: plan.groups, cases: results.map(caseRecord),
  });
  cleanup();
  if (!o.keep) console.log('inputs removed (use --keep to keep them)');
  const bad = results.some((r) => r.median === null || (r.check && r.check !== 'ok'));
  process.exitCode = bad ? 1 : 0;
}

const options = parseArgs(process.argv.slice(2));
options.extraCaCertsDropped = dropExtraCaCerts();
if (options.memory) memoryCheck(options);
else benchmark(options);
