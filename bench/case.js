'use strict';
// One addon case as its own process, so that it is timed and measured whole like cp, ffmpeg and
// sox: node bench/case.js '{"fn":"extract","args":[...]}' (also "splitRecording", whose one
// argument is its options). With "fn":"load" it only loads the
// addon (the fixed cost of every addon case). The addon comes from the package's loader, which
// honours $EXTRACT_ADDON.
const request = JSON.parse(process.argv[2]);
const addon = require('..');

if (request.fn !== 'load') {
  // The raw functions return at once; the Promise API's (splitSession, ...) when their Promise settles.
  Promise.resolve().then(() => addon[request.fn](...request.args)).catch((err) => {
    process.stderr.write(`${err.message}${err.code ? ` (${err.code})` : ''}\n`);
    process.exit(1);
  });
}
