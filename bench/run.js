'use strict';
// npm run bench [-- options]: times this addon against cp, ffmpeg and sox on generated inputs.
// See bench/README.md. Every case is a whole process, timed from spawn to exit, its CPU time and
// peak RSS taken from /usr/bin/time -v; outputs are deleted and synced between runs. Scenarios:
// warm page cache, cold cache, a throttled source, one and two cores, durable outputs, and a
// 1-minute input; every case is measured against cp of the same input in the same run.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const gen = require('./gen');
const { checkOutput } = require('./verify');
const { which, bytesOf, warm, evict, cachedShare, throttledSource } = require('./source');

const SCENARIOS = ['warm', 'cold', 'throttled', 'cores', 'durable', 'short'];

const HELP = `usage: node bench/run.js [options]
  --minutes N   length of the generated recording (default 10; N*60 must be whole)
  --runs N      timed runs of every case, alternating the cases (default 3)
  --quick       1 minute, 1 run: a check of the harness
  --only RE     run only the cases whose id matches RE (the cp references always run)
  --threads L   addon thread counts, comma-separated (default 1,4,<cores>)
  --dir DIR     where inputs and outputs go (default bench/out)
  --json FILE   results file (default bench/out/results.json)
  --keep        keep the generated inputs (and reuse matching ones next time)
  --scenarios L comma-separated, of ${SCENARIOS.join(',')} (default: all)
  --throttle N  read limit of the throttled source in MB/s (default 90)
  --throttled-runs N  runs of the throttled cases (default: --runs, at most 3; 40 s a run at 10 min)
  --core-runs N  runs of the one- and two-core cases (default: 5, or --runs if more; --quick: 1)
  --slow-peers  also ffmpeg with its default packet size (about 4 minutes a run at 10 minutes)
  --leave-page-reporting  do not hold freed pages back from the host while the bench runs
                (see bench/README.md, "Free page reporting")
  --memory      memory check instead: all-channel splits of sparse 10- and 40-minute inputs
                with 8 workers, one per core and 64
  --help`;

function parseArgs(argv) {
  const o = { minutes: 10, runs: 3, quick: false, only: null, threads: null, dir: null, json: null,
    keep: false, memory: false, scenarios: SCENARIOS, throttle: 90, throttledRuns: null, coreRuns: null,
    slowPeers: false, leavePageReporting: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--minutes': o.minutes = Number(value()); break;
      case '--runs': o.runs = Number(value()); break;
      case '--quick': o.quick = true; break;
      case '--only': o.only = new RegExp(value()); break;
      case '--threads': o.threads = value().split(',').map(Number); break;
      case '--dir': o.dir = path.resolve(value()); break;
      case '--json': o.json = path.resolve(value()); break;
      case '--keep': o.keep = true; break;
      case '--memory': o.memory = true; break;
      case '--scenarios': o.scenarios = value().split(','); break;
      case '--throttle': o.throttle = Number(value()); break;
      case '--throttled-runs': o.throttledRuns = Number(value()); break;
      case '--core-runs': o.coreRuns = Number(value()); break;
      case '--slow-peers': o.slowPeers = true; break;
      case '--leave-page-reporting': o.leavePageReporting = true; break;
      case '--help': case '-h': console.log(HELP); process.exit(0); break;
      default: fail(`unknown option ${a}\n${HELP}`);
    }
  }
  if (o.quick) {
    if (!argv.includes('--minutes')) o.minutes = 1;
    if (!argv.includes('--runs')) o.runs = 1;
  }
  if (!(o.minutes > 0) || !Number.isInteger(o.minutes * 60)) fail('--minutes must be positive, N*60 whole');
  if (!Number.isInteger(o.runs) || o.runs < 1) fail('--runs must be a whole number of at least 1');
  const cores = os.availableParallelism();
  if (!o.threads) o.threads = [...new Set([1, 4, cores])];
  if (o.threads.some((t) => !Number.isInteger(t) || t < 1 || t > 64)) fail('--threads: whole numbers 1..64');
  const unknown = o.scenarios.filter((x) => !SCENARIOS.includes(x));
  if (unknown.length) fail(`--scenarios: unknown ${unknown.join(', ')}; known: ${SCENARIOS.join(', ')}`);
  if (!(o.throttle > 0)) fail('--throttle must be a positive number of MB/s');
  if (o.throttledRuns === null) o.throttledRuns = Math.min(o.runs, 3);
  if (!Number.isInteger(o.throttledRuns) || o.throttledRuns < 1) fail('--throttled-runs must be a whole number of at least 1');
  // The default against the best thread count compares close figures (5 %): it takes more runs
  // than the other comparisons.
  if (o.coreRuns === null) o.coreRuns = o.quick ? o.runs : Math.max(o.runs, 5);
  if (!Number.isInteger(o.coreRuns) || o.coreRuns < 1) fail('--core-runs must be a whole number of at least 1');
  o.dir = o.dir || path.join(__dirname, 'out');
  o.json = o.json || path.join(o.dir, o.memory ? 'memory.json' : 'results.json');
  return o;
}

function fail(message) {
  console.error(`bench: ${message}`);
  process.exit(2);
}

// ---------------------------------------------------------------------------------------------
// Tools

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

// ---------------------------------------------------------------------------------------------
// Machine facts for the report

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

// On a VM that hands free pages back to its host (free page reporting), the next write to such a
// page waits while the host faults it in again. Here a cp of a 3.7 GB file took 0.95 s right after
// another and 2.8 s after 4 s idle, and the same split 0.76 s or 1.7 s by what ran before it, all
// of it system time. So that every run starts with backed free pages, as on a machine without
// reporting, the bench (1) raises the age a free page must reach before it is reported
// (min_free_ms, where the kernel has it and we may set it) while it runs, and (2) has a child
// write to a run's worth of fresh memory before each run (prefaultBytes); with either alone, some
// runs of a case took 1.5 to 2.7 times as long as the others. Returns what was found and done,
// for the report; the old value is put back on exit.
const PAGE_REPORTING = '/sys/module/page_reporting/parameters';
const MIN_FREE_MS = path.join(PAGE_REPORTING, 'min_free_ms');
const HELD_MS = 30000;

function holdFreePages() {
  if (!fs.existsSync(PAGE_REPORTING)) return null;
  let before;
  try {
    before = fs.readFileSync(MIN_FREE_MS, 'utf8').trim();
  } catch (err) {
    return { minFreeMs: null, raised: false, reason: err.code || err.message };
  }
  if (Number(before) >= HELD_MS) return { minFreeMs: Number(before), raised: false };
  try {
    fs.writeFileSync(MIN_FREE_MS, String(HELD_MS));
  } catch (err) {
    return { minFreeMs: Number(before), raised: false, reason: err.code || err.message };
  }
  process.on('exit', () => {
    try {
      fs.writeFileSync(MIN_FREE_MS, before);
    } catch { /* nothing more to do on the way out */ }
  });
  return { minFreeMs: Number(before), raised: true, heldMs: HELD_MS };
}

function sayPageReporting(p) {
  if (!p) return;
  if (p.raised) console.log(`free page reporting: pages held for ${p.heldMs} ms before they go back to the host (min_free_ms was ${p.minFreeMs}; put back at the end)`);
  else if (p.reason) console.log(`free page reporting: could not hold pages back (${MIN_FREE_MS}: ${p.reason}); runs may take up to 3x as long when their pages were handed back`);
  else console.log(`free page reporting: pages already held for ${p.minFreeMs} ms before they go back to the host`);
  console.log('free page reporting: before each run a child writes to as much fresh memory as the run will fill');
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

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

// ---------------------------------------------------------------------------------------------
// Cases

const ONE = 16;                                     // channel 17
const EIGHT = [0, 4, 8, 12, 16, 20, 24, 28];        // channels 1, 5, ..., 29
const ALL = Array.from({ length: 32 }, (_, k) => k);
const STEM = 't7x_2023-05-01_12-30-00';             // the generator's log date

function flagsFor(channels) {
  const flags = new Array(32).fill(0);
  for (const k of channels) flags[k] = 1;
  return JSON.stringify(flags);
}

// A log of `count` markers that cut `frames` frames into count + 1 equal songs; returns the cuts.
function markerLog(file, frames, count) {
  const bounds = Array.from({ length: count + 2 }, (_, i) => Math.round((i * frames) / (count + 1)));
  fs.writeFileSync(file, gen.logBytes(bounds.slice(1, -1)));
  return bounds.slice(0, -1).map((startFrame, i) => ({ name: String(i + 1).padStart(2, '0'), startFrame,
    endFrame: bounds[i + 1] }));
}

function addonCommand(fn, args) {
  return [process.execPath, path.join(__dirname, 'case.js'), JSON.stringify({ fn, args })];
}

// The Promise API with its own defaults: the thread count it picks, durable unless told not to.
function apiCommand(fn, options) {
  return addonCommand(fn, [options]);
}

const inputsOf = (m, kind) => (kind === 'session' ? m.session.files : [...m.recording.files, m.recording.log]);
const copiedFiles = (m, kind) => (kind === 'session' ? m.session.files : m.recording.files);
const outputsOf = (kind, chans) => chans.map((k) => ({ file: kind === 'session' ? `Channel-${k + 1}.WAV` : `${STEM}_ch${k + 1}.WAV`, channel: k }));

// Builds the cases of every scenario asked for. Each group has its cp reference `${group}/cp`.
class Plan {
  constructor(o, work, cores) {
    this.o = o;
    this.work = work;
    this.cores = cores;
    this.cases = [];
    this.groups = [];
    this.skipped = [];
  }

  group(id, title) {
    this.groups.push({ id, title });
    return id;
  }

  add(c) {
    const t = /-t(\d+)$/.exec(c.id);
    this.cases.push({ cache: 'warm', wrap: null, threads: t ? Number(t[1]) : null, ...c, runs: [], shares: [] });
  }

  cp(group, m, kind, extra = {}) {
    const files = copiedFiles(m, kind);
    this.add({ id: `${group}/cp`, group, label: kind === 'session' ? 'cp session file' : 'cp recording files',
      cmd: ['cp', ...files, this.work], inputs: inputsOf(m, kind), frames: m.frames,
      expect: files.map((f) => ({ file: path.basename(f), bytes: fs.statSync(f).size })), ...extra });
  }

  raw(group, m, kind, key, what, chans, t, extra = {}) {
    const seconds = m.frames / gen.RATE;
    const args = [gen.RATE, 32, t, JSON.stringify(copiedFiles(m, kind)), JSON.stringify([this.work + path.sep]), 0,
      JSON.stringify([0, seconds]), flagsFor(chans)];
    if (kind === 'recording') args.push(m.recording.log);
    this.add({ id: `${group}/addon-${key}-t${t}`, group, label: `addon ${what}, ${t} thr`,
      cmd: addonCommand(kind === 'session' ? 'extract' : 'extractT7X', args), inputs: inputsOf(m, kind),
      frames: m.frames, expect: outputsOf(kind, chans), ...extra });
  }

  // The Promise API as users call it; with `threads`, the same call at that thread count (what
  // the default's choice is measured against: the same work, levels and all).
  api(group, m, kind, durable, extra = {}, threads = undefined) {
    const chosen = threads === undefined;
    const options = { files: copiedFiles(m, kind), outDir: this.work, sampleRate: gen.RATE, channels: 32,
      to: m.frames / gen.RATE, durable, ...(chosen ? {} : { threads }) };
    if (kind === 'recording') options.log = m.recording.log;
    this.add({ id: chosen ? `${group}/addon-all-default${durable ? '-durable' : ''}` : `${group}/api-all-t${threads}`, group,
      label: chosen ? `addon all 32 ch, default thr${durable ? ', durable' : ''}` : `Promise API all 32 ch, ${threads} thr`,
      cmd: apiCommand(kind === 'session' ? 'splitSession' : 'splitRecording', options), inputs: inputsOf(m, kind),
      frames: m.frames, expect: outputsOf(kind, ALL), ...extra });
  }

  // A recording split at 12 markers (13 songs) in one call, against one whole-recording split
  // through the same API: the input is read once either way.
  markerCases(g, m, t) {
    const log12 = path.join(m.dir, 'REC12.LOG');
    const cuts = markerLog(log12, m.frames, 12);
    const options = { files: copiedFiles(m, 'recording'), log: log12, outDir: this.work, threads: t, durable: false };
    this.add({ id: `${g}/api-whole-t${t}`, group: g, label: `Promise API whole, ${t} thr`,
      cmd: apiCommand('splitRecording', options), inputs: inputsOf(m, 'recording'), frames: m.frames,
      expect: outputsOf('recording', ALL) });
    this.add({ id: `${g}/api-markers12-t${t}`, group: g, label: `Promise API 12 markers, ${t} thr`,
      cmd: apiCommand('splitRecording', { ...options, cuts: 'markers' }), inputs: inputsOf(m, 'recording'),
      frames: m.frames,
      expect: cuts.flatMap((cut) => outputsOf('recording', ALL).map((e) => ({ ...e, file: path.join(cut.name, e.file),
        firstFrame: cut.startFrame, frames: cut.endFrame - cut.startFrame }))) });
  }

  warm(m, tools) {
    const sets = [['all', 'all 32 ch', ALL], ['one', '1 ch', [ONE]], ['eight', '8 ch', EIGHT]];
    for (const kind of ['session', 'recording']) {
      const files = copiedFiles(m, kind);
      const g = this.group(kind, kind === 'session' ? `session, ${gb(m.session.bytes)} in ${files.length} file(s), warm cache` :
        `recording, ${gb(m.recording.bytes)} WAV in ${files.length} files, warm cache`);
      this.cp(g, m, kind);
      if (this.addonProblem) continue;
      for (const [key, what, chans] of sets) {
        for (const t of this.o.threads) this.raw(g, m, kind, key, what, chans, t);
      }
      this.api(g, m, kind, false);
      // The cost of the levels that the Promise API measures as it splits: all channels at the
      // most threads with them (the default) and without (levels: false).
      const t = Math.max(...this.o.threads);
      const fn = kind === 'session' ? 'splitSession' : 'splitRecording';
      const options = { files: copiedFiles(m, kind), outDir: this.work, sampleRate: gen.RATE, channels: 32,
        to: m.frames / gen.RATE, threads: t, durable: false };
      if (kind === 'recording') options.log = m.recording.log;
      for (const levels of [false, true]) {
        this.add({ id: `${g}/${levels ? 'levels' : 'no-levels'}-all-t${t}`, group: g,
          label: `${fn}, ${levels ? 'levels' : 'levels: false'}, all 32 ch, ${t} thr`,
          cmd: apiCommand(fn, { ...options, levels }), inputs: inputsOf(m, kind), frames: m.frames,
          expect: outputsOf(kind, ALL) });
      }
      if (kind === 'recording') this.markerCases(g, m, t);
    }
    if (!tools.ffmpeg) {
      this.skipped.push('ffmpeg: skipped, not installed (Debian: apt-get install ffmpeg)');
    } else {
      this.ffmpeg(m, tools);
    }
    if (!tools.sox) {
      this.skipped.push('sox: skipped, not installed (Debian: apt-get install sox)');
    } else {
      this.add({ id: 'recording/sox-one', group: 'recording', label: 'sox remix 1 ch', inputs: inputsOf(m, 'recording'),
        cmd: [tools.sox, ...m.recording.files, path.join(this.work, `sox-ch${ONE + 1}.wav`), 'remix', String(ONE + 1)],
        frames: m.frames, expect: [{ file: `sox-ch${ONE + 1}.wav`, channel: ONE }] });
    }
    if (!this.addonProblem) {
      this.group('baseline', 'fixed cost of an addon case');
      this.add({ id: 'baseline/node-load', group: 'baseline', label: 'node + load addon, no split', cmd: addonCommand('load', []),
        inputs: [], frames: 0, expect: [] });
    }
  }

  // The recording is one input through ffmpeg's concat demuxer; the WAV reader's max_size goes
  // on each file's line. The 32-channel layout of a plain PCM WAV is unknown to ffmpeg, so
  // channelmap names the channels before channelsplit.
  ffmpeg(m, tools) {
    const list = (big) => {
      const p = path.join(m.dir, big ? 'recording-maxsize.ffconcat' : 'recording.ffconcat');
      const lines = ['ffconcat version 1.0'];
      for (const f of m.recording.files) {
        lines.push(`file '${f.replace(/'/g, "'\\''")}'`);
        if (big) lines.push('option max_size 1048576');
      }
      fs.writeFileSync(p, lines.join('\n') + '\n');
      return p;
    };
    const ff = (big) => [tools.ffmpeg, '-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'concat',
      '-safe', '0', '-i', list(big)];
    const layout = '0xFFFFFFFF';
    const map = `channelmap=map=${ALL.join('|')}:channel_layout=${layout}`;
    for (const big of this.o.slowPeers ? [false, true] : [true]) {
      const tag = big ? 'max_size 1M' : 'defaults';
      const split = [...ff(big), '-filter_complex', `${map},channelsplit=channel_layout=${layout}${ALL.map((k) => `[c${k}]`).join('')}`];
      for (const k of ALL) split.push('-map', `[c${k}]`, '-c:a', 'pcm_s24le', path.join(this.work, `ch${k + 1}.wav`));
      this.add({ id: `recording/ffmpeg-all-${big ? 'maxsize' : 'default'}`, group: 'recording',
        label: `ffmpeg channelsplit 32, ${tag}`, cmd: split, inputs: inputsOf(m, 'recording'), frames: m.frames,
        expect: ALL.map((k) => ({ file: `ch${k + 1}.wav`, channel: k })) });
      this.add({ id: `recording/ffmpeg-one-${big ? 'maxsize' : 'default'}`, group: 'recording',
        label: `ffmpeg pan 1 ch, ${tag}`, inputs: inputsOf(m, 'recording'), frames: m.frames,
        cmd: [...ff(big), '-filter_complex', `pan=mono|c0=c${ONE}`, '-c:a', 'pcm_s24le', path.join(this.work, `ch${ONE + 1}.wav`)],
        expect: [{ file: `ch${ONE + 1}.wav`, channel: ONE }] });
    }
    if (!this.o.slowPeers) this.skipped.push('ffmpeg with its default packet size: left out (--slow-peers runs it, 4 minutes a run)');
  }

  // All 32 channels with the default thread count against cp: `extra` sets the cache or a wrapper.
  pair(prefix, title, m, extra, { durable = false, threads = [], apiThreads = [] } = {}) {
    for (const kind of ['session', 'recording']) {
      const g = this.group(`${prefix}-${kind}`, `${kind}, ${title}`);
      if (durable) {
        // cp, then every copy and the folder flushed: what the durable split promises.
        const files = copiedFiles(m, kind);
        this.cp(g, m, kind, { label: 'cp + sync (copies and folder)',
          cmd: ['sh', '-c', 'cp "$@" "$0" && sync "$0"/* "$0"', this.work, ...files], ...extra });
      } else {
        this.cp(g, m, kind, extra);
      }
      if (this.addonProblem) continue;
      for (const t of threads) this.raw(g, m, kind, 'all', 'all 32 ch', ALL, t, extra);
      for (const t of apiThreads) this.api(g, m, kind, durable, extra, t);
      this.api(g, m, kind, durable, extra);
    }
  }
}

const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;

// ---------------------------------------------------------------------------------------------
// Running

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

// As much memory as a run fills with cached pages: its outputs, at most its inputs' size, and on
// a cold run the inputs as well. Capped so that no cached input is evicted.
function prefaultBytes(c) {
  const inputs = bytesOf(c.inputs);
  const want = inputs * (c.cache === 'cold' ? 2 : 1) * 1.05 + (128 << 20);
  const free = /MemFree:\s+(\d+) kB/.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  const cap = free ? Number(free[1]) * 1024 - (1 << 30) : 0;
  return Math.max(0, Math.floor(Math.min(want, cap)));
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
  const t0 = process.hrtime.bigint();
  const r = spawnSync(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20 });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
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

function goals(results, cores) {
  const ok = (r) => r && r.median !== null;
  const by = (id) => results.find((r) => r.id === id && ok(r));
  // The case of the lowest median (or of another figure, such as the fastest run: 'min').
  const best = (re, key = 'median') => results.filter((r) => re.test(r.id) && ok(r)).sort((a, b) => a[key] - b[key])[0];
  const lines = [];
  const say = (met, text) => lines.push(`${met ? 'met   ' : 'MISSED'} ${text}`);
  const ratioGoal = (what, r, limit, key = 'ratio', unit = 'cp') => {
    if (!r || r[key] === null || r[key] === undefined) return;
    say(r[key] <= limit, `${what}: ${fmt(r[key])}x ${unit} (${r.label}), goal at most ${limit}x`);
  };

  // Waiting costs nothing: on the throttled source, CPU and wall time against cp.
  for (const kind of ['session', 'recording']) {
    const r = by(`throttled-${kind}/addon-all-default`);
    ratioGoal(`throttled ${kind}, CPU time`, r, 1.5, 'cpuRatio', 'cp\'s CPU');
    ratioGoal(`throttled ${kind}, wall time`, r, 1.02);
  }
  // One and two cores: the default against the best thread count of the same call (the raw
  // functions measure no levels, so they are not the yardstick); the two-core session split.
  // Medians, as everywhere else; the fastest runs are shown beside them, but each is one run,
  // and a whole round of the cases may run faster than the others (one round of the one-core
  // recording cases by 6 % here, with the freed pages held back: see bench/README.md).
  for (const kind of ['session', 'recording']) {
    const d = by(`core1-${kind}/addon-all-default`);
    const re = new RegExp(`^core1-${kind}/(api-all-t|addon-all-default)`);
    const m = best(re);
    const b = best(re, 'min');
    if (d && b && m) {
      const x = d.median / m.median;
      say(x <= 1.05, `1 core, ${kind}: the default takes ${fmt(x, 3)}x the best's median (${m.label}, ` +
        `${fmt(m.median, 3)} s), goal at most 1.05x; fastest runs ${fmt(d.min / b.min, 3)}x (${b.label})`);
    }
  }
  ratioGoal('2 cores, session all 32 channels, default threads', by('core2-session/addon-all-default'), 0.9);
  // Memory follows use.
  const base = by('baseline/node-load');
  const wide = by(`session/addon-all-t${cores}`) || by('session/addon-all-default');
  if (base && wide && base.peakRssMB !== null && wide.peakRssMB !== null) {
    const above = wide.peakRssMB - base.peakRssMB;
    say(above <= 40, `session all 32 channels (${wide.label}): peak RSS ${fmt(wide.peakRssMB, 1)} MB, ${fmt(above, 1)} MB above node's own (${fmt(base.peakRssMB, 1)} MB), goal at most 40 MB above`);
  }
  ratioGoal('1-minute session, all 32 channels, default threads', by('short-session/addon-all-default'), 1.0);
  // Durable when done.
  ratioGoal('durable recording against cp + sync', by('durable-recording/addon-all-default-durable'), 1.0);
  ratioGoal('durable session against cp + sync', by('durable-session/addon-all-default-durable'), 0.8);
  // Keep what is ahead: warm cache, every core.
  ratioGoal('warm session, all 32 channels', by(`session/addon-all-t${cores}`) || by('session/addon-all-default'), 0.45);
  ratioGoal('warm recording, all 32 channels', by(`recording/addon-all-t${cores}`) || by('recording/addon-all-default'), 0.55);
  const ff = best(/^recording\/ffmpeg-all-/);
  const ours = by(`recording/addon-all-t${cores}`) || by('recording/addon-all-default');
  if (ff && ours) {
    const x = ff.median / ours.median;
    say(x >= 10, `all 32 channels vs fastest ffmpeg (${ff.label}): ${fmt(x, 1)}x faster, goal at least 10x`);
  }
  // Earlier goals.
  ratioGoal('warm session, one channel', best(/^session\/addon-one-/), 0.5);
  ratioGoal('warm recording, one channel', best(/^recording\/addon-one-/), 0.5);
  for (const group of ['session', 'recording']) {
    const off = results.find((r) => r.id.startsWith(`${group}/no-levels-`) && r.median !== null);
    const on = results.find((r) => r.id.startsWith(`${group}/levels-`) && r.median !== null);
    if (off && on) {
      lines.push(`${on.median <= off.median * 1.05 ? 'met   ' : 'MISSED'} ${group}: levels cost ${fmt(100 * (on.median / off.median - 1), 1)}% ` +
        `(${fmt(on.median, 3)} s against ${fmt(off.median, 3)} s with levels: false), goal at most 5%`);
    }
  }
  for (const group of ['session', 'recording']) {
    for (const set of ['all', 'one', 'eight']) {
      const rows = results.filter((r) => r.id.startsWith(`${group}/addon-${set}-t`) && ok(r))
        .sort((a, b) => a.threads - b.threads);
      if (rows.length < 2) continue;
      // Slower by more than 5 % with more threads counts as slower.
      const worse = rows.slice(1).some((r, i) => r.median > rows[i].median * 1.05);
      say(!worse, `${group} ${set}: no slower with more threads (${rows.map((r) => `${r.threads} thr ${fmt(r.median, 2)} s`).join(', ')})`);
    }
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Main

function prepareInputs(dir, minutes, sparse, keep) {
  const have = gen.existing(dir, minutes, sparse);
  if (have) {
    console.log(`inputs: reusing ${dir} (${minutes} min${sparse ? ', sparse' : ''})`);
    return { ...have, dir, reused: true };
  }
  fs.rmSync(dir, { recursive: true, force: true });
  const need = sparse ? 1e8 : gen.inputBytes(minutes);
  fs.mkdirSync(dir, { recursive: true });
  if (freeBytes(dir) < need * 1.05) fail(`not enough free disk in ${dir}: inputs need ${(need / 1e9).toFixed(1)} GB`);
  console.log(`inputs: generating ${minutes} min of 32-channel 48 kHz audio${sparse ? ' (sparse)' : ''} in ${dir}`);
  const t0 = Date.now();
  const m = gen.generate(dir, minutes, { sparse, log: console.log });
  spawnSync('sync');
  console.log(`inputs: written and synced in ${((Date.now() - t0) / 1000).toFixed(1)} s${keep ? ' (kept: --keep)' : ''}`);
  return { ...m, dir, reused: false };
}

const loadText = () => os.loadavg().map((x) => x.toFixed(2)).join(', ');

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
  const want = (s) => o.scenarios.includes(s);
  let throttled = null;
  const cleanup = () => {
    if (throttled && throttled.close) throttled.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (!o.keep) for (const d of dataDirs) fs.rmSync(d, { recursive: true, force: true });
  };
  process.on('SIGINT', () => {
    cleanup();
    process.exit(130);
  });

  if (want('warm')) plan.warm(m, tools);
  if (want('cold')) plan.pair('cold', `${o.minutes} min, cold cache (synced and dropped before each run)`, m, { cache: 'cold' });
  if (want('throttled')) {
    const all = [...m.session.files, ...m.recording.files, m.recording.log];
    console.log(`throttled source: copying the inputs onto a loop device limited to ${o.throttle} MB/s ...`);
    throttled = throttledSource(root, all, Math.round(o.throttle * 1e6));
    if (throttled.skipped) {
      plan.skipped.push(`throttled source: skipped, ${throttled.skipped}`);
    } else {
      console.log(`throttled source: ${throttled.device}, cgroup limit "${throttled.limit}"`);
      const at = (f) => throttled.files[all.indexOf(f)];
      const copy = { ...m, session: { ...m.session, files: m.session.files.map(at) },
        recording: { ...m.recording, files: m.recording.files.map(at), log: at(m.recording.log) } };
      plan.pair('throttled', `${o.minutes} min, source throttled to ${o.throttle} MB/s (loop device, cgroup read limit)`, copy,
        { cache: 'cold', wrap: throttled.wrap, wantRuns: o.throttledRuns, backing: throttled.backing });
    }
  }
  if (want('cores')) {
    if (!which('taskset')) {
      plan.skipped.push('one and two cores: skipped, taskset is missing (Debian: util-linux)');
    } else {
      for (const n of [1, 2]) {
        const threads = [...new Set([1, 2, 4, cores])];
        plan.pair(`core${n}`, `${o.minutes} min, warm cache, ${n} core${n > 1 ? 's' : ''} (taskset)`, m,
          { wrap: ['taskset', '-c', n === 1 ? '0' : '0,1'], wantRuns: o.coreRuns }, { threads, apiThreads: threads });
      }
    }
  }
  if (want('durable')) plan.pair('durable', `${o.minutes} min, warm cache, outputs flushed to the disk`, m, {}, { durable: true });
  if (want('short')) {
    const short = o.minutes === 1 ? m : inputsFor(1);
    plan.pair('short', '1 min, warm cache', short, {}, { threads: [cores] });
  }

  let cases = plan.cases;
  if (o.only) {
    // The cp reference of a group runs whenever one of the group's cases does.
    const isCp = (c) => /\/cp$/.test(c.id);
    const picked = cases.filter((c) => !isCp(c) && o.only.test(c.id));
    const groups = new Set(picked.map((c) => c.group));
    cases = cases.filter((c) => (isCp(c) ? groups.has(c.group) : picked.includes(c)));
  }
  for (const s of plan.skipped) console.log(s);

  console.log(`warming the page cache: ${warm([...m.session.files, ...m.recording.files, m.recording.log]).toFixed(1)} s`);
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
  load.end = os.loadavg();

  const results = cases.map(summarise);
  for (const r of results) {
    const cp = results.find((x) => x.id === `${r.group}/cp`);
    const usable = cp && cp.median && r.median !== null && r.group !== 'baseline';
    r.ratio = usable ? r.median / cp.median : null;
    r.cpuRatio = usable && cp.cpuMedian && r.cpuMedian !== null ? r.cpuMedian / cp.cpuMedian : null;
    // The ratio to the cp of the same round, run by run.
    r.ratios = cp ? r.runs.map((x, i) => (cp.runs[i] && !x.error && !cp.runs[i].error ? x.wall / cp.runs[i].wall : null)) : [];
  }

  const rows = [];
  for (const g of plan.groups) {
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
  const goalLines = goals(results, cores);
  if (goalLines.length) {
    console.log('\ngoals:');
    for (const l of goalLines) console.log(`  ${l}`);
  }
  for (const s of plan.skipped) console.log(s);

  const json = {
    date: new Date().toISOString(), machine: mach, load, tools: { ...tools.versions, time: tools.time },
    addon: addonInfo(), options: { ...o, only: o.only ? String(o.only) : null },
    inputs: { minutes: o.minutes, frames: m.frames, session: m.session, recording: m.recording },
    throttled: throttled && !throttled.skipped ? { device: throttled.device, limit: throttled.limit } : null,
    skipped: plan.skipped, goals: goalLines, groups: plan.groups,
    cases: results.map((r) => ({ id: r.id, group: r.group, label: r.label, threads: r.threads, cmd: [...(r.wrap || []), ...r.cmd],
      cache: r.cache, median: r.median, min: r.min, max: r.max, inputMBps: r.mbps, ratioToCp: r.ratio,
      ratiosToCpByRun: r.ratios, cpuMedian: r.cpuMedian, cpuMin: r.cpuMin, cpuMax: r.cpuMax, cpuRatioToCp: r.cpuRatio,
      peakRssMB: r.peakRssMB, cachedShare: r.cachedShare, check: r.check || null, runs: r.runs })),
  };
  fs.mkdirSync(path.dirname(o.json), { recursive: true });
  fs.writeFileSync(o.json, JSON.stringify(json, null, 2));
  console.log(`\nresults: ${o.json}`);
  cleanup();
  if (!o.keep) console.log('inputs removed (use --keep to keep them)');
  const bad = results.some((r) => r.median === null || (r.check && r.check !== 'ok'));
  process.exitCode = bad ? 1 : 0;
}

// Peak RSS of the all-channel splits at 10 and 40 minutes, on sparse inputs (content does not
// matter for memory). The outputs are real: 11 GB at 40 minutes.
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
  fs.mkdirSync(path.dirname(o.json), { recursive: true });
  fs.writeFileSync(o.json, JSON.stringify({ date: new Date().toISOString(), machine: machine(o),
    addon: addonInfo(), baselineRssMB: baseMB, rows }, null, 2));
  console.log(`\nresults: ${o.json}`);
}

const options = parseArgs(process.argv.slice(2));
options.extraCaCertsDropped = dropExtraCaCerts();
if (options.memory) memoryCheck(options);
else benchmark(options);
