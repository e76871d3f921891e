'use strict';
// The report: the figures of every case against its group's cp, the table, the machine's facts
// and the JSON record.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bytesOf } = require('./source');

// The machine's facts, for the record.
function machine(o) {
  const read = (p) => {
    try {
      return fs.readFileSync(p, 'utf8').trim();
    } catch {
      return null;
    }
  };
  return {
    cpu: os.cpus()[0] ? os.cpus()[0].model : 'unknown',
    cores: os.availableParallelism(),
    memoryGiB: +(os.totalmem() / 2 ** 30).toFixed(1),
    kernel: `${os.type()} ${os.release()}`,
    node: process.version,
    dirtyRatio: read('/proc/sys/vm/dirty_ratio'),
    dirtyBackgroundRatio: read('/proc/sys/vm/dirty_background_ratio'),
    extraCaCertsDropped: o.extraCaCertsDropped,  // the bundle the cases ran without, or null
    pageReporting: o.pageReporting ?? null,  // free page reporting: what was found and done, or null
  };
}

// The repository's commit, and whether the addon file is newer than it, for the record.
function addonInfo() {
  const r = spawnSync('git', ['-C', path.join(__dirname, '..'), 'log', '-1', '--format=%h %cI'], { encoding: 'utf8' });
  const file = process.env.EXTRACT_ADDON || path.join(__dirname, '..', 'build', 'extract.node');
  let built = null;
  try {
    built = fs.statSync(file).mtime.toISOString();
  } catch { /* missing: the probe says so */ }
  return { file, built, repoHead: r.status === 0 ? r.stdout.trim() : null };
}

const loadText = () => os.loadavg().map((x) => x.toFixed(2)).join(', ');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

function summarise(c) {
  const good = c.runs.filter((r) => !r.error);
  if (!good.length) return { ...c, median: null };
  const walls = good.map((r) => r.wall);
  const rss = good.map((r) => r.rssMB).filter((x) => x !== null);
  const cpu = good.filter((r) => r.user !== null).map((r) => r.user + r.sys);
  const shares = c.shares.filter((x) => x !== null);
  const s = { median: median(walls), min: Math.min(...walls), max: Math.max(...walls),
    peakRssMB: rss.length ? Math.max(...rss) : null, cpuMedian: cpu.length ? median(cpu) : null,
    cpuMin: cpu.length ? Math.min(...cpu) : null, cpuMax: cpu.length ? Math.max(...cpu) : null,
    cachedShare: shares.length ? median(shares) : null };
  const bytes = bytesOf(c.inputs);
  s.mbps = bytes && c.group !== 'baseline' ? bytes / 1e6 / s.median : null;
  return { ...c, ...s };
}

// ---------------------------------------------------------------------------------------------
// Output

const fmt = (x, d = 2) => (x === null || x === undefined ? '-' : x.toFixed(d));

function table(rows) {
  const head = ['case', 'median s', 'min-max s', 'x cp', 'cpu s', 'cpu x cp', 'peak RSS MB', 'cached', 'input MB/s', 'output'];
  const body = rows.map((r) => (r.heading ? r : [
    r.label,
    fmt(r.median, 3),
    r.median === null ? '-' : `${fmt(r.min, 2)}-${fmt(r.max, 2)}`,
    fmt(r.ratio, 2),
    fmt(r.cpuMedian, 2),
    fmt(r.cpuRatio, 2),
    fmt(r.peakRssMB, 0),
    r.cachedShare === null || r.cachedShare === undefined ? '-' : `${(100 * r.cachedShare).toFixed(0)}%`,
    fmt(r.mbps, 0),
    r.median === null ? `FAILED: ${(r.runs.find((x) => x.error) || {}).error || ''}` : r.check,
  ]));
  const widths = head.map((h, i) => Math.max(h.length, ...body.filter((b) => !b.heading).map((b) => String(b[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 || i === cells.length - 1 ? String(c).padEnd(widths[i]) :
    String(c).padStart(widths[i]))).join('  ').trimEnd();
  const out = [line(head), widths.map((w) => '-'.repeat(w)).join('  ')];
  for (const b of body) out.push(b.heading ? `${b.heading}:` : line(b));
  return out.join('\n');
}

// Every case summarised, with its ratios to the cp of its group: of the medians, of the CPU
// medians, and run by run.
function compared(cases) {
  const results = cases.map(summarise);
  for (const r of results) {
    const cp = results.find((x) => x.id === `${r.group}/cp`);
    const usable = cp && cp.median && r.median !== null && r.group !== 'baseline';
    r.ratio = usable ? r.median / cp.median : null;
    r.cpuRatio = usable && cp.cpuMedian && r.cpuMedian !== null ? r.cpuMedian / cp.cpuMedian : null;
    // The ratio to the cp of the same round, run by run.
    r.ratios = cp ? r.runs.map((x, i) => (cp.runs[i] && !x.error && !cp.runs[i].error ? x.wall / cp.runs[i].wall : null)) : [];
  }
  return results;
}

// The table of every group that ran, the goals and what was skipped.
function printReport(o, groups, results, load, goalLines, skipped) {
  const rows = [];
  for (const g of groups) {
    const members = results.filter((r) => r.group === g.id);
    if (!members.length) continue;
    rows.push({ heading: g.title });
    rows.push(...members);
  }
  console.log('');
  console.log(`${o.minutes} min, 32 channels, 48 kHz; ${o.runs} run(s) each (throttled: ${o.throttledRuns}, one and two cores: ${o.coreRuns}); median wall and CPU seconds (user + system), ` +
    'ratios to the cp of the same group; "cached": share of the inputs in the page cache as a run started');
  console.log(`load average: ${load.start.map((x) => x.toFixed(2)).join(', ')} at the start, ${loadText()} at the end`);
  console.log(table(rows));
  if (goalLines.length) {
    console.log('\ngoals:');
    for (const l of goalLines) console.log(`  ${l}`);
  }
  for (const s of skipped) console.log(s);
}

// What the JSON report keeps of a case.
const caseRecord = (r) => ({ id: r.id, group: r.group, label: r.label, threads: r.threads, cmd: [...(r.wrap || []), ...r.cmd],
  cache: r.cache, median: r.median, min: r.min, max: r.max, inputMBps: r.mbps, ratioToCp: r.ratio,
  ratiosToCpByRun: r.ratios, cpuMedian: r.cpuMedian, cpuMin: r.cpuMin, cpuMax: r.cpuMax, cpuRatioToCp: r.cpuRatio,
  peakRssMB: r.peakRssMB, cachedShare: r.cachedShare, check: r.check || null, runs: r.runs });

function writeRecord(file, record) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(record, null, 2));
  console.log(`\nresults: ${file}`);
}

module.exports = { machine, addonInfo, loadText, fmt, compared, printReport, caseRecord, writeRecord };
