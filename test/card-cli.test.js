'use strict';
// `extract card`: the plan and the summary as printed, the exit codes, and shards as separate
// processes side by side into one output folder.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./helpers/split-fixtures');
const { writeTake, writeCard } = require('./helpers/card');
const { writeLog } = require('./helpers/recording');
const { DOMParser, onWarningStopParsing } = require('@xmldom/xmldom');
const { escape } = require('./helpers/platform');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const run = (args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

function outputs(dir) {
  const out = [];
  const visit = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const p = path.join(at, entry.name);
      if (entry.isDirectory()) visit(p);
      else if (!entry.name.startsWith('.')) out.push([path.relative(dir, p), fs.statSync(p).size]);
    }
  };
  visit(dir);
  return out.sort();
}

test('card: the plan, the summary and the exit code of a failed take', (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(path.join(root, 'T1'), ['A001_1.WAV', 'A001_2.WAV'], { bext: 1000, scene: '12', take: '3' });
  writeLog(path.join(root, 'T1', 'A001.LOG'), { dateCode: 0x56A163C0 });
  writeTake(path.join(root, 'T2'), ['B001.WAV']);
  fs.writeFileSync(path.join(root, 'notes.txt'), 'x');
  const out = path.join(dir, 'out');
  const folder = ['--folder', '{date}/{input}'];

  const plan = run(['card', root, '-o', out, ...folder, '--plan']);
  assert.strictEqual(plan.status, 0, plan.stderr);
  const [a, b] = JSON.parse(run(['card', root, '-o', out, ...folder, '--plan', '--json']).stdout).recordings;
  const when = b.date + ' ' + b.time.replace(/-/g, ':');
  assert.strictEqual(plan.stdout, [
    `2 recordings to split into ${out}:`,
    `${a.id}  T1/A001_1.WAV (+1)`,
    '    2 files (by bext TimeReference), 4 channels of 24-bit PCM at 8000 Hz, 0:00:00.100, 2023-05-01 12:30:00, ' +
      'scene 12, take 3, log A001.LOG',
    `    -> ${path.join(out, '2023-05-01', 'A001_1')} (new)`,
    `${b.id}  T2/B001.WAV`,
    `    1 file, 4 channels of 24-bit PCM at 8000 Hz, 0:00:00.050, ${when}, no log`,
    `    -> ${path.join(out, b.date, 'B001')} (new)`,
    'Not taken (1):',
    `  ${path.join(root, 'notes.txt')}: not a WAV file, a recorder's log or a session file`,
    ''].join('\n'));
  assert.strictEqual(fs.existsSync(out), false);

  // B001 names no scene: its split fails, A001's does not, and the command ends with 1.
  const split = run(['card', root, '-o', out, ...folder, '--name', '{scene}-{channel}', '--no-durable']);
  assert.strictEqual(split.status, 1, split.stderr);
  assert.match(split.stdout, new RegExp([
    '^  recording           channels \\(sound/silent\\)  length       outputs  state',
    '  T1/A001_1.WAV \\(\\+1\\)  4 \\(3/1\\)                  0:00:00.100  4        done',
    '  T2/B001.WAV         4                        0:00:00.050  -        failed: name: \\{scene\\} is empty: .*',
    '2 recordings: 1 done, 1 failed',
    'Not taken \\(1\\):'].join('\n')));
  assert.deepStrictEqual(outputs(out).map(([p]) => p), [1, 2, 3, 4].map((c) => path.join('2023-05-01', 'A001_1',
    `12-${c}.WAV`)));

  const again = run(['card', root, '-o', out, ...folder, '--name', '{scene}-{channel}', '--plan']);
  assert.match(again.stdout, /\(4 files there, split before: skipped\)\n/);
  assert.match(again.stdout, /\(0 files there; to split: failed before: name: \{scene\} is empty/);

  // An index that cannot be written: the summary and the exit code stand, and the reason is said.
  const stuck = path.join(dir, 'stuck');
  fs.mkdirSync(path.join(stuck, '.extract-card.json'), { recursive: true });
  const warned = run(['card', root, '-o', stuck, '--no-durable', '--json']);
  assert.strictEqual(warned.status, 0, warned.stderr);
  assert.deepStrictEqual(JSON.parse(warned.stdout).recordings.map((r) => r.state), ['done', 'done']);
  assert.strictEqual(warned.stderr, `extract: warning: Unable to write the index ${path.join(stuck, '.extract-card.json')}: ` +
    'a folder of that name is in the way\n');

  const notes = path.join(root, 'notes.txt');
  for (const [args, message, status = 2] of [
    [['--shard', '1'], /^extract: --shard: expected 'i\/n' such as '0\/4', got "1"\n$/],
    [['--folder', '{track}'], /^extract: --folder: \{track\} names one output, not a take's folder/],
    [['--session-rate', '48000'], /^extract: --session-channels: a session's rate and channels are given together\n$/],
    [['--folder', '{input}/'], /^extract: --folder: '\{input\}\/' must name folders below the output folder \(no empty, /],
    [['--folder', ''], /^extract: --folder: expected a template such as '\{input\}' or '\{date\}\/\{scene\}_\{take\}', got ""\n$/],
    [['--only', ','], /^extract: --only: ',': expected task ids, comma-separated \(from --plan --json\)\n$/],
    [[path.join(root, 'T1')], new RegExp(`^extract: SOURCES: ${escape(path.join(root, 'T1'))} lies inside ${escape(root)}: ` +
      'give each folder once\n$')],
    [['--plan', '-o', notes], new RegExp(`^extract: Unable to create the output folder ${escape(notes)}: a file is in the ` +
      'way\n$'), 1],
  ]) {
    const bad = run(['card', root, '-o', out, ...args]);
    assert.strictEqual(bad.status, status, args.join(' '));
    assert.match(bad.stderr, message);
  }
});

test('card --report: an index page with a row per take linking to its overview', (t) => {
  const dir = tempDir(t, 'card');
  const root = path.join(dir, 'card');
  writeTake(path.join(root, 'T1'), ['A 001&.WAV'], { bext: 1000 });
  writeTake(path.join(root, 'T2'), ['B001.WAV']);
  const out = path.join(dir, 'out');
  const child = run(['card', root, '-o', out, '--report', '--no-durable', '--name', '{scene}_{channel}']);
  assert.strictEqual(child.status, 1, child.stderr);
  const parse = (file) => new DOMParser({ onError: onWarningStopParsing })
    .parseFromString(fs.readFileSync(file, 'utf8'), 'application/xhtml+xml');
  const rows = Array.from(parse(path.join(out, 'index.html')).getElementsByTagName('tbody')[0]
    .getElementsByTagName('tr'));
  const cells = (r) => Array.from(r.getElementsByTagName('td')).map((c) => c.textContent);
  assert.deepStrictEqual(rows.map((r) => cells(r).slice(0, 4)), [['T1/A 001&.WAV', '3 with sound, 1 silent', '0:00:00.050', '4'],
    ['T2/B001.WAV', '4', '0:00:00.050', '–']]);
  assert.match(cells(rows[1])[4], /^failed: name: \{scene\} is empty/);
  const links = rows.map((r) => Array.from(r.getElementsByTagName('a')).map((a) => a.getAttribute('href')));
  assert.deepStrictEqual(links, [['A%20001%26/overview.html'], []]);
  const overview = parse(path.join(out, 'A 001&', 'overview.html'));
  assert.strictEqual(Array.from(overview.getElementsByTagName('tr')).filter((r) => /\bchannel\b/
    .test(r.getAttribute('class'))).length, 4);

  // A journal's text is no markup of the page: a journal that is not of the shape written is read as none.
  const journal = path.join(out, 'A 001&', '.extract-take.json');
  const written = JSON.parse(fs.readFileSync(journal, 'utf8'));
  const other = JSON.parse(run(['card', root, '-o', out, '--plan', '--json']).stdout).recordings[1].id;
  for (const hostile of [{ state: 'done"><script>alert(1)</script><tr class="' },
    { summary: { ...written.summary, outputs: '<img src="x" onerror="alert(1)"/>' } }]) {
    fs.writeFileSync(journal, JSON.stringify({ ...written, ...hostile }));
    run(['card', root, '-o', out, '--report', '--no-durable', '--name', '{scene}_{channel}', '--only', other]);
    const page = parse(path.join(out, 'index.html'));
    assert.deepStrictEqual(['script', 'img'].map((tag) => page.getElementsByTagName(tag).length), [0, 0]);
    const [first] = Array.from(page.getElementsByTagName('tbody')[0].getElementsByTagName('tr'));
    assert.deepStrictEqual([first.getAttribute('class'), cells(first)[3]], ['pending', '–'], JSON.stringify(hostile));
  }
});

test('card --shard i/n: workers side by side into one folder make what one run makes', async (t) => {
  const dir = tempDir(t, 'card');
  const card = writeCard(path.join(dir, 'card'));
  const one = path.join(dir, 'one');
  const farm = path.join(dir, 'farm');
  const folder = ['--folder', '{date}/{input}', '--session-rate', '8000', '--session-channels', '4', '--no-durable'];
  assert.strictEqual(run(['card', card.root, '-o', one, ...folder]).status, 0);
  const worker = (i) => new Promise((resolve) => {
    const child = spawn(process.execPath, [bin, 'card', card.root, '-o', farm, ...folder, '--shard', `${i}/2`],
      { stdio: 'ignore' });
    child.on('exit', resolve);
  });
  assert.deepStrictEqual(await Promise.all([worker(0), worker(1)]), [0, 0]);
  assert.deepStrictEqual(outputs(farm), outputs(one));
  assert.strictEqual(outputs(one).length, 4 * card.takes.length);
  const rerun = run(['card', card.root, '-o', farm, ...folder]);
  assert.match(rerun.stdout, new RegExp(`${card.takes.length} recordings: ${card.takes.length} skipped\n`));
});
