'use strict';
// npm run bench [-- options]: times this addon against cp, ffmpeg and sox on generated inputs.
// See bench/README.md. Every case is a whole process, timed from spawn to exit on a warm page
// cache, its peak RSS taken from /usr/bin/time -v; outputs are deleted and synced between runs.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const gen = require('./gen');
const { checkOutput } = require('./verify');

const HELP = `usage: node bench/run.js [options]
  --minutes N   length of the generated recording (default 10; N*60 must be whole)
  --runs N      timed runs of every case, alternating the cases (default 3)
  --quick       1 minute, 1 run: a check of the harness
  --only RE     run only the cases whose id matches RE (the cp references always run)
  --threads L   addon thread counts, comma-separated (default 1,4,<cores>)
  --dir DIR     where inputs and outputs go (default bench/out)
  --json FILE   results file (default bench/out/results.json)
  --keep        keep the generated inputs (and reuse matching ones next time)
  --memory      memory check instead: all-channel splits of sparse 10- and 40-minute inputs
                with 8 workers, one per core and 64
  --help`;

function parseArgs(argv) {
  const o = { minutes: 10, runs: 3, quick: false, only: null, threads: null, dir: null, json: null,
    keep: false, memory: false };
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

function which(cmd) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir || '.', cmd);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch { /* next */ }
  }
  return null;
}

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

function machine() {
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

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

// ---------------------------------------------------------------------------------------------
// Page cache

const WARM_CHUNK = 8 << 20;

// Reads every file once so that every case meets a cached input. Returns seconds taken.
function warm(files) {
  const t0 = process.hrtime.bigint();
  const buf = Buffer.allocUnsafe(WARM_CHUNK);
  for (const f of files) {
    const fd = fs.openSync(f, 'r');
    try {
      while (fs.readSync(fd, buf, 0, WARM_CHUNK, null) > 0) { /* read on */ }
    } finally {
      fs.closeSync(fd);
    }
  }
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// Share of the files' pages in the page cache (fincore), or null when fincore is missing.
function cachedShare(files) {
  if (!which('fincore')) return null;
  const r = spawnSync('fincore', ['--bytes', '--noheadings', '--output', 'RES,SIZE', ...files], { encoding: 'utf8' });
  if (r.status !== 0) return null;
  let res = 0;
  let size = 0;
  for (const line of r.stdout.trim().split('\n')) {
    const [a, b] = line.trim().split(/\s+/).map(Number);
    res += a;
    size += b;
  }
  return size ? res / size : null;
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

function addonCommand(fn, args) {
  return [process.execPath, path.join(__dirname, 'case.js'), JSON.stringify({ fn, args })];
}

function buildCases(m, o, tools, work, addonProblem) {
  const seconds = m.frames / gen.RATE;
  const range = JSON.stringify([0, seconds]);
  const out = JSON.stringify([work + path.sep]);
  const sessionFiles = JSON.stringify(m.session.files);
  const recFiles = JSON.stringify(m.recording.files);
  const cases = [];
  const skipped = [];
  const add = (c) => cases.push(c);
  const sets = [['all', 'all 32 ch', ALL], ['one', '1 ch', [ONE]], ['eight', '8 ch', EIGHT]];

  add({ id: 'session/cp', group: 'session', label: 'cp session file', cmd: ['cp', ...m.session.files, work],
    expect: m.session.files.map((f) => ({ file: path.basename(f), bytes: fs.statSync(f).size })) });
  add({ id: 'recording/cp', group: 'recording', label: 'cp recording files', cmd: ['cp', ...m.recording.files, work],
    expect: m.recording.files.map((f) => ({ file: path.basename(f), bytes: fs.statSync(f).size })) });

  if (addonProblem) {
    skipped.push(`addon: skipped, it does not run (${addonProblem})`);
  } else {
    add({ id: 'baseline/node-load', group: 'baseline', label: 'node + load addon, no split', cmd: addonCommand('load', []),
      expect: [] });
    for (const [key, what, chans] of sets) {
      for (const t of o.threads) {
        add({ id: `session/addon-${key}-t${t}`, group: 'session', label: `addon ${what}, ${t} thr`,
          cmd: addonCommand('extract', [gen.RATE, 32, t, sessionFiles, out, 0, range, flagsFor(chans)]),
          expect: chans.map((k) => ({ file: `Channel-${k + 1}.WAV`, channel: k })) });
      }
    }
    for (const [key, what, chans] of sets) {
      for (const t of o.threads) {
        add({ id: `recording/addon-${key}-t${t}`, group: 'recording', label: `addon ${what}, ${t} thr`,
          cmd: addonCommand('extractT7X', [gen.RATE, 32, t, recFiles, out, 0, range, flagsFor(chans), m.recording.log]),
          expect: chans.map((k) => ({ file: `${STEM}_ch${k + 1}.WAV`, channel: k })) });
      }
    }
    // The cost of the levels that the Promise API measures as it splits: all channels at the
    // most threads with them (the default) and without (levels: false).
    const t = Math.max(...o.threads);
    const levelsCase = (group, fn, options, name) => {
      for (const levels of [false, true]) {
        add({ id: `${group}/${levels ? 'levels' : 'no-levels'}-all-t${t}`, group,
          label: `${fn}, ${levels ? 'levels' : 'levels: false'}, all 32 ch, ${t} thr`,
          cmd: addonCommand(fn, [{ ...options, outDir: work, sampleRate: gen.RATE, channels: 32, to: seconds, threads: t,
            levels }]),
          expect: ALL.map((k) => ({ file: name(k), channel: k })) });
      }
    };
    levelsCase('session', 'splitSession', { files: m.session.files }, (k) => `Channel-${k + 1}.WAV`);
    levelsCase('recording', 'splitRecording', { files: m.recording.files, log: m.recording.log },
      (k) => `${STEM}_ch${k + 1}.WAV`);
  }

  if (!tools.ffmpeg) {
    skipped.push('ffmpeg: skipped, not installed (Debian: apt-get install ffmpeg)');
  } else {
    // The recording is one input through ffmpeg's concat demuxer; the WAV reader's max_size goes
    // on each file's line. The 32-channel layout of a plain PCM WAV is unknown to ffmpeg, so
    // channelmap names the channels before channelsplit.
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
    for (const big of [false, true]) {
      const tag = big ? 'max_size 1M' : 'defaults';
      const split = [...ff(big), '-filter_complex', `${map},channelsplit=channel_layout=${layout}${ALL.map((k) => `[c${k}]`).join('')}`];
      for (const k of ALL) split.push('-map', `[c${k}]`, '-c:a', 'pcm_s24le', path.join(work, `ch${k + 1}.wav`));
      add({ id: `recording/ffmpeg-all-${big ? 'maxsize' : 'default'}`, group: 'recording',
        label: `ffmpeg channelsplit 32, ${tag}`, cmd: split,
        expect: ALL.map((k) => ({ file: `ch${k + 1}.wav`, channel: k })) });
      add({ id: `recording/ffmpeg-one-${big ? 'maxsize' : 'default'}`, group: 'recording',
        label: `ffmpeg pan 1 ch, ${tag}`,
        cmd: [...ff(big), '-filter_complex', `pan=mono|c0=c${ONE}`, '-c:a', 'pcm_s24le', path.join(work, `ch${ONE + 1}.wav`)],
        expect: [{ file: `ch${ONE + 1}.wav`, channel: ONE }] });
    }
  }

  if (!tools.sox) {
    skipped.push('sox: skipped, not installed (Debian: apt-get install sox)');
  } else {
    add({ id: 'recording/sox-one', group: 'recording', label: 'sox remix 1 ch',
      cmd: [tools.sox, ...m.recording.files, path.join(work, `sox-ch${ONE + 1}.wav`), 'remix', String(ONE + 1)],
      expect: [{ file: `sox-ch${ONE + 1}.wav`, channel: ONE }] });
  }

  if (!o.only) return { cases, skipped };
  // The cp reference of a group runs whenever one of the group's cases does.
  const isCp = (c) => /\/cp$/.test(c.id);
  const picked = cases.filter((c) => !isCp(c) && o.only.test(c.id));
  const groups = new Set(picked.map((c) => c.group));
  return { cases: cases.filter((c) => (isCp(c) ? groups.has(c.group) : picked.includes(c))), skipped };
}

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

// One timed run of a case in an empty work dir; the outputs stay for checking.
function runOnce(c, tools, work) {
  emptyDir(work);
  spawnSync('sync');
  const timeFile = path.join(path.dirname(work), 'time.txt');
  const argv = tools.time ? [tools.time, '-v', '-o', timeFile, ...c.cmd] : c.cmd;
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

function check(c, work, frames) {
  try {
    for (const e of c.expect) {
      const p = path.join(work, e.file);
      if (!fs.existsSync(p)) throw new Error(`${e.file} missing`);
      if (e.bytes !== undefined) {
        if (fs.statSync(p).size !== e.bytes) throw new Error(`${e.file}: ${fs.statSync(p).size} bytes, expected ${e.bytes}`);
      } else {
        checkOutput(p, e.channel, frames);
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

function summarise(c, inputBytes) {
  const good = c.runs.filter((r) => !r.error);
  if (!good.length) return { ...c, median: null };
  const walls = good.map((r) => r.wall);
  const rss = good.map((r) => r.rssMB).filter((x) => x !== null);
  const cpu = good.filter((r) => r.user !== null).map((r) => r.user + r.sys);
  const s = { median: median(walls), min: Math.min(...walls), max: Math.max(...walls),
    peakRssMB: rss.length ? Math.max(...rss) : null, cpuMedian: cpu.length ? median(cpu) : null };
  s.mbps = inputBytes && c.group !== 'baseline' ? inputBytes / 1e6 / s.median : null;
  return { ...c, ...s };
}

// ---------------------------------------------------------------------------------------------
// Output

const fmt = (x, d = 2) => (x === null || x === undefined ? '-' : x.toFixed(d));

function table(rows) {
  const head = ['case', 'median s', 'min-max s', 'input MB/s', 'x cp', 'peak RSS MB', 'cpu s', 'output'];
  const body = rows.map((r) => (r.heading ? r : [
    r.label,
    fmt(r.median, 3),
    r.median === null ? '-' : `${fmt(r.min, 2)}-${fmt(r.max, 2)}`,
    fmt(r.mbps, 0),
    r.ratio === null || r.ratio === undefined ? '-' : fmt(r.ratio, 2),
    fmt(r.peakRssMB, 0),
    fmt(r.cpuMedian, 2),
    r.median === null ? `FAILED: ${(r.runs.find((x) => x.error) || {}).error || ''}` : r.check,
  ]));
  const widths = head.map((h, i) => Math.max(h.length, ...body.filter((b) => !b.heading).map((b) => String(b[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 || i === cells.length - 1 ? String(c).padEnd(widths[i]) :
    String(c).padStart(widths[i]))).join('  ').trimEnd();
  const out = [line(head), widths.map((w) => '-'.repeat(w)).join('  ')];
  for (const b of body) out.push(b.heading ? `${b.heading}:` : line(b));
  return out.join('\n');
}

function goals(results) {
  const by = (id) => results.find((r) => r.id === id && r.median !== null);
  const best = (re) => results.filter((r) => re.test(r.id) && r.median !== null)
    .sort((a, b) => a.median - b.median)[0];
  const lines = [];
  const ratioGoal = (what, re, limit) => {
    const r = best(re);
    if (!r) return;
    lines.push(`${r.ratio <= limit ? 'met   ' : 'MISSED'} ${what}: ${fmt(r.ratio)}x cp (${r.label}), goal at most ${limit}x`);
  };
  ratioGoal('session, all 32 channels', /^session\/addon-all-/, 1.0);
  ratioGoal('recording, all 32 channels', /^recording\/addon-all-/, 1.2);
  ratioGoal('session, one channel', /^session\/addon-one-/, 0.5);
  ratioGoal('recording, one channel', /^recording\/addon-one-/, 0.5);
  const ff = best(/^recording\/ffmpeg-all-/);
  const ours = best(/^recording\/addon-all-/);
  if (ff && ours) {
    const x = ff.median / ours.median;
    lines.push(`${x >= 3 ? 'met   ' : 'MISSED'} all 32 channels vs fastest ffmpeg (${ff.label}): ${fmt(x, 1)}x faster, goal at least 3x`);
  }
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
      const rows = results.filter((r) => r.id.startsWith(`${group}/addon-${set}-t`) && r.median !== null)
        .sort((a, b) => a.threads - b.threads);
      if (rows.length < 2) continue;
      // Slower by more than 5 % with more threads counts as slower.
      const worse = rows.slice(1).some((r, i) => r.median > rows[i].median * 1.05);
      lines.push(`${worse ? 'MISSED' : 'met   '} ${group} ${set}: no slower with more threads (${rows.map((r) => `${r.threads} thr ${fmt(r.median, 2)} s`).join(', ')})`);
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

function benchmark(o) {
  const tools = detectTools();
  const root = o.dir;
  fs.mkdirSync(root, { recursive: true });
  const work = path.join(root, 'work');
  const dataDir = path.join(root, `data-${o.minutes}min`);
  const mach = machine();
  console.log(`machine: ${mach.cpu}, ${mach.cores} cores, ${mach.memoryGiB} GiB, ${mach.kernel}, node ${mach.node}`);
  console.log(`addon: ${process.env.EXTRACT_ADDON || 'build/extract.node (package loader)'}`);
  if (!tools.time) console.log('peak memory: not measured, /usr/bin/time is missing (Debian: apt-get install time)');

  const m = prepareInputs(dataDir, o.minutes, false, o.keep);
  const inputBytes = { session: m.session.bytes, recording: m.recording.bytes };
  const outMax = Math.max(m.session.bytes, m.recording.bytes);
  if (freeBytes(root) < outMax * 1.1) fail(`not enough free disk in ${root} for the outputs (${(outMax / 1e9).toFixed(1)} GB)`);
  if ((m.session.bytes + m.recording.bytes + outMax) > os.totalmem() * 0.8) {
    console.log('warning: inputs and outputs do not fit the page cache together; cases will read from disk');
  }
  const addonProblem = probeAddon(root);
  const { cases, skipped } = buildCases(m, o, tools, work, addonProblem);
  for (const s of skipped) console.log(s);
  for (const c of cases) {
    c.runs = [];
    const t = /-t(\d+)$/.exec(c.id);
    c.threads = t ? Number(t[1]) : null;
  }

  const inputs = [...m.session.files, ...m.recording.files, m.recording.log];
  const cleanup = () => {
    fs.rmSync(work, { recursive: true, force: true });
    if (!o.keep) fs.rmSync(dataDir, { recursive: true, force: true });
  };
  process.on('SIGINT', () => {
    cleanup();
    process.exit(130);
  });

  console.log(`warming the page cache: ${warm(inputs).toFixed(1)} s`);
  const firstShare = cachedShare(inputs);
  const cacheShares = [];
  console.log(`${cases.length} cases x ${o.runs} runs, alternating; outputs deleted and synced between runs`);
  for (let r = 0; r < o.runs; r++) {
    const order = r % 2 ? [...cases].reverse() : cases;
    for (const c of order) {
      const own = c.group === 'session' ? m.session.files : [...m.recording.files, m.recording.log];
      warm(own);
      const share = cachedShare(own);
      if (share !== null) cacheShares.push(share);
      const run = runOnce(c, tools, work);
      if (!c.check && !run.error) c.check = check(c, work, m.frames);
      c.runs.push(run);
      console.log(`[run ${r + 1}/${o.runs}] ${c.id}: ${run.error ? `FAILED ${run.error}` : `${run.wall.toFixed(3)} s`}` +
        `${run.rssMB !== null ? `, ${run.rssMB.toFixed(0)} MB` : ''}${c.runs.length === 1 && !run.error ? `, output ${c.check}` : ''}`);
    }
    fs.rmSync(work, { recursive: true, force: true });
  }

  const results = cases.map((c) => summarise(c, inputBytes[c.group]));
  for (const r of results) {
    const cp = results.find((x) => x.id === `${r.group}/cp`);
    r.ratio = cp && cp.median && r.median !== null && r.group !== 'baseline' ? r.median / cp.median : null;
    // The ratio to the cp of the same round, run by run.
    r.ratios = cp ? r.runs.map((x, i) => (cp.runs[i] && !x.error && !cp.runs[i].error ? x.wall / cp.runs[i].wall : null)) : [];
  }

  const rows = [];
  for (const [group, title] of [['session', `session, ${(inputBytes.session / 1e9).toFixed(2)} GB in ${m.session.files.length} file(s)`],
    ['recording', `recording, ${(inputBytes.recording / 1e9).toFixed(2)} GB WAV in ${m.recording.files.length} files`],
    ['baseline', 'fixed cost of an addon case']]) {
    const g = results.filter((r) => r.group === group);
    if (!g.length) continue;
    rows.push({ heading: title });
    rows.push(...g);
  }
  console.log('');
  console.log(`${o.minutes} min, 32 channels, 48 kHz; ${o.runs} run(s) each; warm cache` +
    `${cacheShares.length ? ` (a case's inputs ${(100 * Math.min(...cacheShares)).toFixed(0)}% cached or more as it started)` : ''}`);
  console.log(table(rows));
  const goalLines = goals(results);
  if (goalLines.length) {
    console.log('\ngoals:');
    for (const l of goalLines) console.log(`  ${l}`);
  }
  for (const s of skipped) console.log(s);

  const json = {
    date: new Date().toISOString(), machine: mach, tools: { ...tools.versions, time: tools.time },
    addon: addonInfo(), options: { ...o, only: o.only ? String(o.only) : null },
    inputs: { minutes: o.minutes, frames: m.frames, session: m.session, recording: m.recording },
    cacheWarmShare: firstShare, skipped, goals: goalLines,
    cases: results.map((r) => ({ id: r.id, group: r.group, label: r.label, threads: r.threads, cmd: r.cmd,
      median: r.median, min: r.min, max: r.max, inputMBps: r.mbps, ratioToCp: r.ratio, ratiosToCpByRun: r.ratios,
      peakRssMB: r.peakRssMB, cpuMedian: r.cpuMedian, check: r.check || null, runs: r.runs })),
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
  fs.writeFileSync(o.json, JSON.stringify({ date: new Date().toISOString(), machine: machine(),
    addon: addonInfo(), baselineRssMB: baseMB, rows }, null, 2));
  console.log(`\nresults: ${o.json}`);
}

const options = parseArgs(process.argv.slice(2));
if (options.memory) memoryCheck(options);
else benchmark(options);
