'use strict';
// `npm pack` (and `npm publish`) runs this first: the tarball must carry the prebuilt binary of
// every platform the package lists (package.json's binary.platforms), since an install there
// needs no compiler only when its binary is in the tarball. A missing one stops the pack.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

// The binaries the listed platforms need that are not in prebuilds/, as paths below the package.
function missingBinaries(dir = root) {
  const { binary } = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const platforms = (binary && binary.platforms) || [];
  return platforms.map((platform) => path.join('prebuilds', platform, 'extract.node')).filter((file) => {
    try {
      return !(fs.statSync(path.join(dir, file)).size > 0);
    } catch {
      return true;
    }
  });
}

module.exports = { missingBinaries };

if (require.main === module) {
  const missing = missingBinaries();
  if (missing.length > 0) {
    console.error(`extract: Unable to pack the package: ${missing.length === 1 ? 'a prebuilt binary is' : 'prebuilt binaries are'} ` +
      `missing: ${missing.join(', ')} (every platform in package.json's binary.platforms needs one); ` +
      'build them with `npm run prebuild`, or on their own systems (README, Platforms)');
    process.exitCode = 1;
  }
}
