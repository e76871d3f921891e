'use strict';
// The native intake of the Promise API's records: lib/ resolves every field and checks the caller's
// options first, so the intake is a shape guard. A malformed record is refused, naming the field,
// before anything runs, and never brings the process down.
const test = require('node:test');
const assert = require('node:assert');
const addon = require('../lib/addon');
const { nativeRecord } = require('./helpers/native-record');

test('the addon exports its limits, frozen, and the intake holds records to them', () => {
  assert.ok(Object.isFrozen(addon._limits));
  assert.deepStrictEqual(Object.keys(addon._limits).sort(), ['channels', 'cuts', 'files', 'points', 'sessionRate', 'threads']);
  const { channels, threads, files, cuts, points } = addon._limits;
  const past = [
    [{ channels: channels + 1 }, `channels: expected a whole number from 1 to ${channels}`],
    [{ threads: threads + 1 }, `threads: expected a whole number from 1 to ${threads}`],
    [{ files: new Array(files + 1).fill('R.WAV') }, `files: at most ${files} entries`],
    [{ cuts: new Array(cuts + 1).fill({}) }, `cuts: at most ${cuts} entries`],
    [{ points: points + 1 }, `points: expected a whole number from 0 to ${points}`],
  ];
  for (const [patch, message] of past) {
    assert.throws(() => addon._scanSession(nativeRecord(patch)), { name: 'RangeError', message });
  }
});

test('malformed records are refused with the field and the reason', () => {
  const throwing = { get files() { throw new Error('getter failed'); } };
  const without = (name) => {
    const record = nativeRecord();
    delete record[name];
    return record;
  };
  const rows = [
    // [what, record, error name, message]
    ['no object', null, 'TypeError', 'options: expected an object'],
    ['files not an array', nativeRecord({ files: 'R.WAV' }), 'TypeError', 'files: expected an array'],
    ['a file not a string', nativeRecord({ files: [1] }), 'TypeError', 'files[0]: expected a string'],
    ['no outPrefix', without('outPrefix'), 'TypeError', 'outPrefix: expected a string'],
    ['sampleRate a string', nativeRecord({ sampleRate: '8000' }), 'TypeError', 'sampleRate: expected a number'],
    ['channels not whole', nativeRecord({ channels: 1.5 }), 'RangeError', 'channels: expected a whole number from 1 to 32'],
    ['a channel past the count', nativeRecord({ select: [3] }), 'RangeError', 'select: expected a whole number from 1 to 2'],
    ['a negative start', nativeRecord({ startFrame: -1 }), 'RangeError',
      'startFrame: expected a whole number from 0 to 9007199254740991'],
    ['the end before the start', nativeRecord({ startFrame: 2, endFrame: 1 }), 'RangeError',
      'endFrame: expected a frame after startFrame'],
    ['no durable', without('durable'), 'TypeError', 'durable: expected a boolean'],
    ['makeFolders a string', nativeRecord({ makeFolders: 'yes' }), 'TypeError', 'makeFolders: expected a boolean'],
    ['no regions', without('regions'), 'TypeError', 'regions: expected a boolean'],
    ['no levels', without('levels'), 'TypeError', 'levels: expected a boolean'],
    ['no skipSilent', without('skipSilent'), 'TypeError', 'skipSilent: expected a boolean'],
    ['no silenceDb', without('silenceDb'), 'TypeError', 'silenceDb: expected a number'],
    ['silenceDb not finite', nativeRecord({ silenceDb: NaN }), 'RangeError', 'silenceDb: expected a finite number'],
    ['no points', without('points'), 'TypeError', 'points: expected a number'],
    ['log not a string', nativeRecord({ log: 5 }), 'TypeError', 'log: expected a string'],
    ['a cut not an object', nativeRecord({ cuts: [null] }), 'TypeError', 'cuts[0]: expected an object'],
    ['a cut named ..', nativeRecord({ cuts: [{ name: '..', startFrame: 0, endFrame: 1 }] }), 'RangeError',
      'cuts[0].name: expected a folder name'],
    ['an empty cut', nativeRecord({ cuts: [{ name: '01', startFrame: 1, endFrame: 1 }] }), 'RangeError',
      'cuts[0].endFrame: expected a frame after startFrame'],
    ['an output not an object', nativeRecord({ outputs: [7] }), 'TypeError', 'outputs[0]: expected an object'],
    ['inputs not one a file', nativeRecord({ inputs: [] }), 'RangeError', 'inputs: expected one entry per file'],
    ['a chunk spot not a pair', nativeRecord({ inputs: [{ bytes: 44, fmt: [12] }] }), 'TypeError',
      'inputs[0].fmt: expected [bodyOffset, size] or null'],
    ['a getter that throws', throwing, 'Error', 'getter failed'],
  ];
  const calls = [addon._splitSession, addon._splitRecording, addon._scanSession, addon._scanRecording];
  for (const [what, record, name, message] of rows) {
    for (const call of calls) assert.throws(() => call(record, undefined), { name, message }, what);
  }
});

test('the record of a valid shape is taken: the run starts and fails on its missing file', async () => {
  const handle = addon._scanSession(nativeRecord(), undefined);
  await assert.rejects(handle.promise, { code: 'ENOENT' });
});
