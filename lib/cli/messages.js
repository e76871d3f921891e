'use strict';
// Refusals and failures said in the command's terms: its flags for the Promise API's option
// names, its subcommands for the Promise API's calls, the option parser's errors on one line.
const { wavSessionMessage } = require('../inputs');

// The Promise API names its options; the command line names its flags.
const FLAG_OF = {
  files: 'FILES', outDir: '--out-dir', sampleRate: '--rate', channels: '--channels', select: '--select',
  from: '--from', to: '--to', threads: '--threads', log: '--log', name: '--name', keepIxml: '--keep-ixml',
  silenceDb: '--silence-db', points: '--points', skipSilent: '--skip-silent', durable: '--no-durable', regions: '--regions',
  cuts: '--split-at-markers', minCutLength: '--min-cut-length', report: '--report', overwrite: '--overwrite',
  continuity: '--no-continuity-check',
};

// A failure's message in the command's terms: a refusal that offers a call of the Promise API
// offers the command's instead.
function failureMessage(err) {
  return err.code === 'ERR_SESSION_FILE_IS_WAV' ? wavSessionMessage(err.path, err.purpose, 'command') : err.message;
}

function usageMessage(err) {
  const m = /^([A-Za-z]+)(\[\d+\])?: (.*)$/s.exec(err.message);
  return m && FLAG_OF[m[1]] ? `${FLAG_OF[m[1]]}: ${m[3]}` : err.message;
}

// The option parser's refusals, said in the command's own voice on one line.
function commanderMessage(err) {
  const text = err.message.replace(/^error: /, '').replace(/\s*\n\s*/g, ' ').trim();
  const flag = (option) => option.split(/[ ,]+/).find((part) => part.startsWith('--')) || option;
  let m;
  if (err.code === 'commander.help') return 'expected a command: session or recording (see extract --help)';
  if ((m = /^required option '(.*)' not specified$/.exec(text))) return `${flag(m[1])} is required`;
  if ((m = /^option '(.*?)' argument '(.*)' is invalid\. (.*)$/.exec(text))) return `${flag(m[1])}: '${m[2]}': ${m[3]}`;
  if ((m = /^option '(.*)' argument missing$/.exec(text))) return `${flag(m[1])}: expected a value`;
  if ((m = /^missing required argument '(.*)'$/.exec(text))) return `expected the ${m[1]} to split`;
  return text;
}

module.exports = { failureMessage, usageMessage, commanderMessage };
