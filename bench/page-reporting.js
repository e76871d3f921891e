'use strict';
// Free page reporting: holding freed pages back from the host while the bench runs, and how much
// fresh memory a child writes to before each run (bench/prefault.js).
const fs = require('node:fs');
const path = require('node:path');
const { bytesOf } = require('./source');

// On a VM that hands free pages back to its host (free page reporting), the next write to such a
// page waits while the host faults it in again. Here a cp of a 3.7 GB file took 0.95 s right after
// another and 2.8 s after 4 s idle, and the same split 0.76 s or 1.7 s by what ran before it, all
// of it system time. So that every run starts with backed free pages, as on a machine without
// reporting, the bench (1) raises the age a free page must reach before it is reported
// (min_free_ms, where the kernel has it and we may set it) while it runs, and (2) has a child
// write to a run's worth of fresh memory before each run (prefaultBytes); with either alone, some
// runs of a case took 1.5 to 2.7 times as long as the others. Returns what was found and done,
// for the report; the old value is put back on exit.
const PAGE_REPORTING = '/sys/module/page_reporting/parameters';
const MIN_FREE_MS = path.join(PAGE_REPORTING, 'min_free_ms');
const HELD_MS = 30000;

function holdFreePages() {
  if (!fs.existsSync(PAGE_REPORTING)) return null;
  let before;
  try {
    before = fs.readFileSync(MIN_FREE_MS, 'utf8').trim();
  } catch (err) {
    return { minFreeMs: null, raised: false, reason: err.code || err.message };
  }
  if (Number(before) >= HELD_MS) return { minFreeMs: Number(before), raised: false };
  try {
    fs.writeFileSync(MIN_FREE_MS, String(HELD_MS));
  } catch (err) {
    return { minFreeMs: Number(before), raised: false, reason: err.code || err.message };
  }
  process.on('exit', () => {
    try {
      fs.writeFileSync(MIN_FREE_MS, before);
    } catch { /* nothing more to do on the way out */ }
  });
  return { minFreeMs: Number(before), raised: true, heldMs: HELD_MS };
}

function sayPageReporting(p) {
  if (!p) return;
  if (p.raised) console.log(`free page reporting: pages held for ${p.heldMs} ms before they go back to the host (min_free_ms was ${p.minFreeMs}; put back at the end)`);
  else if (p.reason) console.log(`free page reporting: could not hold pages back (${MIN_FREE_MS}: ${p.reason}); runs may take up to 3x as long when their pages were handed back`);
  else console.log(`free page reporting: pages already held for ${p.minFreeMs} ms before they go back to the host`);
  console.log('free page reporting: before each run a child writes to as much fresh memory as the run will fill');
}

// As much memory as a run fills with cached pages: its outputs, at most its inputs' size, and on
// a cold run the inputs as well. Capped so that no cached input is evicted.
function prefaultBytes(c) {
  const inputs = c.fills ?? bytesOf(c.inputs);
  const want = inputs * (c.cache === 'cold' ? 2 : 1) * 1.05 + (128 << 20);
  const free = /MemFree:\s+(\d+) kB/.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  const cap = free ? Number(free[1]) * 1024 - (1 << 30) : 0;
  return Math.max(0, Math.floor(Math.min(want, cap)));
}

module.exports = { holdFreePages, sayPageReporting, prefaultBytes };
