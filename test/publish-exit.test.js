'use strict';
// A process that exits while a split publishes: every output name of the set holds its earlier
// file, or every one its new output, and no scratch file is left.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { writeSession } = require('./helpers/session');
const { tempDir } = require('./helpers/split-fixtures');

const root = path.resolve(__dirname, '..');
const CHANNELS = 8;
const RATE = 1000;
const CUTS = 256;  // 256 cuts of 8 channels: 2,048 outputs, each over an earlier file

// The child's split; `end` says when it calls process.exit().
function child(options, first, end) {
  return `
    const fs = require('node:fs');
    const { splitSession } = require(${JSON.stringify(root)});
    const end = ${JSON.stringify(end)};
    const first = ${JSON.stringify(first)};
    // Once the first cut's folder shows a backup, or a temporary gone, the renames have begun.
    // (Listed, not opened: Windows replaces no file that is open.)
    const whenPublishing = () => {
      const names = fs.readdirSync(require('node:path').dirname(first));
      if (names.some((n) => n.endsWith('.bak')) || names.filter((n) => n.endsWith('.tmp')).length < ${CHANNELS}) {
        process.exit(0);
      }
      setImmediate(whenPublishing);
    };
    const onProgress = (p) => {
      if (p.framesDone < p.framesTotal) return;
      if (end === 'at the end report') process.exit(0);
      if (end === 'while publishing') setImmediate(whenPublishing);
    };
    splitSession({ ...${JSON.stringify(options)}, onProgress }).then(() => process.exit(3), (e) => {
      console.error(e);
      process.exit(4);
    });
    if (end === 'right after the start') process.exit(0);`;
}

test('process.exit() during a split leaves the outputs all earlier or all new, and no scratch file', {
  timeout: 120000,
}, (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'session.bin');
  writeSession(input, { channels: CHANNELS, frames: CUTS * RATE / 4, sample: (k, f) => k * 100 + f });
  const cuts = Array.from({ length: CUTS }, (_, i) => ({ name: `c${i}`, from: i / 4, to: (i + 1) / 4 }));
  for (const end of ['right after the start', 'at the end report', 'while publishing']) {
    const outDir = path.join(dir, end.replace(/ /g, '-'));
    const names = [];
    for (const cut of cuts) {
      fs.mkdirSync(path.join(outDir, cut.name), { recursive: true });
      for (let c = 1; c <= CHANNELS; c++) {
        const name = path.join(outDir, cut.name, `Channel-${c}.WAV`);
        fs.writeFileSync(name, 'earlier');
        names.push(name);
      }
    }
    const options = { files: [input], sampleRate: RATE, channels: CHANNELS, outDir, cuts, threads: 1, overwrite: true };
    const r = spawnSync(process.execPath, ['-e', child(options, names[0], end)], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.status, 0, `${end}: exited ${r.status} (${r.signal}): ${r.stderr}`);
    const earlier = names.filter((name) => fs.readFileSync(name, 'latin1') === 'earlier').length;
    assert.ok(earlier === 0 || earlier === names.length, `${end}: ${earlier} of ${names.length} earlier files left`);
    if (end !== 'while publishing') assert.strictEqual(earlier, names.length, end);
    const scratch = cuts.flatMap((cut) => fs.readdirSync(path.join(outDir, cut.name)).filter((n) => n.startsWith('.')));
    assert.deepStrictEqual(scratch, [], end);
  }
});
