#!/usr/bin/env node
'use strict';
// The `extract` command; see lib/cli.js.
require('../lib/cli').main(process.argv).then((code) => {
  process.exitCode = code;
}, (err) => {
  process.stderr.write(`extract: ${err && err.stack ? err.stack : err}\n`);
  process.exitCode = 1;
});
