'use strict';
// `npm pack` (and `npm publish`) runs this first: the tarball must carry the prebuilt binary of
// every platform the package lists (package.json's binary.platforms), since an install there
// needs no compiler only when its binary is in the tarball. A missing one stops the pack, and so
// does one built before the last change to the native sources, which lib/ may call in vain.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const NATIVE_SOURCES = ['src', 'CMakeLists.txt', 'cmake'];

// The binaries the listed platforms need, as paths below the package.
function listedBinaries(dir) {
  const { binary } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const platforms = (binary && binary.platforms) || [];
  return platforms.map((platform) => path.join('prebuilds', platform, 'extract.node'));
}

// The binaries the listed platforms need that are not in prebuilds/.
function missingBinaries(dir = root) {
  return listedBinaries(dir).filter((file) => {
    try {
      return !(fs.statSync(path.join(dir, file)).size > 0);
    } catch {
      return true;
    }
  });
}

// When the native sources last changed: the time of the last commit to them, or null outside a
// git checkout. A checkout gives its files the time it wrote them, so the sources' own times say
// nothing; binaries are built after it.
function sourcesChanged(dir) {
  const r = spawnSync('git', ['log', '-1', '--format=%ct', '--', ...NATIVE_SOURCES], { cwd: dir, encoding: 'utf8' });
  const seconds = r.status === 0 ? Number(r.stdout.trim()) : 0;
  return seconds > 0 ? new Date(seconds * 1000) : null;
}

// The binaries there that were built before the native sources last changed, with that time.
function staleBinaries(dir = root) {
  const changed = sourcesChanged(dir);
  if (!changed) return { changed, stale: [] };
  const stale = listedBinaries(dir).flatMap((file) => {
    try {
      const built = fs.statSync(path.join(dir, file)).mtime;
      return built < changed ? [{ file, built }] : [];
    } catch {
      return [];
    }
  });
  return { changed, stale };
}

module.exports = { missingBinaries, staleBinaries };

if (require.main === module) {
  const missing = missingBinaries();
  const { changed, stale } = staleBinaries();
  if (missing.length > 0) {
    console.error(`extract: Unable to pack the package: ${missing.length === 1 ? 'a prebuilt binary is' : 'prebuilt binaries are'} ` +
      `missing: ${missing.join(', ')} (every platform in package.json's binary.platforms needs one); ` +
      'build them with `npm run prebuild`, or on their own systems (README, Platforms)');
    process.exitCode = 1;
  }
  if (stale.length > 0) {
    console.error(`extract: Unable to pack the package: ${stale.length === 1 ? 'a prebuilt binary was' : 'prebuilt binaries were'} ` +
      `built before the last commit to the native sources (${NATIVE_SOURCES.join(', ')}; ${changed.toISOString()}): ` +
      `${stale.map((s) => `${s.file} (${s.built.toISOString()})`).join(', ')}; ` +
      'rebuild them with `npm run prebuild`, or on their own systems (README, Platforms)');
    process.exitCode = 1;
  }
}
