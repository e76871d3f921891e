'use strict';
// The level options of splits and scans, checked in their own terms and with their defaults, as
// the native side takes them.
const { typeError, rangeError, describe } = require('./errors');
const limits = require('./limits');

const DEFAULT_POINTS = 1000;
const DEFAULT_SILENCE_DB = -60;  // a channel whose peak lies below this is silent

function silenceDb(value) {
  if (value === undefined) return DEFAULT_SILENCE_DB;
  if (typeof value !== 'number') throw typeError(`silenceDb: expected a number of dBFS, got ${describe(value)}`);
  if (!Number.isFinite(value)) throw rangeError(`silenceDb: expected a finite number of dBFS, got ${describe(value)}`);
  // Full scale is 0 dBFS: above it every channel would be silent but an overdriven float one.
  if (value > 0) throw rangeError(`silenceDb: expected a level of 0 dBFS or below, got ${describe(value)}`);
  return value;
}

// { levels, silenceDb, skipSilent, points } of a split (no envelope); nothing for options that are
// no object (refused later). levels: false leaves the levels out (null in the result) and cannot
// skip silence.
function levelOptions(options) {
  if (options === null || typeof options !== 'object') return {};
  const { levels, silenceDb: db, skipSilent } = options;
  if (levels !== undefined && typeof levels !== 'boolean') {
    throw typeError(`levels: expected a boolean, got ${describe(levels)}`);
  }
  if (skipSilent !== undefined && typeof skipSilent !== 'boolean') {
    throw typeError(`skipSilent: expected a boolean, got ${describe(skipSilent)}`);
  }
  if (levels === false && skipSilent) throw rangeError('skipSilent: needs the levels, but levels is false');
  return { levels: levels !== false, silenceDb: silenceDb(db), skipSilent: skipSilent === true, points: 0 };
}

// { levels, silenceDb, skipSilent, points } of a scan: every channel measured, none left out.
function scanLevelOptions(options) {
  if (options === null || typeof options !== 'object') return {};
  const { silenceDb: db, points = DEFAULT_POINTS } = options;
  if (typeof points !== 'number') throw typeError(`points: expected an integer, got ${describe(points)}`);
  if (!Number.isInteger(points) || points < 1 || points > limits.points) {
    throw rangeError(`points: expected an integer from 1 to ${limits.points}, got ${describe(points)}`);
  }
  return { levels: true, silenceDb: silenceDb(db), skipSilent: false, points };
}

module.exports = { levelOptions, scanLevelOptions };
