'use strict';
// What is measured: the cases of every scenario, each a command, its inputs and the outputs it
// must leave, grouped with the cp of the same inputs as the reference.
const fs = require('node:fs');
const path = require('node:path');
const gen = require('./gen');
const { which, throttledSource } = require('./source');

const ONE = 16;                                     // channel 17
const EIGHT = [0, 4, 8, 12, 16, 20, 24, 28];        // channels 1, 5, ..., 29
const ALL = Array.from({ length: 32 }, (_, k) => k);
const STEM = 't7x_2023-05-01_12-30-00';             // the generator's log date
const CARD_TAKES = 3;
const shellQuote = (s) => `'${s.replace(/'/g, "'\\''")}'`;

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

  // What the machine itself can do with the same bytes: `n` dd readers of the input in parallel,
  // each its own part (the parallel-read limit), and `n` dd writers of the outputs' size into the
  // page cache (the write limit).
  limits(group, m, kind, readers, writers, extra = {}) {
    const files = copiedFiles(m, kind);
    const part = (f) => Math.ceil(fs.statSync(f).size / Math.ceil(readers / files.length) / (1 << 20));
    const reads = files.flatMap((f) => Array.from({ length: Math.ceil(readers / files.length) },
      (_, i) => `dd if='${f}' of=/dev/null bs=1M skip=${i * part(f)} count=${part(f)} status=none &`));
    this.add({ id: `${group}/dd-readers-${readers}`, group, label: `${readers} dd readers of the input`,
      cmd: ['sh', '-c', `${reads.join(' ')} wait`], inputs: inputsOf(m, kind), frames: m.frames, expect: [], ...extra });
    const each = Math.ceil((m.frames * 3 * 32) / writers / (1 << 20));
    const writes = Array.from({ length: writers }, (_, i) =>
      `dd if=/dev/zero of='${path.join(this.work, `w${i}`)}' bs=1M count=${each} status=none &`);
    this.add({ id: `${group}/dd-writers-${writers}`, group, label: `${writers} dd writers of the outputs' size`,
      cmd: ['sh', '-c', `${writes.join(' ')} wait`], inputs: [], fills: writers * (each << 20), frames: m.frames, cache: 'warm', wrap: null,
      expect: [{ file: 'w0', bytes: each << 20 }] });
  }

  // The command as a user types it, without durable writes.
  command(group, m, kind, extra = {}) {
    const cli = path.join(__dirname, '..', 'bin', 'extract.js');
    const args = kind === 'session'
      ? ['session', ...copiedFiles(m, kind), '--rate', String(gen.RATE), '--channels', '32']
      : ['recording', ...copiedFiles(m, kind), '--log', m.recording.log];
    this.add({ id: `${group}/command`, group, label: 'extract command, --no-durable',
      cmd: [process.execPath, cli, ...args, '-o', this.work, '--no-durable'], inputs: inputsOf(m, kind),
      frames: m.frames, expect: outputsOf(kind, ALL), ...extra });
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
  // `verify`: every output read back from the disk and compared too.
  api(group, m, kind, durable, extra = {}, threads = undefined, verify = false) {
    const chosen = threads === undefined;
    const options = { files: copiedFiles(m, kind), outDir: this.work, sampleRate: gen.RATE, channels: 32,
      to: m.frames / gen.RATE, durable, ...(chosen ? {} : { threads }), ...(verify ? { verify } : {}) };
    if (kind === 'recording') options.log = m.recording.log;
    const how = `${durable ? '-durable' : ''}${verify ? '-verify' : ''}`;
    this.add({ id: chosen ? `${group}/addon-all-default${how}` : `${group}/api-all-t${threads}`, group,
      label: chosen ? `addon all 32 ch, default thr${durable ? ', durable' : ''}${verify ? ', verify' : ''}` :
        `Promise API all 32 ch, ${threads} thr`,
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
      // The thread scaling table for all channels; the others at the counts asked for.
      const scaling = [...new Set([1, 2, ...this.o.threads, 8])].sort((a, b) => a - b);
      for (const [key, what, chans] of sets) {
        for (const t of key === 'all' ? scaling : this.o.threads) this.raw(g, m, kind, key, what, chans, t);
      }
      this.limits(g, m, kind, this.cores, 32);
      // The default thread count against the same call at each count of the table.
      for (const t of scaling) this.api(g, m, kind, false, {}, t);
      this.api(g, m, kind, false);
      // What the levels and the hashes cost: the same call at the most threads (the default
      // options, measured above) against it without levels (levels: false), without any hash
      // (hashes: false) and with the outputs' hashes alone (hashInputs: 'none').
      const t = Math.max(...this.o.threads);
      const fn = kind === 'session' ? 'splitSession' : 'splitRecording';
      const options = { files: copiedFiles(m, kind), outDir: this.work, sampleRate: gen.RATE, channels: 32,
        to: m.frames / gen.RATE, threads: t, durable: false };
      if (kind === 'recording') options.log = m.recording.log;
      for (const [key, what, change] of [['no-levels', 'levels: false', { levels: false }],
        ['no-hashes', 'hashes: false', { hashes: false }], ['output-hashes', "hashInputs: 'none'", { hashInputs: 'none' }]]) {
        this.add({ id: `${g}/${key}-all-t${t}`, group: g, label: `${fn}, ${what}, all 32 ch, ${t} thr`,
          cmd: apiCommand(fn, { ...options, ...change }), inputs: inputsOf(m, kind), frames: m.frames,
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
    // ffmpeg's fastest form here: 8 processes side by side, each writing 4 channels, one pan each.
    const procs = Array.from({ length: 8 }, (_, p) => {
      const outs = ALL.slice(4 * p, 4 * p + 4).map((k) =>
        `-map 0:a -af 'pan=mono|c0=c${k}' -c:a pcm_s24le '${path.join(this.work, `ch${k + 1}.wav`)}'`);
      return `${ff(true).map((x) => `'${x}'`).join(' ')} ${outs.join(' ')} &`;
    });
    this.add({ id: 'recording/ffmpeg-all-8proc', group: 'recording', label: 'ffmpeg 8 processes x 4 pan, max_size 1M',
      cmd: ['sh', '-c', `${procs.join(' ')} wait`], inputs: inputsOf(m, 'recording'), frames: m.frames,
      expect: ALL.map((k) => ({ file: `ch${k + 1}.wav`, channel: k })) });
    if (!this.o.slowPeers) this.skipped.push('ffmpeg with its default packet size: left out (--slow-peers runs it, 4 minutes a run)');
  }

  // A card of CARD_TAKES takes, each the generated recording (hard links: the same bytes, so the
  // warm cache holds every take), split by splitCard in one process against one splitRecording
  // of each take, one process after another into the same folders: the card's own cost on top
  // of its splits. Both leave the same dirty pages to the system, which a sum of separately
  // timed splits (each after a sync) would not.
  card(m) {
    const dir = path.join(m.dir, 'card');
    fs.rmSync(dir, { recursive: true, force: true });
    const takes = Array.from({ length: CARD_TAKES }, (_, i) => {
      const name = `T${i + 1}`;
      fs.mkdirSync(path.join(dir, name), { recursive: true });
      const files = m.recording.files.map((f, k) => {
        const link = path.join(dir, name, `${name}_${String(k + 1).padStart(3, '0')}.WAV`);
        fs.linkSync(f, link);
        return link;
      });
      const log = path.join(dir, name, `${name}.LOG`);
      fs.linkSync(m.recording.log, log);
      return { folder: path.basename(files[0], '.WAV'), files, log };
    });
    const g = this.group('card', `card of ${CARD_TAKES} takes of ${this.o.minutes} min (${gb(m.recording.bytes)} each), ` +
      'warm cache, not durable');
    this.cp(g, m, 'recording');
    if (this.addonProblem) return;
    const inputs = inputsOf(m, 'recording');
    const expect = takes.flatMap((take) => outputsOf('recording', ALL).map((e) => ({ ...e,
      file: path.join(take.folder, e.file), frames: m.frames })));
    const singles = takes.map((take) => {
      const outDir = path.join(this.work, take.folder);
      const cmd = apiCommand('splitRecording', { files: take.files, log: take.log, outDir, durable: false });
      return `mkdir ${shellQuote(outDir)} && ${cmd.map(shellQuote).join(' ')}`;
    });
    this.add({ id: `${g}/singles`, group: g, label: `${CARD_TAKES} x splitRecording, one by one`, inputs,
      frames: CARD_TAKES * m.frames, cmd: ['sh', '-c', singles.join(' && ')], expect });
    this.add({ id: `${g}/card`, group: g, label: `splitCard, ${CARD_TAKES} takes`, inputs, frames: CARD_TAKES * m.frames,
      cmd: apiCommand('splitCard', { sources: [dir], outDir: this.work, durable: false }), expect });
  }

  // All 32 channels with the default thread count against cp: `extra` sets the cache or a wrapper.
  pair(prefix, title, m, extra, { durable = false, threads = [], apiThreads = [], limits = false, command = false } = {}) {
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
      if (limits) this.limits(g, m, kind, this.cores, 32, extra);
      if (this.addonProblem) continue;
      if (command) this.command(g, m, kind, extra);
      for (const t of threads) this.raw(g, m, kind, 'all', 'all 32 ch', ALL, t, extra);
      for (const t of apiThreads) this.api(g, m, kind, durable, extra, t);
      this.api(g, m, kind, durable, extra);
      if (durable) this.api(g, m, kind, durable, extra, undefined, true);
    }
  }
}

const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;

// Adds the cases of every scenario in o.scenarios to the plan. `inputsFor(minutes)` makes or
// reuses the inputs of that length; a throttled source, once set up, goes into `sources` so that
// the caller can take it down.
function planScenarios(plan, m, tools, { root, inputsFor, sources }) {
  const { o, cores } = plan;
  const want = (s) => o.scenarios.includes(s);
  if (want('warm')) plan.warm(m, tools);
  if (want('cold')) {
    plan.pair('cold', `${o.minutes} min, cold cache (synced and dropped before each run)`, m, { cache: 'cold' }, { limits: true });
  }
  if (want('busy')) {
    // Other work on most of the cores: `busy` processes of `yes > /dev/null` run beside each run.
    const busy = Math.max(1, cores - 4);
    const threads = [...new Set([1, 2, 4, 8, cores])];
    plan.pair('busy', `${o.minutes} min, warm cache, ${busy} of ${cores} cores kept busy (yes > /dev/null)`, m,
      { busy }, { threads, apiThreads: threads });
  }
  if (want('throttled')) {
    const all = [...m.session.files, ...m.recording.files, m.recording.log];
    console.log(`throttled source: copying the inputs onto a loop device limited to ${o.throttle} MB/s ...`);
    const throttled = throttledSource(root, all, Math.round(o.throttle * 1e6));
    sources.push(throttled);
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
  if (want('card')) plan.card(m);
  if (want('short')) {
    const short = o.minutes === 1 ? m : inputsFor(1);
    plan.pair('short', '1 min, warm cache', short, {}, { threads: [cores], command: true });
  }
}

// The cases that --only picks; the cp reference of a group runs whenever one of the group's
// cases does.
function picked(cases, only) {
  if (!only) return cases;
  const isCp = (c) => /\/cp$/.test(c.id);
  const chosen = cases.filter((c) => !isCp(c) && only.test(c.id));
  const groups = new Set(chosen.map((c) => c.group));
  return cases.filter((c) => (isCp(c) ? groups.has(c.group) : chosen.includes(c)));
}

module.exports = { ALL, flagsFor, addonCommand, Plan, planScenarios, picked };
