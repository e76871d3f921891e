#!/usr/bin/env node
'use strict';
// The `extract` command; see lib/cli.js.
// A reader that stops early (`| head`) is no failure of the split. Any other failure to write
// is said by the command itself, which sees it at the write (lib/cli.js).
process.stdout.on('error', (err) => {
  if (err.code === 'EPIPE') process.exit(process.exitCode || 0);
});
require('../lib/cli').main(process.argv).then((code) => {
  process.exitCode = code;
}, (err) => {
  process.stderr.write(`extract: ${err && err.stack ? err.stack : err}\n`);
  process.exitCode = 1;
});
