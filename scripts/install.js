'use strict';
// `npm install`: nothing to build when the prebuilt binary for this platform loads; otherwise
// (no binary for this platform, or one this system cannot load) the addon is built from source.
// `npm install --build-from-source` or EXTRACT_BUILD_FROM_SOURCE=1 always builds.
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
    console.error(`extract: the prebuilt binary ${prebuilt} does not load here (${err.message.split('\n')[0]}); building from source`);
    return false;
  }
}

const fromSource = process.env.npm_config_build_from_source === 'true' || process.env.EXTRACT_BUILD_FROM_SOURCE === '1';
if (fromSource || !prebuiltLoads()) require('./build').build();
