'use strict';
// Output names from a template: `{channel}`, `{channel:02}`, `{track}`, `{date}`, `{time}`,
// `{input}`, `{cut}` (the cut's name, in a split into several cuts) and the take's `{scene}`,
// `{take}`, `{tape}` and `{project}` (a recording's, from its metadata), with `/` between
// folders below the output folder. Text that comes from a file is made safe for a file name on
// every system, and two outputs of one name are refused.
const { rangeError } = require('./errors');

// What the recording says of its take, by the name iXML and the bext description give it.
const TAKE_FIELDS = ['scene', 'take', 'tape', 'project'];
const FIELDS = new Set(['channel', 'track', 'date', 'time', 'input', 'cut', ...TAKE_FIELDS]);
const MAX_NAME_BYTES = 200;
// Windows refuses these in a name, and every system refuses the separators; control characters
// (C0, DEL, C1) go too.
const UNSAFE = /[<>:"/\\|?*\p{Cc}]/gu;
// Device names that Windows keeps for itself, also when an extension follows (NUL.WAV).
const RESERVED = /^(con|prn|aux|nul|conin\$|conout\$|com[0-9¹²³]|lpt[0-9¹²³])$/i;

const SESSION_TEMPLATE = 'Channel-{channel}';
const RECORDING_TEMPLATE = 't7x_{date}_{time}_ch{channel}';

// Cuts a string to at most `max` bytes of UTF-8 without splitting a character.
function cutToBytes(text, max) {
  if (Buffer.byteLength(text) <= max) return text;
  let out = '';
  let bytes = 0;
  for (const ch of text) {
    bytes += Buffer.byteLength(ch);
    if (bytes > max) break;
    out += ch;
  }
  return out;
}

function trimEnd(text) {
  return text.replace(/[. ]+$/, '');
}

// One file or folder name that every system takes: no separators or characters Windows refuses
// (each becomes `_`), no `..`, no trailing dot or space, no leading dot (a hidden file, or what
// looks like a macOS sidecar file: it becomes `_`), no device name, at most 200 bytes. Returns ''
// when nothing is left.
function safeName(text) {
  let name = String(text).trim().replace(UNSAFE, '_').replace(/\.{2,}/g, '.');
  name = trimEnd(cutToBytes(trimEnd(name), MAX_NAME_BYTES)).replace(/^\./, '_');
  const dot = name.indexOf('.');
  const stem = dot < 0 ? name : name.slice(0, dot);
  if (RESERVED.test(stem.trimEnd())) name = `${stem}_${name.slice(stem.length)}`;
  return cutToBytes(name, MAX_NAME_BYTES);
}

// The outputs' extension: `.WAV`, or the template's own where it ends in one (`{track}.wav`).
const DEFAULT_EXTENSION = '.WAV';
const OWN_EXTENSION = /\.wav$/i;

function templateExtension(template) {
  const own = typeof template === 'string' ? OWN_EXTENSION.exec(template) : null;
  return own ? own[0] : DEFAULT_EXTENSION;
}

// Parses a template into folders, each a list of literal texts and fields; an extension it ends
// in is not part of them (templateExtension). Throws a RangeError naming `name` for what cannot
// make a name below the output folder.
function parseTemplate(template) {
  if (typeof template !== 'string' || template === '') {
    throw rangeError(`name: expected a template such as '{track}' or '{date}/{channel:02}', got ${JSON.stringify(template)}`);
  }
  const stem = template.replace(OWN_EXTENSION, '');
  if (stem === '' || stem.endsWith('/')) throw rangeError(`name: '${template}' names no file before its extension`);
  return stem.split('/').map((folder) => {
    if (folder === '' || folder === '.' || folder === '..') {
      throw rangeError(`name: '${template}' must name folders below the output folder (no empty, '.' or '..' part)`);
    }
    const parts = [];
    const pattern = /\{([^{}]*)\}|([^{}]+)|([{}])/g;
    for (let m; (m = pattern.exec(folder));) {
      if (m[3]) throw rangeError(`name: '${template}' has a lone '${m[3]}'`);
      if (m[2] !== undefined) {
        const bad = m[2].match(UNSAFE);
        if (bad) throw rangeError(`name: '${template}' holds ${JSON.stringify(bad[0])}, which a file name cannot hold on every system`);
        parts.push({ text: m[2] });
        continue;
      }
      const field = /^channel:0([1-9])$/.exec(m[1]);
      if (field) {
        parts.push({ field: 'channel', width: Number(field[1]) });
      } else if (FIELDS.has(m[1])) {
        parts.push({ field: m[1], width: 0 });
      } else {
        throw rangeError(`name: unknown field {${m[1]}} in '${template}' ` +
          '(fields: {channel}, {channel:02}, {track}, {date}, {time}, {input}, {cut}, {scene}, {take}, {tape}, {project})');
      }
    }
    // A name that begins with '.' is hidden, or passes for a macOS sidecar file.
    if (parts[0].text?.startsWith('.')) {
      throw rangeError(`name: '${template}' begins a name with '.', which makes a hidden file or folder`);
    }
    return parts;
  });
}

// The output's path below the output folder, without the extension, folders joined by '/'.
// values: { channel, track (string or null), date, time, input, cut (a cut's name, or undefined),
// scene, take, tape, project (text from the recording, where the template holds them) }.
function fillTemplate(folders, values) {
  const fieldText = {
    channel: (width) => String(values.channel).padStart(width, '0'),
    track: () => safeName(values.track ?? '') || `ch${values.channel}`,
    date: () => values.date,
    time: () => values.time,
    input: () => safeName(values.input) || 'input',
    cut: () => safeName(values.cut ?? '') || 'cut',
    ...Object.fromEntries(TAKE_FIELDS.map((field) => [field, () => safeName(values[field] ?? '')])),
  };
  return folders.map((parts) => {
    const text = parts.map((p) => (p.field ? fieldText[p.field](p.width) : p.text)).join('');
    return safeName(text) || '_';
  }).join('/');
}

// The key under which names are one on a system whose names ignore case (macOS, Windows): NFC,
// and case folded as upper case then lower case, which also makes one of σ and ς, µ and μ, ſ and s.
function caseKey(name) {
  return name.normalize('NFC').toUpperCase().toLowerCase().normalize('NFC');
}

// outputs: [{ channel, cut, name }] with name as fillTemplate made it (cut: the cut's name, in a
// split into cuts). Refuses two that would be one file, also on systems whose names ignore case.
function refuseCollisions(outputs, extension) {
  const seen = new Map();
  for (const output of outputs) {
    const key = caseKey(output.name);
    const earlier = seen.get(key);
    if (earlier) {
      const field = earlier.channel === output.channel ? '{cut}' : '{channel}';
      const both = output.cut === undefined ? `channels ${earlier.channel} and ${output.channel}`
        : `channel ${earlier.channel} of cut ${earlier.cut} and channel ${output.channel} of cut ${output.cut}`;
      throw rangeError(`name: ${both} would both be written to ` +
        `${output.name}${extension}; add a field that tells them apart, such as ${field}`);
    }
    seen.set(key, output);
  }
}

module.exports = { safeName, parseTemplate, templateExtension, fillTemplate, refuseCollisions, caseKey, TAKE_FIELDS, SESSION_TEMPLATE, RECORDING_TEMPLATE };
