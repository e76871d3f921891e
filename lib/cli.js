'use strict';
// The `extract` command: splits a session or a recording from the shell through the Promise API.
// Exit codes: 0 done, 1 the split failed (or the addon does not load, or standard output cannot
// take the result), 2 a usage error (one line: "extract: <what is wrong>"), 128 + the signal's
// number when interrupted by SIGINT (130), SIGTERM (143) or SIGHUP (129); the outputs are then
// removed. A signal that comes once the outputs are being published stops nothing: 0, said so.
const { parseTime, parseSelect, Command, CommanderError } = require('./cli/parse');
const { EXIT_USAGE, EXIT_FAILED } = require('./cli/interruptible');
const { printable } = require('./terminal');
const { version } = require('../package.json');

// Each sub-command, defined on the program, in the order the help lists them.
const COMMANDS = {
  session: (program, io, state) => require('./cli/split-command').addSplitCommand(program, 'session',
    'split a session (raw session files) into 24-bit mono WAV files Channel-N.WAV', io, state),
  recording: (program, io, state) => require('./cli/split-command').addSplitCommand(program, 'recording',
    'split a recorder\'s Broadcast WAV recording into mono WAV files with its chunks and markers', io, state),
  scan: (program, io, state) => require('./cli/scan-command').addScanCommand(program, io, state),
  card: (program, io, state) => require('./cli/card-command').addCardCommand(program, io, state),
  verify: (program, io, state) => require('./cli/verify-command').addVerifyCommand(program, io, state),
};

// A command line that starts with a sub-command's name runs that one only, so only it is defined
// (and its module loaded); the others are there for the help and an unknown command's refusal.
function commandsFor(args) {
  return Object.hasOwn(COMMANDS, args[0]) ? [args[0]] : Object.keys(COMMANDS);
}

// Standard output with every write's outcome kept, so that a result the file cannot take (a full
// disk under `> result.json`) fails the command with one line, as any failure does. A reader that
// stops early (`| head`) is no failure: bin/extract.js ends the process then.
function keptOutput(stream) {
  const writes = [];
  return {
    write(text) {
      writes.push(new Promise((resolve) => {
        stream.write(text, (err) => resolve(err && err.code !== 'EPIPE' ? err : null));
      }));
    },
    // The first write that failed, once every one has ended; null when none did.
    async failure() {
      return (await Promise.all(writes)).find(Boolean) || null;
    },
  };
}

// Runs the command line `argv` (as process.argv); resolves to the exit code.
async function main(argv, streams = { stdout: process.stdout, stderr: process.stderr }) {
  const stdout = keptOutput(streams.stdout);
  const io = { stdout, stderr: streams.stderr };
  // `done`: what a sub-command has finished, for a result it then cannot print.
  const state = { code: 0, done: null };
  const code = await run(argv, io, state);
  const failed = await stdout.failure();
  if (!failed) return code;
  const { failureReason } = require('./command-fs');
  io.stderr.write(`extract: Unable to write the result to standard output: ${printable(failureReason(failed))}` +
    `${state.done ? `; ${state.done}` : ''}\n`);
  return code || EXIT_FAILED;
}

async function run(argv, io, state) {
  const program = new Command()
    .name('extract')
    .description('Split multichannel recordings into one mono WAV file per channel.')
    .version(version, '-V, --version')
    .exitOverride()
    // Refusals are written in one line by main(), not by the parser.
    .configureOutput({ writeOut: (s) => io.stdout.write(s), writeErr: () => {}, outputError: () => {} })
    .addHelpText('after', `
Examples:
  extract session take/*.bin -o out --rate 48000 --channels 32 --select 1,3-5 --from 1:00 --to 2:30.5
  extract recording REC1.WAV REC2.WAV --log REC.LOG -o out
  extract recording REC1.WAV REC2.WAV -o out --to 0:10:00 --json
  extract recording REC*.WAV --log REC.LOG -o out --split-at-markers --regions
  extract scan recording REC1.WAV REC2.WAV --log REC.LOG --report overview.html
  extract recording REC*.WAV --log REC.LOG -o out --verify --mhl && extract verify out
  extract card /media/CARD -o out --folder '{date}/{scene}_{take}' --plan`);
  for (const name of commandsFor(argv.slice(2))) COMMANDS[name](program, io, state);
  try {
    await program.parseAsync(argv);
  } catch (err) {
    if (err instanceof CommanderError) {
      // --help and --version end with code 0; everything else commander refuses is a usage error.
      if (err.exitCode === 0) return 0;
      const { commanderMessage } = require('./cli/messages');
      io.stderr.write(`extract: ${printable(commanderMessage(err, program, argv.slice(2)))}\n`);
      return EXIT_USAGE;
    }
    // The loader's message says what was tried and how to build; its stack says nothing more.
    if (err && err.code === 'EXTRACT_ADDON_NOT_LOADED') {
      io.stderr.write(`${err.message}\n`);
      return EXIT_FAILED;
    }
    throw err;
  }
  return state.code;
}

module.exports = { main, parseTime, parseSelect };
