'use strict';
// What the tests expect differently on Windows.
const windows = process.platform === 'win32';

// The system's text for a failure as it ends a message, for a RegExp: POSIX's strerror text
// ('No such file or directory'); on Windows FormatMessage's, which depends on the system's
// language, so any text on one line.
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const reason = (posixText) => (windows ? '[^\\n]+' : escape(posixText));

// A path as the raw functions see it in a list text made by JSON.stringify: the list scanner
// keeps escapes, so each backslash of a Windows path arrives doubled (Windows reads `\\` as one
// separator, so the file is the same).
const listed = (file) => JSON.stringify(file).slice(1, -1);

// A regular expression with POSIX's texts for failures made to match the system's text.
const withSystemTexts = (re) => (windows
  ? new RegExp(re.source.replace(/No such file or directory|Is a directory|Permission denied|Not a directory|File name too long/g, '[^\\n]+'), re.flags)
  : re);

// An exact message, or on Windows a RegExp taking the system's text for POSIX's.
const systemMessage = (text) => (windows ? new RegExp(`^${withSystemTexts(new RegExp(escape(text))).source}$`) : text);

// A raw function's message or path with the doubled backslashes of its list text made single.
const unlisted = (text) => (windows && typeof text === 'string' ? text.replace(/\\\\/g, '\\') : text);

// Set when the tests run on a node started through an emulator (QEMU user mode in CI).
const emulated = Boolean(process.env.EXTRACT_EMULATOR);

// The recorder variant the addon holds: Windows builds the macOS one.
const macosRecorderVariant = process.platform === 'darwin' || windows;

module.exports = { windows, escape, reason, listed, unlisted, withSystemTexts, systemMessage, macosRecorderVariant, emulated };
