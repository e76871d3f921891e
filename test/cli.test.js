'use strict';
// The `extract` command: exit codes, messages, --json, times and selections, and signals.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { kinds, tempDir, snapshot, RATE, STEM } = require('./helpers/split-fixtures');
const { version } = require('../package.json');
const { windows, escape, reason, emulated } = require('./helpers/platform');

const { printable } = require('../lib/terminal');

const bin = path.join(__dirname, '..', 'bin', 'extract.js');
const run = (args) => spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });

test('exit codes, messages and output of the command', (t) => {
  const dir = tempDir(t);
  const session = kinds.session.make(dir);
  const recording = kinds.recording.make(dir);
  const out = path.join(dir, 'out');
  fs.mkdirSync(out);
  const s = [...session.files, '-o', out, '-r', String(RATE), '-c', '4'];
  const notWav = path.join(dir, 'notes.txt');
  fs.writeFileSync(notWav, 'not audio at all');
  const rows = [
    // [what, args, exit code, stderr pattern (or '' for none), stdout check]
    ['--help', ['--help'], 0, '', (o) => assert.match(o, /^Usage: extract /)],
    ['--help of a command', ['session', '--help'], 0, '', (o) => {
      assert.match(o, /-r, --rate <hz> +sample rate in frames per second \(required\)/);
      assert.match(o, /--to <time> .*\(default: the\s+end of the session\)/s);
      assert.match(o, /-y, --overwrite +replace outputs that exist already/);
    }],
    ['--help of the recording command', ['recording', '--help'], 0, '', (o) => {
      assert.match(o, /--log <file>/);
      assert.match(o, /-c, --channels <n> .*\(default: from the\s+recording's fmt chunk\)/s);
    }],
    ['--version', ['--version'], 0, '', (o) => assert.strictEqual(o.trim(), version)],
    // Every usage error: one line, "extract: ...", exit 2.
    ['no command', [], 2, /^extract: expected a command: session, recording, scan, card or verify \(see extract --help\)\n$/],
    ['a scan of no kind', ['scan'], 2, /^extract: expected a command: session or recording \(see extract scan --help\)\n$/],
    ['an unknown command', ['split', 'a.bin'], 2, /^extract: unknown command 'split'\n$/],
    ['an unknown option', ['session', ...s, '--to', '1', '--bogus'], 2, /^extract: unknown option '--bogus'\n$/],
    ['no output directory', ['session', ...session.files, '-r', '8000', '-c', '4', '--to', '1'], 2,
      /^extract: --out-dir is required\n$/],
    ['no rate for a session', ['session', ...session.files, '-o', out, '-c', '4'], 2, /^extract: --rate is required\n$/],
    ['no input file', ['recording', '-o', out], 2, /^extract: expected the files to split\n$/],
    ['a bad time', ['session', ...s, '--to', '1:75'], 2, /^extract: --to: '1:75': expected seconds \(90, 1\.5\) or h:mm/],
    ['a bad rate', ['session', ...s, '--to', '1', '-r', '48k'], 2, /^extract: --rate: '48k': expected a whole number\n$/],
    ['a reversed channel range', ['session', ...s, '--to', '1', '-s', '3-1'], 2,
      /^extract: --select: '3-1': expected channel numbers and ranges such as 1,3-5\n$/],
    ['channels that contradict the recording', ['recording', ...recording.files, '-o', out, '-c', '6'], 2,
      /^extract: --channels: the recording has 4 channels, 6 were given\n$/],
    ['a rate that contradicts the recording', ['recording', ...recording.files, '-o', out, '-r', '44100'], 2,
      /^extract: --rate: the recording is at 8000 Hz, 44100 was given\n$/],
    ['a start past the end', ['recording', ...recording.files, '-o', out, '--from', '4'], 2,
      /^extract: --from: 4 s starts at frame 32000, at or past the end of the recording at 0:00:03\.000 \(frame 24000\)\n$/],
    ['a cut that holds no frame', ['session', ...s, '--to', '0.000001'], 2, /^extract: --to: the range from 0 s to 0\.000001 s holds no frame at 8000 Hz\n$/],
    ['a channel outside the recording', ['session', ...s, '--to', '1', '-s', '2,5'], 2,
      /^extract: --select: channel 5 is outside 1\.\.4\n$/],
    // Past the channels any input holds: refused as it is read, not spelled out channel by channel.
    ['a channel range past any input', ['session', ...s, '--to', '1', '-s', '2,1-999999999'], 2,
      /^extract: --select: '2,1-999999999': channel 999999999 is outside 1\.\.32 \(an input holds at most 32\)\n$/],
    ['a card channel past any input', ['card', dir, '-o', out, '-s', '33'], 2,
      /^extract: --select: '33': channel 33 is outside 1\.\.32 \(an input holds at most 32\)\n$/],
    ['too many threads', ['session', ...s, '--to', '1', '-t', '65'], 2,
      /^extract: --threads: expected an integer from 1 to 64, got 65\n$/],
    ['an end before the start', ['session', ...s, '--from', '2', '--to', '1'], 2, /^extract: --to: expected a time after/],
    ['a missing input file', ['session', path.join(dir, 'gone.bin'), ...s.slice(1), '--to', '1'], 1,
      new RegExp(`^extract: Unable to open session file ${escape(path.join(dir, 'gone.bin'))}: ${reason('No such file or directory')}\n$`)],
    ['a plain run', ['session', ...s, '--to', '1', '-s', '1,3'], 0, '', (o) => {
      // The session's two blocks hold 40,960 frames.
      assert.match(o, /^The session: 4 channels at 8000 Hz, 0:00:05\.120 \(40960 frames\)\nWrote 2 files of 0:00:01\.000 \(8000 frames\) to /);
      // The file list: name, channel, track, peak and RMS, size.
      assert.match(o, /:\n {2}file +channel +track +peak dBFS +RMS dBFS +size\n {2}Channel-1\.WAV +1 +- +-0\.4 +-0\.4 +23\.5 KiB\n/);
    }],
    ['a session to JSON, h:mm:ss.fff times', ['session', ...s, '--from', '0:00:00.5', '--to', '0:00:02.250', '-s', '2-3',
      '--json', '--overwrite'], 0, '', (o) => {
      const result = JSON.parse(o);
      assert.strictEqual(result.frames, 14000);
      assert.strictEqual(result.seconds, 1.75);
      assert.deepStrictEqual(result.files.map((f) => [f.channel, f.path, f.bytes]),
        [2, 3].map((c) => [c, path.join(out, `Channel-${c}.WAV`), 44 + 14000 * 3]));
    }],
    ['--json paths absolute, for an output folder given relative', ['session', ...session.files, '-o',
      path.relative(process.cwd(), out), '-r', String(RATE), '-c', '4', '--to', '1', '-s', '1', '--json', '-y'], 0, '',
    (o) => assert.deepStrictEqual(JSON.parse(o).files.map((f) => f.path), [path.join(out, 'Channel-1.WAV')])],
    ['a recording with nothing but its files and the output folder', ['recording', ...recording.files, '-o', out],
      0, '', (o) => {
        assert.match(o, /^The recording: 4 channels of 24-bit PCM at 8000 Hz, 0:00:03\.000 \(24000 frames\)\n/m);
        assert.match(o, /^Wrote 4 files of 0:00:03\.000 \(24000 frames\) to /m);
      }],
    ['a recording to JSON with its log, cut at its end with a warning', ['recording', ...recording.files, '--log',
      recording.log, '-o', out, '--to', '1:00', '--select', '4', '--json'], 0,
    /^extract: warning: the recording ends at 0:00:03\.000; cut there\n$/, (o) => {
      const result = JSON.parse(o);
      assert.deepStrictEqual(result.files.map((f) => f.path), [path.join(out, `${STEM}_ch4.WAV`)]);
      assert.strictEqual(result.frames, 3 * RATE);
      assert.deepStrictEqual(result.range, { from: 0, to: 3, startFrame: 0, endFrame: 3 * RATE, cut: true });
      assert.deepStrictEqual(result.recording, { container: 'RIFF', format: 'pcm', formatTag: 1, bitsPerSample: 24,
        sampleRate: RATE, channels: 4, frames: 3 * RATE, seconds: 3 });
      assert.strictEqual(fs.statSync(result.files[0].path).size, result.files[0].bytes);
    }],
    ['cutting at the markers needs the log', ['recording', ...recording.files, '-o', out, '--split-at-markers'], 2,
      /^extract: --split-at-markers: cutting at the markers needs the recording's log \(--log\)\n$/],
    ['cuts at the markers and an end', ['recording', ...recording.files, '--log', recording.log, '-o', out,
      '--split-at-markers', '--to', '2'], 2, /^extract: --split-at-markers: not with --to, since the cuts run from marker to marker\n$/],
    ['a minimum cut length without cuts at the markers', ['recording', ...recording.files, '-o', out, '--min-cut-length',
      '2'], 2, /^extract: --min-cut-length: only with --split-at-markers\n$/],
    // The log's markers at 0.5 s and 2 s: the first half second is shorter than the 1 s minimum.
    ['a recording split at its markers, with regions', ['recording', ...recording.files, '--log', recording.log, '-o',
      path.join(out, 'songs'), '--split-at-markers', '--regions', '-s', '1,2'], 0,
    /^extract: warning: the cut from 0:00:00\.000 \(frame 0\) to 0:00:00\.500 \(frame 4000\), 4000 frames, is shorter than the minimum cut length of 1 s \(8000 frames\); left out\n$/,
    (o) => {
      assert.match(o, /^Wrote 4 files in 2 cuts to .*songs:\n  cut 01: 0:00:00\.500 to 0:00:02\.000 \(12000 frames\)\n  cut 02: 0:00:02\.000 to 0:00:03\.000 \(8000 frames\)\n/m);
      assert.match(o, new RegExp(`^  02[\\\\/]${STEM}_ch2\\.WAV +2 `, 'm'));
      const song = fs.readFileSync(path.join(out, 'songs', '01', `${STEM}_ch1.WAV`));
      assert.strictEqual(song.subarray(-28, -24).toString('latin1'), 'ltxt');
      assert.strictEqual(song.readUInt32LE(song.length - 16), 12000, 'the region runs to the end of the cut');
    }],
    ['a shorter minimum keeps the first half second', ['recording', ...recording.files, '--log', recording.log, '-o',
      path.join(out, 'takes'), '--split-at-markers', '--min-cut-length', '0.25', '-s', '3', '--json'], 0, '', (o) => {
      const result = JSON.parse(o);
      assert.deepStrictEqual(result.cuts.map((c) => [c.name, c.startFrame, c.endFrame]),
        [['01', 0, 4000], ['02', 4000, 16000], ['03', 16000, 24000]]);
      assert.deepStrictEqual(result.files.map((f) => [f.cut, path.relative(out, f.path)]),
        ['01', '02', '03'].map((cut) => [cut, path.join('takes', cut, `${STEM}_ch3.WAV`)]));
    }],
    ['a missing output folder is made', ['session', ...s.slice(0, 1), '-o', path.join(out, 'new', 'deeper'), '-r', '8000',
      '-c', '4', '-s', '2'], 0, '', (o) => {
      assert.match(o, /^Created the folder .*new[\\/]deeper\n/);
      assert.ok(fs.existsSync(path.join(out, 'new', 'deeper', 'Channel-2.WAV')));
    }],
    ['a failed run takes away the folder it made', ['recording', notWav, '-o', path.join(out, 'made', 'here')], 1,
      new RegExp(`^extract: Recording file ${escape(notWav)} is not a WAV file\n$`), () => {
        assert.ok(!fs.existsSync(path.join(out, 'made')));
      }],
    ['an output folder below a file', ['recording', ...recording.files, '-o', path.join(notWav, 'sub', 'deeper')], 1,
      new RegExp(`^extract: Unable to create the output folder ${escape(path.join(notWav, 'sub', 'deeper'))}: ` +
        'a file is in the way\n$')],
    ['an output folder that is a file', ['recording', ...recording.files, '-o', notWav], 1,
      new RegExp(`^extract: Unable to create the output folder ${escape(notWav)}: a file is in the way\n$`)],
    // Windows allows no control character in a file name.
    ...(windows ? [] : [['a name with control characters, escaped in a message',
      ['session', path.join(dir, 'gone\u001b[2J\u009b.bin'), ...s.slice(1), '--to', '1'], 1,
      new RegExp(`^extract: Unable to open session file ${escape(path.join(dir, 'gone\\x1b[2J\\x9b.bin'))}: ` +
        'No such file or directory\n$')]]),
  ];
  for (const [what, args, code, stderr, checkStdout] of rows) {
    const child = run(args);
    assert.strictEqual(child.status, code, `${what}: ${child.stderr}`);
    if (stderr === '') assert.strictEqual(child.stderr, '', what);
    else assert.match(child.stderr, stderr, what);
    if (checkStdout) checkStdout(child.stdout, what);
    else assert.strictEqual(child.stdout, '', what);
  }
});

test('every sub-command\'s help words a shared flag the same, gives each default with its colon, the log first', () => {
  const helps = [['session'], ['recording'], ['scan', 'session'], ['scan', 'recording']].map((words) => {
    const child = run([...words, '--help']);
    assert.strictEqual(child.status, 0, child.stderr);
    return child.stdout.replace(/\n {10,}/g, ' ');  // commander's wrapped lines joined
  });
  for (const flag of ['-t, --threads <n>', '--silence-db <db>', '-s, --select <list>']) {
    const lines = helps.map((h) => h.split('\n').find((l) => l.includes(flag)).replace(/ +/g, ' ').replace(/scan|write/, ''));
    assert.strictEqual(new Set(lines).size, 1, lines.join('\n'));
  }
  for (const help of helps) assert.doesNotMatch(help, /\(default [^:]/);
  for (const help of [helps[1], helps[3]]) {
    assert.ok(help.indexOf('--log <file>') < help.indexOf('--rate <hz>'), help);
  }
});

test('an addon that does not load: help still works, a split says what the loader tried, with no stack', (t) => {
  const junk = path.join(tempDir(t), 'junk.node');
  fs.writeFileSync(junk, 'not a library');
  const env = { ...process.env, EXTRACT_ADDON: junk };
  const help = spawnSync(process.execPath, [bin, 'session', '--help'], { encoding: 'utf8', env });
  assert.strictEqual(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Usage: extract session /);
  const split = spawnSync(process.execPath, [bin, 'session', junk, '-o', 'out', '-r', '8000', '-c', '2'], { encoding: 'utf8', env });
  assert.strictEqual(split.status, 1);
  assert.strictEqual(split.stdout, '');
  assert.match(split.stderr, /^extract: the native addon could not be loaded on .*:\n {2}.*junk\.node: .*\nBuild it from source/);
  assert.doesNotMatch(split.stderr, /^\s+at /m);
});

// /dev/full takes nothing (ENOSPC), as a file on a full disk would.
test('a result that standard output cannot take fails the command with one line; a split\'s outputs stay', {
  skip: !fs.existsSync('/dev/full') && 'no /dev/full',
}, (t) => {
  const dir = tempDir(t);
  const session = kinds.session.make(dir);
  const out = path.join(dir, 'out');
  const split = [...session.files, '-o', out, '-r', String(RATE), '-c', '4', '-y'];
  const full = fs.openSync('/dev/full', 'w');
  t.after(() => fs.closeSync(full));
  const unable = 'extract: Unable to write the result to standard output: no space left on the disk';
  const rows = [
    // [args, stderr]
    [['session', ...split], `${unable}; the split is done and its outputs are in place\n`],
    [['session', ...split, '--json'], `${unable}; the split is done and its outputs are in place\n`],
    [['scan', 'session', ...session.files, '-r', String(RATE), '-c', '4'], `${unable}\n`],
    [['--help'], `${unable}\n`],
  ];
  for (const [args, stderr] of rows) {
    fs.rmSync(out, { recursive: true, force: true });
    const child = spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8', stdio: ['ignore', full, 'pipe'] });
    assert.deepStrictEqual([child.status, child.stderr], [1, stderr], args.join(' '));
    if (args[0] === 'session') assert.deepStrictEqual(fs.readdirSync(out).sort(), [1, 2, 3, 4].map((c) => `Channel-${c}.WAV`));
  }
});

// A signal that comes once the native side has begun to rename the outputs into place is too
// late to stop the split; it is given here as the native run ends, before the Promise resolves.
test('a signal while the outputs are being published: the split is done, and the command says so', async (t) => {
  const addon = require('../lib/addon');
  const { main } = require('../lib/cli');
  const dir = tempDir(t);
  const session = kinds.session.make(dir);
  const original = addon._splitSession;
  t.after(() => { addon._splitSession = original; });
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    // Handed to the command's own handlers alone: the test runner may have one of its own (it
    // ends the run on SIGINT when the tests share its process).
    const others = process.listeners(signal);
    const deliver = () => process.listeners(signal).filter((l) => !others.includes(l)).forEach((l) => l(signal));
    addon._splitSession = (...args) => {
      const handle = original(...args);
      return { cancel: () => handle.cancel(), promise: handle.promise.then((r) => { deliver(); return r; }) };
    };
    const out = path.join(dir, signal);
    let stderr = '';
    const code = await main(['node', 'extract', 'session', ...session.files, '-o', out, '-r', String(RATE), '-c', '4'],
      { stdout: { write: (text, done) => done() }, stderr: { write: (text) => { stderr += text; } } });
    assert.deepStrictEqual([code, stderr], [0, `extract: ${signal} came while the outputs were being published; ` +
      'the split is done and its outputs are in place\n'], signal);
    assert.deepStrictEqual(fs.readdirSync(out).sort(), [1, 2, 3, 4].map((c) => `Channel-${c}.WAV`), signal);
    assert.strictEqual(process.listenerCount(signal), others.length, signal);
  }
});

test('Ctrl-C, SIGTERM and SIGHUP stop the split, remove its outputs, keep older files; a second signal waits', {
  timeout: 60000,
  skip: windows && 'no signals on Windows: killing a child with a signal ends it at once',
}, async (t) => {
  const input = kinds.session.makeLong(tempDir(t));
  const rows = [
    // [signals sent one after the other, exit code, stderr]
    [['SIGINT'], 130, 'extract: interrupted; the outputs of this run were removed\n'],
    [['SIGTERM'], 143, 'extract: interrupted; the outputs of this run were removed\n'],
    [['SIGHUP'], 129, 'extract: interrupted; the outputs of this run were removed\n'],
    // Two signals sent together reach node's threads in no set order: the code is the first one handled.
    [['SIGINT', 'SIGTERM'], [130, 143], 'extract: still cleaning up\nextract: interrupted; the outputs of this run were removed\n'],
  ].filter(([signals]) => !(emulated && signals.length > 1));  // QEMU may deliver signals sent together in either order
  for (const [signals, expectedCode, expectedStderr] of rows) {
    const out = tempDir(t);
    fs.writeFileSync(path.join(out, 'Channel-1.WAV'), 'an earlier output');
    const before = snapshot(out);
    const child = spawn(process.execPath, [bin, 'session', ...input.files, '-o', out, '-r', String(input.sampleRate),
      '-c', String(input.channels), '-s', '1', '--to', String(input.to), '-t', '1', '-y'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    // Interrupt once the split has its temporary output open.
    const watcher = setInterval(() => {
      if (fs.readdirSync(out).some((name) => name.includes('.tmp'))) {
        clearInterval(watcher);
        for (const signal of signals) child.kill(signal);
      }
    }, 2);
    const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
    clearInterval(watcher);
    assert.strictEqual(signal, null, `${signals}: ${stderr}`);
    assert.ok([expectedCode].flat().includes(code), `${signals}: exit code ${code}: ${stderr}`);
    // A second signal may be handled just after the clean-up rather than during it.
    assert.deepStrictEqual(stderr.split('\n').sort(), expectedStderr.split('\n').sort(), `${signals}`);
    assert.deepStrictEqual(snapshot(out), before, `${signals}`);
    assert.deepStrictEqual(fs.readdirSync(out), ['Channel-1.WAV'], `${signals}`);
  }
});

test('the progress bar fills the terminal\'s width, is drawn again when it is resized, and shows a time left or nothing',
  async (t) => {
    const { EventEmitter } = require('node:events');
    const { main } = require('../lib/cli');
    const dir = tempDir(t);
    const input = kinds.recording.makeLong(dir);
    let err = '';
    const stderr = Object.assign(new EventEmitter(), { isTTY: true, columns: 100 });
    stderr.write = (text) => {
      err += text;
      // Narrowed once the bar is drawn: the next lines take the new width.
      if (stderr.columns === 100 && err.includes('%')) {
        stderr.columns = 61;
        stderr.emit('resize');
      }
      return true;
    };
    const code = await main(['node', 'extract', 'recording', ...input.files, '-o', dir, '-s', '1', '-t', '1', '--to', '20'],
      { stdout: { write: (text, done) => done() }, stderr });
    assert.strictEqual(code, 0, err);
    assert.strictEqual(stderr.listenerCount('resize'), 0, 'the bar stops listening once done');
    // Every state of the bar: percent, speed (the rate from the split's own reading of the file), data
    // rate, maybe a time left; one column short of the terminal's width.
    const states = err.split('\u001b[1G').slice(1).map((line) => line.replace(/\u001b\[[0-9;?]*[A-Za-z]|\u001b[78]|\n/g, ''))
      .filter((line) => line.trim() !== '');
    assert.ok(states.length >= 2, err);
    assert.deepStrictEqual([...new Set(states.map((line) => line.length))].sort(), [60, 99], err);
    for (const state of states) {
      assert.match(state, /^[\u2588\u2591]+ \d+% \| [\d.]+x real time, [\d.]+ MiB\/s( \| \d+:\d\d:\d\d left)?$/, state);
    }
  });

test('outside text is printed with its control characters escaped', () => {
  const rows = [
    // [text, as printed]
    ['Boom 2 \u00e9\u00df \u{1f3a4}', 'Boom 2 \u00e9\u00df \u{1f3a4}'],
    ['\u001b[31mred\u001b[0m', '\\x1b[31mred\\x1b[0m'],
    ['a\tb\nc\rd\u0000e\u007f', 'a\\x09b\\x0ac\\x0dd\\x00e\\x7f'],
    ['\u009b2J', '\\x9b2J'],  // C1's one-byte CSI
    ['abc\u202edef\u2066\u2028', 'abc\\u202edef\\u2066\\u2028'],
  ];
  for (const [text, expected] of rows) assert.strictEqual(printable(text), expected, JSON.stringify(text));
});

const strace = spawnSync('strace', ['-V']).status === 0;

test('a made output folder is flushed into its parent when durable; not with --no-durable', {
  skip: (!strace && 'strace is not installed') || (emulated && 'strace cannot start a node that runs under an emulator'),
}, (t) => {
  const dir = tempDir(t);
  const session = kinds.session.make(dir);
  const made = path.join(dir, 'new');
  const trace = path.join(dir, 'trace.txt');
  for (const [flags, expected] of [[[], [dir, made]], [['--no-durable'], []]]) {
    fs.rmSync(made, { recursive: true, force: true });
    const child = spawnSync('strace', ['-f', '-qq', '-e', 'trace=open,openat,fsync', '-o', trace, process.execPath, bin,
      'session', ...session.files, '-o', path.join(made, 'deeper'), '-r', String(RATE), '-c', '4', '--to', '1', '-s', '1',
      ...flags], { encoding: 'utf8' });
    assert.strictEqual(child.status, 0, child.stderr);
    // The folders flushed, from each fsync's descriptor; a call that another thread's interrupts comes
    // in two lines ("open(... <unfinished ...>", "<... open resumed>) = 5").
    const opened = new Map();
    const pending = new Map();
    const flushed = [];
    for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
      let m = /^(\d+) +open(?:at)?\((?:AT_FDCWD, )?"([^"]*)"(.*)$/.exec(line);
      if (m) {
        const done = /\) = (\d+)$/.exec(m[3]);
        if (done) opened.set(done[1], m[2]);
        else pending.set(m[1], m[2]);
      } else if ((m = /^(\d+) +<\.\.\. open(?:at)? resumed>.*\) = (\d+)$/.exec(line))) {
        opened.set(m[2], pending.get(m[1]));
      } else if ((m = /^\d+ +fsync\((\d+)/.exec(line))) {
        flushed.push(opened.get(m[1]));
      }
    }
    assert.deepStrictEqual(flushed.filter((folder) => folder === dir || folder === made), expected, flags.join(' '));
  }
});
