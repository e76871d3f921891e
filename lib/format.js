'use strict';
// Times, levels and sizes as the results' messages and the command print them.

// "0:08.500" below an hour, "1:02:03.500" from an hour on.
function clock(seconds) {
  const millis = Math.round(seconds * 1000);
  const h = Math.floor(millis / 3600000);
  const m = Math.floor(millis / 60000) % 60;
  const s = ((millis % 60000) / 1000).toFixed(3).padStart(6, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// "0:01:02.500": hours always shown, as the command's summary lines give a length.
function formatTime(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = (seconds % 60).toFixed(3).padStart(6, '0');
  return `${h}:${String(m).padStart(2, '0')}:${s}`;
}

// m:ss (or h:mm:ss) of a time left, in whole seconds rounded up.
function timeLeft(seconds) {
  const whole = Math.ceil(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

// -20.004 -> "-20.0", -Infinity -> "-inf"; null (a coding without levels) -> "-".
function formatDb(db) {
  if (db === null || db === undefined) return '-';
  if (db === -Infinity) return '-inf';
  return db.toFixed(1);
}

module.exports = { clock, formatTime, timeLeft, formatBytes, formatDb };
