'use strict';
// `npm install`: nothing to build when the prebuilt binary for this platform loads; otherwise
// (no binary for this platform, or one this system cannot load) the addon is built from source.
// EXTRACT_BUILD_FROM_SOURCE=1 always builds: `EXTRACT_BUILD_FROM_SOURCE=1 npm rebuild extract`.
// An environment variable, since npm 11 warns of a command line flag it does not know
// (--build-from-source); npm 10's flag is still read.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'extract.node');

// Loaded by the package's own loader, which passes over a binary that would not work (another
// architecture, older sources, cut short), in a process of its own: a binary that still crashes
// the process that loads it (SIGBUS in dlopen) then leads to a build, not to a failed install.
// The child prints the loader's line for the file: "<file>: <why>".
const PROBE = 'try { require(process.argv[1]); } catch (err) { process.stderr.write(err.message.split("\\n")[1].trim()); process.exit(1); }';

// Where this node cannot start itself again (run through an emulator that is not registered with
// the kernel), the loader is asked in this process, as it is when the package is used.
function childrenStart() {
  return spawnSync(process.execPath, ['-e', ''], { stdio: 'ignore' }).status === 0;
}

// Why the loader does not take the prebuilt binary ("<file>: <why>"), or null when it does.
function loaderRefusal() {
  if (!childrenStart()) {
    const given = process.env.EXTRACT_ADDON;
    try {
      process.env.EXTRACT_ADDON = prebuilt;
      require(path.join(root, 'lib', 'addon.js'));
      return null;
    } catch (err) {
      return err.message.split('\n')[1].trim();
    } finally {
      if (given === undefined) delete process.env.EXTRACT_ADDON;
      else process.env.EXTRACT_ADDON = given;
    }
  }
  const r = spawnSync(process.execPath, ['-e', PROBE, path.join(root, 'lib', 'addon.js')],
    { encoding: 'utf8', env: { ...process.env, EXTRACT_ADDON: prebuilt } });
  if (r.status === 0) return null;
  return r.error ? `${prebuilt}: ${r.error.message}` : r.signal ? `${prebuilt}: loading it ended the process (${r.signal})` :
    r.stderr.trim() || `${prebuilt}: loading it ended the process (exit ${r.status})`;
}

function prebuiltLoads() {
  if (!fs.existsSync(prebuilt)) return false;
  const refusal = loaderRefusal();
  if (refusal) console.error(`extract: Unable to load the prebuilt binary ${refusal}; building from source`);
  return refusal === null;
}

const YES = new Set(['1', 'true', 'yes']);
const fromSource = YES.has(String(process.env.EXTRACT_BUILD_FROM_SOURCE).toLowerCase()) ||
  process.env.npm_config_build_from_source === 'true';
if (fromSource || !prebuiltLoads()) require('./build').build();
