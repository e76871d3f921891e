'use strict';
// Refusals and failures said in the command's terms: its flags for the Promise API's option
// names, its subcommands for the Promise API's calls, the option parser's errors on one line.
// Every line the command writes about a failure reads `extract: <what> <file>: <why>`.

// The Promise API names its options; the command line names its flags.
const FLAG_OF = {
  files: 'FILES', outDir: '--out-dir', sampleRate: '--rate', channels: '--channels', select: '--select',
  from: '--from', to: '--to', threads: '--threads', log: '--log', name: '--name', keepIxml: '--keep-ixml',
  silenceDb: '--silence-db', points: '--points', skipSilent: '--skip-silent', durable: '--no-durable', regions: '--regions',
  cuts: '--split-at-markers', minCutLength: '--min-cut-length', report: '--report', overwrite: '--overwrite',
  continuity: '--no-continuity-check',
};

// Option values the Promise API's messages name inside their text, as the command line gives them.
const PHRASES = [
  [/cuts: 'markers'/g, '--split-at-markers'],
  [/^--split-at-markers: give either cuts or (from|to), not both$/,
    '--split-at-markers: not with --$1, since the cuts run from marker to marker'],
  [/which only a split into cuts fills in/, 'which only --split-at-markers fills in'],
  [/\ba time after from \(/g, 'a time after --from ('],
  [/^--regions: needs a log\b/, '--regions: needs --log'],
  [/needs the recording's log$/, "needs the recording's log (--log)"],
];

// A failure's message in the command's terms: a refusal that offers a call of the Promise API
// offers the command's instead.
function failureMessage(err) {
  if (err.code !== 'ERR_SESSION_FILE_IS_WAV') return err.message;
  return require('../inputs').wavSessionMessage(err.path, err.purpose, 'command');
}

function usageMessage(err) {
  const m = /^([A-Za-z]+)(\[\d+\])?: (.*)$/s.exec(err.message);
  const text = m && FLAG_OF[m[1]] ? `${FLAG_OF[m[1]]}: ${m[3]}` : err.message;
  return PHRASES.reduce((said, [api, command]) => said.replace(api, command), text);
}

// "a, b or c"
function either(names) {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
}

// The sub-command the words of `args` name, deepest first: [program, scan] for "scan --help".
function commandPath(program, args) {
  const chain = [program];
  for (const word of args) {
    if (word.startsWith('-')) continue;
    const next = chain[chain.length - 1].commands.find((c) => c.name() === word);
    if (!next) break;
    chain.push(next);
  }
  return chain;
}

// The option parser's refusals, said in the command's own voice on one line. `args`: the words
// after the command's name, to tell which sub-command lacks its own.
function commanderMessage(err, program, args = []) {
  const text = err.message.replace(/^error: /, '').replace(/\s*\n\s*/g, ' ').trim();
  const flag = (option) => option.split(/[ ,]+/).find((part) => part.startsWith('--')) || option;
  let m;
  if (err.code === 'commander.help') {
    const chain = commandPath(program, args);
    const names = chain[chain.length - 1].commands.map((c) => c.name());
    return `expected a command: ${either(names)} (see ${chain.map((c) => c.name()).join(' ')} --help)`;
  }
  if ((m = /^required option '(.*)' not specified$/.exec(text))) return `${flag(m[1])} is required`;
  if ((m = /^option '(.*?)' argument '(.*)' is invalid\. (.*)$/.exec(text))) return `${flag(m[1])}: '${m[2]}': ${m[3]}`;
  if ((m = /^option '(.*)' argument missing$/.exec(text))) return `${flag(m[1])}: expected a value`;
  if ((m = /^missing required argument '(.*)'$/.exec(text))) {
    const names = commandPath(program, args).map((c) => c.name());
    if (names.includes('verify')) return 'expected the folder to verify (the one that holds ascmhl/)';
    return `expected the ${m[1]} to ${names.includes('scan') ? 'scan' : 'split'}`;
  }
  return text;
}

module.exports = { failureMessage, usageMessage, commanderMessage };
