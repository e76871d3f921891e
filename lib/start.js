'use strict';
// When a recording started, for the output names: { date: 'YYYY-MM-DD', time: 'hh-mm-ss' }.

// bext (EBU Tech 3285) fields, as offsets in the body.
const ORIGINATION_DATE = 320;  // 10 bytes, "yyyy-mm-dd"
const ORIGINATION_TIME = 330;  // 8 bytes, "hh-mm-ss"
const SEPARATOR = '[-_:. ]';   // the separators the format allows

const two = (n) => String(n).padStart(2, '0');

function format(year, month, day, hour, minute, second) {
  return { date: `${String(year).padStart(4, '0')}-${two(month)}-${two(day)}`, time: `${two(hour)}-${two(minute)}-${two(second)}` };
}

// A calendar date and a time of day that exist (no 30 February, no 24:00).
function isReal(year, month, day, hour, minute, second) {
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth && hour <= 23 && minute <= 59 &&
    second <= 59;
}

// The start that the native log reader gives: { year, month, day, hour, minute, second }, as the
// log holds them, so that the names agree with the raw functions' stems; null unless it is a real
// date and time (a log that is cut short or was never written reads as month 0).
function fromLogStart(start) {
  const fields = [start.year, start.month, start.day, start.hour, start.minute, start.second];
  return isReal(...fields) ? format(...fields) : null;
}

// The log's start as it reads, real or not: "1980-00-00 12:30:00".
function logStartText(start) {
  const { date, time } = format(start.year, start.month, start.day, start.hour, start.minute, start.second);
  return `${date} ${time.replace(/-/g, ':')}`;
}

// OriginationDate and OriginationTime of a bext body, or null unless both hold a real date and time.
function fromBext(body) {
  if (!body || body.length < ORIGINATION_TIME + 8) return null;
  const date = new RegExp(`^(\\d{4})${SEPARATOR}(\\d{2})${SEPARATOR}(\\d{2})$`)
    .exec(body.toString('latin1', ORIGINATION_DATE, ORIGINATION_DATE + 10));
  const time = new RegExp(`^(\\d{2})${SEPARATOR}(\\d{2})${SEPARATOR}(\\d{2})$`)
    .exec(body.toString('latin1', ORIGINATION_TIME, ORIGINATION_TIME + 8));
  if (!date || !time) return null;
  const [year, month, day] = date.slice(1).map(Number);
  const [hour, minute, second] = time.slice(1).map(Number);
  return isReal(year, month, day, hour, minute, second) ? format(year, month, day, hour, minute, second) : null;
}

// A file time, in the local time of this machine (as a recorder's clock shows it).
function fromTime(when) {
  return format(when.getFullYear(), when.getMonth() + 1, when.getDate(), when.getHours(), when.getMinutes(),
    when.getSeconds());
}

module.exports = { fromLogStart, logStartText, fromBext, fromTime };
