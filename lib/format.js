'use strict';
// Times, counts, levels and sizes as the results' messages, the command and the overview print
// them: one form of each, so that a length reads the same on every line.

// "h:mm:ss.fff", hours always shown: 0:00:08.500, 1:02:03.250. Rounded once, to the nearest
// millisecond, so a frame count gives the same text wherever it is shown. `fraction: false`
// gives whole seconds, rounded up (a time left).
function formatTime(seconds, { fraction = true } = {}) {
  const millis = fraction ? Math.round(seconds * 1000) : Math.ceil(seconds) * 1000;
  const h = Math.floor(millis / 3600000);
  const m = String(Math.floor(millis / 60000) % 60).padStart(2, '0');
  const s = String(Math.floor(millis / 1000) % 60).padStart(2, '0');
  return `${h}:${m}:${s}${fraction ? `.${String(millis % 1000).padStart(3, '0')}` : ''}`;
}

// A frame position as its time and the frame itself, "0:00:01.000 (frame 48000)": the time's
// millisecond may round two frames that a comparison tells apart to one text.
function formatFrame(frame, sampleRate) {
  return `${formatTime(frame / sampleRate)} (frame ${frame})`;
}

// "1 channel", "2 channels"; `many` where the plural is not the word and an s.
function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

// Bytes in the largest binary unit that keeps the number at 1 or more, to three figures:
// "512 B", "23.5 KiB", "421 MiB", "4.19 GiB".
const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
const figures = (value) => value.toFixed(value < 9.995 ? 2 : value < 99.95 ? 1 : 0);
function formatBytes(n) {
  let value = n;
  let unit = 0;
  // 1023.9 KiB rounds to "1024 KiB": the next unit reads better.
  while (unit < UNITS.length - 1 && Number(unit === 0 ? value : figures(value)) >= 1024) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${n} B` : `${figures(value)} ${UNITS[unit]}`;
}

// -20.004 -> "-20.0", -Infinity -> "-inf"; null (a coding without levels) -> "-".
function formatDb(db) {
  if (db === null || db === undefined) return '-';
  if (db === -Infinity) return '-inf';
  return db.toFixed(1);
}

module.exports = { formatTime, formatFrame, plural, formatBytes, formatDb };
