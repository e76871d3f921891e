'use strict';
// The goals the bench checks its figures against; each line says met or MISSED and why.
const { fmt } = require('./report');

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
    ratioGoal(`throttled ${kind}, CPU time`, r, 1.0, 'cpuRatio', 'cp\'s CPU');
    ratioGoal(`throttled ${kind}, wall time`, r, 1.02);
  }
  // One and two cores: the default against the best thread count of the same call (the raw
  // functions measure no levels, so they are not the yardstick); the two-core session split.
  // Medians, as everywhere else; the fastest runs are shown beside them, but each is one run,
  // and a whole round of the cases may run faster than the others (one round of the one-core
  // recording cases by 6 % here, with the freed pages held back: see bench/RESULTS.md).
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
  // A card costs no more than its takes' single splits one after another.
  const card = by('card/card');
  const singles = by('card/singles');
  if (card && singles) {
    say(card.median <= singles.median * 1.05, `${card.label}: ${fmt(card.median, 2)} s against ${fmt(singles.median, 2)} s ` +
      `for its single splits one after another (${fmt(card.median / singles.median, 3)}x), goal at most 1.05x`);
  }
  // Keep what is ahead: warm cache, every core.
  ratioGoal('warm session, all 32 channels', by(`session/addon-all-t${cores}`) || by('session/addon-all-default'), 0.45);
  ratioGoal('warm recording, all 32 channels', by(`recording/addon-all-t${cores}`) || by('recording/addon-all-default'), 0.55);
  const ff = best(/^recording\/ffmpeg-all-(maxsize|default)/);
  const ours = by(`recording/addon-all-t${cores}`) || by('recording/addon-all-default');
  if (ff && ours) {
    const x = ff.median / ours.median;
    say(x >= 10, `all 32 channels vs one ffmpeg process (${ff.label}): ${fmt(x, 1)}x faster, goal at least 10x`);
  }
  // Earlier goals.
  ratioGoal('warm session, one channel', best(/^session\/addon-one-/), 0.5);
  ratioGoal('warm recording, one channel', best(/^recording\/addon-one-/), 0.5);
  // The levels' and the hashes' cost: the same call with its default options at the same thread
  // count, against it without them.
  const withDefaults = (off) => off && by(`${off.group}/api-all-t${off.threads}`);
  for (const group of ['session', 'recording']) {
    const off = results.find((r) => r.id.startsWith(`${group}/no-levels-`) && r.median !== null);
    const on = withDefaults(off);
    if (off && on) {
      lines.push(`${on.median <= off.median * 1.05 ? 'met   ' : 'MISSED'} ${group}: levels cost ${fmt(100 * (on.median / off.median - 1), 1)}% ` +
        `(${fmt(on.median, 3)} s against ${fmt(off.median, 3)} s with levels: false), goal at most 5%`);
    }
  }
  for (const group of ['session', 'recording']) {
    const off = results.find((r) => r.id.startsWith(`${group}/no-hashes-`) && r.median !== null);
    for (const [key, what] of [['hashes', 'hashes'], ['output-hashes', 'the outputs\' hashes']]) {
      const on = key === 'hashes' ? withDefaults(off) : results.find((r) => r.id.startsWith(`${group}/${key}-`) && r.median !== null);
      if (!off || !on) continue;
      say(on.median <= off.median * 1.05, `${group}: ${what} cost ${fmt(100 * (on.median / off.median - 1), 1)}% ` +
        `(${fmt(on.median, 3)} s against ${fmt(off.median, 3)} s with hashes: false), goal at most 5%`);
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
  // What the machine can do: cold, the larger of the parallel-read and the write limit; warm, the
  // write limit.
  const against = (what, r, refs, most) => {
    const rs = refs.filter(Boolean);
    if (!r || rs.length !== refs.length) return;
    const ref = rs.sort((a, b) => b.median - a.median)[0];
    const x = r.median / ref.median;
    say(x <= most, `${what}: ${fmt(r.median, 3)} s, ${fmt(x, 2)}x ${ref.label} (${fmt(ref.median, 3)} s), goal at most ${most}x`);
  };
  for (const kind of ['session', 'recording']) {
    against(`cold ${kind}, default threads, against the larger limit`, by(`cold-${kind}/addon-all-default`),
      [by(`cold-${kind}/dd-readers-${cores}`), by(`cold-${kind}/dd-writers-32`)], 1.15);
    against(`warm ${kind}, all 32 channels, ${cores} threads, against the write limit`, by(`${kind}/addon-all-t${cores}`),
      [by(`${kind}/dd-writers-32`)], 1.2);
  }
  // The default thread count against the best count of the same call (the same work, levels and
  // hashes and all): warm on every core and with most cores busy. Then the Promise API with its
  // defaults against the raw call at its best count: the cost of what the API does on top.
  for (const [group, re, what] of [['session', /^session\/api-all-t/, 'warm, every core'],
    ['recording', /^recording\/api-all-t/, 'warm, every core'],
    ['busy-session', /^busy-session\/api-all-t/, 'busy machine'], ['busy-recording', /^busy-recording\/api-all-t/, 'busy machine'],
    ['session', /^session\/addon-all-t/, 'warm, every core, the Promise API against the raw call'],
    ['recording', /^recording\/addon-all-t/, 'warm, every core, the Promise API against the raw call']]) {
    const d = by(`${group}/addon-all-default`);
    const b = best(re);
    if (d && b) {
      const x = d.median / b.median;
      say(x <= 1.05, `${what}, ${group}: the default ${fmt(d.median, 3)} s, ${fmt(x, 3)}x the best (${b.label}, ${fmt(b.median, 3)} s), goal at most 1.05x`);
    }
  }
  // Small jobs: the command against cp, and the command and the Promise API against the raw call.
  for (const kind of ['session', 'recording']) {
    const cmd = by(`short-${kind}/command`);
    ratioGoal(`1-minute ${kind} through the command (--no-durable)`, cmd, 1.1);
    const raw = by(`short-${kind}/addon-all-t${cores}`);
    for (const r of [cmd, by(`short-${kind}/addon-all-default`)]) {
      if (r && raw) {
        const x = r.median / raw.median;
        say(x <= 1.05, `1-minute ${kind}: ${r.label} ${fmt(x, 3)}x the raw call (${fmt(raw.median, 3)} s), goal at most 1.05x`);
      }
    }
  }
  const ff8 = by('recording/ffmpeg-all-8proc');
  if (ff8 && ours) lines.push(`info   all 32 channels vs ffmpeg in 8 processes: ${fmt(ff8.median / ours.median, 1)}x faster`);
  return lines;
}

module.exports = { goals };
