'use strict';
// Seed inputs for the fuzz targets, generated rather than stored.

const listTexts = ['[1,0,1]', '["a","b"]', '[["a"]]', '[ "a" ]', '[12345678901]', '["a,b",]', '[', ']', ','];

function seedsFor(target) {
  switch (target) {
    case 'list_scan_fuzz':
      return listTexts.map((t) => Buffer.from(t));
    default:
      return [Buffer.alloc(0)];
  }
}

module.exports = { seedsFor };
