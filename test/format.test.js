'use strict';
// The one form of a time, a size and a count that every message and summary prints.
const test = require('node:test');
const assert = require('node:assert');
const { formatTime, formatBytes, plural } = require('../lib/format');

test('times read h:mm:ss.fff, rounded once; sizes take the unit that reads best; counts their plural', () => {
  const rows = [
    // [call, expected]
    [() => formatTime(0), '0:00:00.000'],
    [() => formatTime(8.5), '0:00:08.500'],
    [() => formatTime(60), '0:01:00.000'],
    [() => formatTime(3723.25), '1:02:03.250'],
    // A frame count gives one text: rounded to the millisecond, carried into the minute.
    [() => formatTime(1079064 / 48000), '0:00:22.481'],
    [() => formatTime(59.9996), '0:01:00.000'],
    [() => formatTime(4.2, { fraction: false }), '0:00:05'],
    [() => formatBytes(512), '512 B'],
    [() => formatBytes(24044), '23.5 KiB'],
    [() => formatBytes(4291.5 * 1048576), '4.19 GiB'],
    [() => formatBytes(433152), '423 KiB'],
    [() => formatBytes(1048570), '1.00 MiB'],
    [() => formatBytes(1023), '1023 B'],
    [() => plural(1, 'channel'), '1 channel'],
    [() => plural(2, 'channel'), '2 channels'],
    [() => plural(0, 'file'), '0 files'],
  ];
  for (const [call, expected] of rows) assert.strictEqual(call(), expected, call.toString());
});

test('a system failure is said in words, without the code and the call Node puts around it', () => {
  const { failureReason } = require('../lib/command-fs');
  const rows = [
    // [code, Node's message, as the command says it]
    ['EACCES', "EACCES: permission denied, mkdir 'out/a'", 'permission denied'],
    ['ENOTDIR', "ENOTDIR: not a directory, mkdir 'notes.txt/a'", 'a file is in the way'],
    ['ENOTEMPTY', "ENOTEMPTY: directory not empty, rmdir 'out'", 'directory not empty'],
    [undefined, 'something else went wrong', 'something else went wrong'],
  ];
  for (const [code, message, said] of rows) assert.strictEqual(failureReason({ code, message }), said, message);
});
