'use strict';
// Loads the native addon. EXTRACT_ADDON may name another build of it (a sanitizer build, say).
const path = require('node:path');

const addonPath = process.env.EXTRACT_ADDON || path.join(__dirname, '..', 'build', 'extract.node');

let addon;
try {
  addon = require(addonPath);
} catch (err) {
  if (err && err.code === 'MODULE_NOT_FOUND') {
    throw new Error(`extract: the native addon was not found at ${addonPath}; ` +
      'run `npm install` in the package folder to build it (needs CMake and a C++17 compiler)', { cause: err });
  }
  throw err;
}

module.exports = addon;
