'use strict';
// The command line's values as the Promise API takes them: times, channel lists, whole numbers,
// levels, and the options a split and a scan share.
// The option parser is required here only and handed to lib/cli.js from here: each folder that
// requires a package resolves it anew, which costs a millisecond.
const { Command, CommanderError, Option, InvalidArgumentError } = require('commander');

// "90", "1.5", "1:30", "1:02:03.250" -> seconds.
function parseTime(text) {
  const parts = text.split(':');
  const last = parts[parts.length - 1];
  const ok = parts.length <= 3 && /^(\d+(\.\d*)?|\.\d+)$/.test(last) && parts.slice(0, -1).every((p) => /^\d+$/.test(p));
  const numbers = parts.map(Number);
  if (!ok || (parts.length > 1 && numbers[parts.length - 1] >= 60) || (parts.length === 3 && numbers[1] >= 60)) {
    throw new InvalidArgumentError('expected seconds (90, 1.5) or h:mm:ss(.fff) (1:02:03.250)');
  }
  return numbers.reduce((total, n) => total * 60 + n, 0);
}

// "1,3-5" -> [1, 3, 4, 5]
// A number past the channels an input may hold is refused here, before a range is spelled out.
function parseSelect(text) {
  const { channels: most } = require('../limits');  // loads the addon: not for --help
  const channels = [];
  for (const item of text.split(',')) {
    const m = /^(\d+)(?:-(\d+))?$/.exec(item.trim());
    if (!m || (m[2] !== undefined && Number(m[2]) < Number(m[1]))) {
      throw new InvalidArgumentError('expected channel numbers and ranges such as 1,3-5');
    }
    const last = Number(m[2] ?? m[1]);
    if (last > most) throw new InvalidArgumentError(`channel ${m[2] ?? m[1]} is outside 1..${most} (an input holds at most ${most})`);
    for (let c = Number(m[1]); c <= last; c++) channels.push(c);
  }
  return channels;
}

function parseWhole(text) {
  if (!/^\d+$/.test(text)) throw new InvalidArgumentError('expected a whole number');
  return Number(text);
}

// "-60", "-72.5" -> a number of dBFS.
function parseDb(text) {
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(text)) throw new InvalidArgumentError('expected a level in dBFS such as -60');
  return Number(text);
}

// The files a split or a scan reads.
function addFilesArgument(command, kind) {
  return command.argument('<files...>', kind === 'session' ? 'session files, in recording order' :
    'the recording\'s WAV files, in order');
}

// The flags of a split and a scan alike: the recording's log, the files' rate and channels, the
// channels to `verb` ("write", "scan") and the `range` ("cut", "range") to read. The log comes
// first, with what a recording is read from.
function addInputFlags(command, kind, verb, range) {
  const session = kind === 'session';
  const fromFile = '(default: from the recording\'s fmt chunk)';
  if (!session) command.option('-l, --log <file>', 'the recorder\'s log file: date and markers (default: none)');
  return command
    .addOption(new Option('-r, --rate <hz>', `sample rate in frames per second ${session ? '(required)' : fromFile}`)
      .argParser(parseWhole).makeOptionMandatory(session))
    .addOption(new Option('-c, --channels <n>', `channels in the ${kind}, 1 to 32 ${session ? '(required)' : fromFile}`)
      .argParser(parseWhole).makeOptionMandatory(session))
    .option('-s, --select <list>', `channels to ${verb}, e.g. 1,3-5 (default: all)`, parseSelect)
    .option('--from <time>', `start of the ${range}: seconds or h:mm:ss(.fff) (default: 0)`, parseTime)
    .option('--to <time>', `end of the ${range}: seconds or h:mm:ss(.fff) (default: the end of the ${kind})`, parseTime);
}

// The flags every split and scan ends with: its threads, its silence threshold.
function addRunFlags(command) {
  return command
    .option('-t, --threads <n>', 'worker threads, 1 to 64 (default: the cores this process may use, two a core up to 4)',
      parseWhole)
    .option('--silence-db <db>', 'a channel whose peak lies below this is silent (default: -60)', parseDb);
}

function parseHashInputs(value) {
  if (!['read', 'whole', 'none'].includes(value)) throw new InvalidArgumentError("expected 'read', 'whole' or 'none'");
  return value;
}

// What proves a split: the read-back, the manifest, what of the inputs is hashed.
function addProofFlags(command) {
  return command
    .option('--verify', 'read every output back from the disk and compare its hash before it replaces anything')
    .option('--mhl', 'leave an ASC MHL manifest of the outputs and their hashes in <out-dir>/ascmhl/')
    .option('--hash-inputs <what>', 'hash the input files over the bytes read (read), whole (whole) or not (none) ' +
      '(default: read)', parseHashInputs);
}

// The flags as a split's options.
function proofOptions(flags) {
  return { verify: flags.verify === true, manifest: flags.mhl === true, hashInputs: flags.hashInputs };
}

// The options of a split and a scan alike: what is read, of which channels, over which range.
function inputOptions(files, flags) {
  return {
    files,
    sampleRate: flags.rate,
    channels: flags.channels,
    select: flags.select,
    from: flags.from,
    to: flags.to,
    threads: flags.threads,
    silenceDb: flags.silenceDb,
    log: flags.log,
    continuity: flags.continuityCheck,
  };
}

module.exports = { parseTime, parseSelect, parseWhole, parseDb, addFilesArgument, addInputFlags, addRunFlags, addProofFlags,
  proofOptions, inputOptions, Command, CommanderError };
