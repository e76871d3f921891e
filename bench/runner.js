'use strict';
// The runner: one timed run of a case as a whole process (CPU time and peak RSS from
// /usr/bin/time -v) in an emptied work folder, the check of its outputs, the tools and the
// environment the cases run with.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { checkOutput } = require('./verify');
const { which, warm, evict, cachedShare } = require('./source');
const { prefaultBytes } = require('./page-reporting');

function firstLine(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  return ((r.stdout || '') + (r.stderr || '')).split('\n').find((l) => l.trim()) || '';
}

function detectTools() {
  const t = { time: null, ffmpeg: which('ffmpeg'), sox: which('sox'), versions: {} };
  if (fs.existsSync('/usr/bin/time')) {
    const r = spawnSync('/usr/bin/time', ['-v', 'true'], { encoding: 'utf8' });
    if (r.status === 0 && /Maximum resident set size/.test(r.stderr)) t.time = '/usr/bin/time';
  }
  if (t.ffmpeg) t.versions.ffmpeg = firstLine(t.ffmpeg, ['-version']);
  if (t.sox) t.versions.sox = firstLine(t.sox, ['--version']).replace(/^sox:\s*/, '');
  t.versions.cp = firstLine('cp', ['--version']);
  return t;
}

// Loads the addon in a child the way every case does; null when it loads and its engines run,
// else the reason.
function probeAddon(dir) {
  const probe = path.join(dir, 'probe');
  fs.rmSync(probe, { recursive: true, force: true });
  fs.mkdirSync(probe, { recursive: true });
  const session = path.join(probe, 's.bin');
  fs.writeFileSync(session, Buffer.alloc(0x8000 + 0x50000));
  const request = { fn: 'extract', args: [48000, 32, 1, JSON.stringify([session]), JSON.stringify([probe + path.sep]),
    0, '[0,0]', JSON.stringify([1])] };
  const r = spawnSync(process.execPath, [path.join(__dirname, 'case.js'), JSON.stringify(request)], { encoding: 'utf8' });
  fs.rmSync(probe, { recursive: true, force: true });
  if (r.status === 0) return null;
  return (r.stderr || '').trim().split('\n').filter((l) => /Error|error|not/.test(l))[0] || `exit ${r.status}`;
}

// A bundle named by NODE_EXTRA_CA_CERTS is parsed at every node start (0.08 s for a system's
// 220 KB bundle): a cost of the machine's set-up, not of a split, and no case opens a TLS
// connection. The cases run without it, as on a user's machine, and the report says so.
function dropExtraCaCerts() {
  const bundle = process.env.NODE_EXTRA_CA_CERTS;
  delete process.env.NODE_EXTRA_CA_CERTS;
  return bundle || null;
}

function sayCaCertsDropped(bundle) {
  if (bundle) console.log(`node cases: run without NODE_EXTRA_CA_CERTS (set here to ${bundle})`);
}

function emptyDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

function parseTime(text) {
  const num = (re) => {
    const m = re.exec(text);
    return m ? Number(m[1]) : null;
  };
  return {
    rssKB: num(/Maximum resident set size \(kbytes\): (\d+)/),
    user: num(/User time \(seconds\): ([\d.]+)/),
    sys: num(/System time \(seconds\): ([\d.]+)/),
  };
}

// One timed run of a case in an empty work dir; the outputs stay for checking.
function runOnce(c, tools, work, prefault) {
  emptyDir(work);
  spawnSync('sync');
  if (prefault) {
    const r = spawnSync(process.execPath, [path.join(__dirname, 'prefault.js'), String(prefault)], { stdio: 'ignore' });
    if (r.status !== 0) throw new Error(`bench/prefault.js failed (${r.error ? r.error.message : `exit ${r.status}`})`);
  }
  const timeFile = path.join(path.dirname(work), 'time.txt');
  const cmd = [...(c.wrap || []), ...c.cmd];
  const argv = tools.time ? [tools.time, '-v', '-o', timeFile, ...cmd] : cmd;
  // Other work beside the run: processes that keep a core busy each, started before it and
  // stopped after it.
  const others = Array.from({ length: c.busy || 0 }, () => spawn('yes', [], { stdio: 'ignore' }));
  const t0 = process.hrtime.bigint();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20 });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  for (const other of others) other.kill('SIGKILL');
  const run = { wall, rssMB: null, user: null, sys: null, status: r.status };
  if (r.error) run.error = r.error.message;
  else if (r.status !== 0) run.error = (r.stderr.toString().trim().split('\n').slice(-3).join(' | ') || `exit ${r.status}`);
  if (tools.time && fs.existsSync(timeFile)) {
    const t = parseTime(fs.readFileSync(timeFile, 'utf8'));
    run.rssMB = t.rssKB === null ? null : t.rssKB / 1024;
    run.user = t.user;
    run.sys = t.sys;
    fs.rmSync(timeFile, { force: true });
  }
  return run;
}

function check(c, work) {
  try {
    for (const e of c.expect) {
      const p = path.join(work, e.file);
      if (!fs.existsSync(p)) throw new Error(`${e.file} missing`);
      if (e.bytes !== undefined) {
        if (fs.statSync(p).size !== e.bytes) throw new Error(`${e.file}: ${fs.statSync(p).size} bytes, expected ${e.bytes}`);
      } else {
        checkOutput(p, e.channel, e.frames ?? c.frames, e.firstFrame ?? 0);
      }
    }
    return 'ok';
  } catch (err) {
    return `BAD: ${err.message}`;
  }
}

// Runs every case its number of runs, in rounds that alternate the order of the cases, each run
// from the cache state its case asks for; the runs and the check of the first good run's outputs
// go into the case.
function runRounds(cases, o, tools, work) {
  const runsOf = (c) => c.wantRuns ?? o.runs;
  const rounds = Math.max(...cases.map(runsOf));
  console.log(`${cases.length} cases x ${o.runs} runs (throttled: ${o.throttledRuns}, cores: ${o.coreRuns}), alternating; ` +
    'outputs deleted and synced between runs');
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 ? [...cases].reverse() : cases;
    for (const c of order) {
      if (r >= runsOf(c)) continue;
      if (c.cache === 'cold') evict(c.inputs);
      else warm(c.inputs);
      // The loop device's image is read into the cache before a throttled run, so that the
      // device's own reads do not wait for the disk (three runs of the recording's cases with it
      // uncached: cp 5.4-6.9 s of CPU and the split 7.4-7.7 s, against 0.7-4.1 s and 4.0-5.6 s
      // cached), and dropped with the copies after it, so that the two do not take the memory
      // of the cases after it (13 GB).
      if (c.backing) warm(c.backing);
      c.shares.push(c.inputs.length ? cachedShare(c.inputs) : null);
      const run = runOnce(c, tools, work, o.pageReporting ? prefaultBytes(c) : 0);
      if (c.backing) evict([...c.inputs, ...c.backing]);
      if (!c.check && !run.error) c.check = check(c, work);
      c.runs.push(run);
      console.log(`[run ${r + 1}/${runsOf(c)}] ${c.id}: ${run.error ? `FAILED ${run.error}` : `${run.wall.toFixed(3)} s`}` +
        `${run.user !== null ? `, cpu ${(run.user + run.sys).toFixed(2)} s` : ''}` +
        `${run.rssMB !== null ? `, ${run.rssMB.toFixed(0)} MB` : ''}${c.runs.length === 1 && !run.error ? `, output ${c.check}` : ''}`);
    }
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { detectTools, probeAddon, dropExtraCaCerts, sayCaCertsDropped, emptyDir, runOnce, runRounds };
