'use strict';
// `npm install`: nothing to build when the prebuilt binary for this platform loads; otherwise
// (no binary for this platform, or one this system cannot load) the addon is built from source.
// EXTRACT_BUILD_FROM_SOURCE=1 always builds: `EXTRACT_BUILD_FROM_SOURCE=1 npm rebuild extract`.
// An environment variable, since npm 11 warns of a command line flag it does not know
// (--build-from-source); npm 10's flag is still read.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'extract.node');

function prebuiltLoads() {
  if (!fs.existsSync(prebuilt)) return false;
  try {
    require(prebuilt);
    return true;
  } catch (err) {
    console.error(`extract: Unable to load the prebuilt binary ${prebuilt}: ${err.message.split('\n')[0]}; building from source`);
    return false;
  }
}

const YES = new Set(['1', 'true', 'yes']);
const fromSource = YES.has(String(process.env.EXTRACT_BUILD_FROM_SOURCE).toLowerCase()) ||
  process.env.npm_config_build_from_source === 'true';
if (fromSource || !prebuiltLoads()) require('./build').build();
