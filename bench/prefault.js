'use strict';
// node bench/prefault.js BYTES: writes to BYTES of fresh memory and exits, so that the next case
// starts with that many free pages that were just written (see "Free page reporting" in
// bench/README.md).
const CHUNK = 256 << 20;

const bytes = Number(process.argv[2]);
if (!Number.isSafeInteger(bytes) || bytes < 0) {
  process.stderr.write('usage: node bench/prefault.js BYTES\n');
  process.exit(2);
}
const held = [];
for (let done = 0; done < bytes; done += CHUNK) {
  const b = Buffer.allocUnsafeSlow(Math.min(CHUNK, bytes - done));
  b.fill(1);
  held.push(b);
}
