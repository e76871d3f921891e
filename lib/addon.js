'use strict';
// Loads the native addon: the prebuilt binary for this platform (prebuilds/<platform>-<arch>/)
// or the local build (build/), whichever is newer, falling back to the other when one fails to
// load. EXTRACT_ADDON names one file to load instead (a sanitizer build, a cross build).
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', platform, 'extract.node');
const local = path.join(root, 'build', 'extract.node');

function modified(file) {
  try {
    return fs.statSync(file).mtimeMs;
  } catch {
    return -1;
  }
}

// The files to try, best first: the newer of the two that are there.
function candidates() {
  if (process.env.EXTRACT_ADDON) return [process.env.EXTRACT_ADDON];
  const found = [prebuilt, local].filter((file) => modified(file) >= 0);
  return found.sort((a, b) => modified(b) - modified(a));
}

function load() {
  const tried = [];
  for (const file of candidates()) {
    try {
      return { addon: require(file), file };
    } catch (err) {
      tried.push(`${file}: ${err.message.split('\n')[0].trimEnd()}`);  // Windows' text ends in CR LF
    }
  }
  const lines = tried.length > 0 ? tried.map((t) => `  ${t}`) :
    [`  no prebuilt binary for ${platform} (looked for ${prebuilt})`, `  no local build (looked for ${local})`];
  const error = new Error(`extract: the native addon could not be loaded on ${platform} (Node ${process.version}, Node-API ${process.versions.napi}):\n` +
    `${lines.join('\n')}\n` +
    `Build it from source (needs CMake 3.16+ and a C++17 compiler): \`EXTRACT_BUILD_FROM_SOURCE=1 npm rebuild extract\` in the project that depends on it, or \`node scripts/build.js\` in ${root}.`);
  error.code = 'EXTRACT_ADDON_NOT_LOADED';
  throw error;
}

module.exports = load().addon;
