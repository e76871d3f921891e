'use strict';
// Text from outside (file and folder names, track names, messages that hold them) as the command
// prints it. A name may hold any character: control characters (C0, DEL, C1) would move the cursor,
// recolour or clear the screen, or pass for a line of the command's own, and the bidirectional
// controls reorder what is shown; each is written as an escape instead (\x1b, \u202e).
const UNPRINTABLE = /[\p{Cc}\u2028\u2029\u202a-\u202e\u2066-\u2069]/gu;

// One character as the escape that shows it: \x1b, \u202e.
function escapeCharacter(c) {
  const code = c.codePointAt(0);
  return code <= 0xff ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u${code.toString(16).padStart(4, '0')}`;
}

function printable(text) {
  return String(text).replace(UNPRINTABLE, escapeCharacter);
}

module.exports = { printable, escapeCharacter };
