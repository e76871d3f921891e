'use strict';
// The recording's iXML document: the track names for the output names, and each mono output's
// own copy. The copy is the document's text edited in place, so every byte no edit touches (line
// endings, indentation, empty elements, comments, the padding behind the root) stays as it was.
// The parser decides whether the document is well-formed; a scan of the text it accepted finds
// where each element starts and ends. A plain document (see plainElements) needs no parser.
// Loaded on first use: requiring the XML library costs tens of milliseconds, which a split of a
// session, of a recording without iXML or with a plain one should not pay; node:crypto (with the
// streams it loads) a few, which only new FILE_UIDs need.
let xmldom;
const xml = () => (xmldom ??= require('@xmldom/xmldom'));
let cryptoModule;
const crypto = () => (cryptoModule ??= require('node:crypto'));

const UINT32 = 2n ** 32n;
const INT32_MIN = -(2n ** 31n);
// Characters that XML 1.0 does not allow in a document, lone surrogates among them (only a
// character reference makes one).
const NOT_XML_CHAR = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const NOT_XML_CHARS = new RegExp(NOT_XML_CHAR.source, 'g');
const ELEMENT = 1;
const SPACE = 0x20;
// The 64-bit sample counts held as two decimal 32-bit halves that move on with an output's start.
// [higher half, lower half, the element beside them that gives the count's rate when it is not
// the file's].
const SAMPLE_COUNTS = [['BWF_TIME_REFERENCE_HIGH', 'BWF_TIME_REFERENCE_LOW', null],
  ['TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO', 'TIMESTAMP_SAMPLE_RATE']];
// The values each output gives its form's value slots, by number.
const FILE_NAME = 0;
const FILE_UID = 1;
// Root children the field's mono files put after HISTORY and FILE_SET: a missing one goes before
// the first of these.
const AFTER_HISTORY = ['BEXT', 'FILE_SET', 'TRACK_LIST'];
const AFTER_FILE_SET = ['TRACK_LIST'];

// Calls visit(node) for every node below root in document order; a visit that returns false
// skips the node's children. Iterative: a deep document must not exhaust the stack.
function walk(root, visit) {
  let node = root.firstChild;
  while (node) {
    if (visit(node) !== false && node.firstChild) {
      node = node.firstChild;
      continue;
    }
    while (node !== root && !node.nextSibling) node = node.parentNode;
    node = node === root ? null : node.nextSibling;
  }
}

// True when no text, attribute value, comment or instruction holds a character XML forbids. The
// parser decodes character references such as &#x1B; without a word, so the check is on what
// it decoded.
function holdsOnlyXmlChars(doc) {
  let clean = true;
  walk(doc, (node) => {
    if (node.nodeType === ELEMENT) {
      for (let i = 0; i < node.attributes.length && clean; i++) clean = !NOT_XML_CHAR.test(node.attributes[i].value);
    } else if (clean && typeof node.data === 'string') {
      clean = !NOT_XML_CHAR.test(node.data);
    }
    return clean;  // once a character is found, no node's children are looked at
  });
  return clean;
}

// One past the end of the first `token` at or after `from`. The scan below reads only documents
// the parser accepted, so a token not found means the scan lost its way: it throws, and the
// document is not rewritten.
function past(text, token, from) {
  const at = text.indexOf(token, from);
  if (at < 0) throw new RangeError(`iXML scan: no ${token} after ${from}`);
  return at + token.length;
}

// Where a declaration (<!DOCTYPE ...>, with its internal subset) that starts at `lt` ends.
function declarationEnd(text, lt) {
  const markup = /["'[\]>]|<!--/g;
  markup.lastIndex = lt + 2;
  let depth = 0;
  for (let m = markup.exec(text); m; m = markup.exec(text)) {
    if (m[0] === '<!--') markup.lastIndex = past(text, '-->', m.index + 4);
    else if (m[0] === '"' || m[0] === "'") markup.lastIndex = past(text, m[0], m.index + 1);
    else if (m[0] === '[') depth++;
    else if (m[0] === ']') depth--;
    else if (depth === 0) return m.index + 1;
  }
  throw new RangeError('iXML scan: a declaration without its end');
}

// The elements of a document the parser accepted, in document order: { name, start, end (one
// past its last character), contentStart, contentEnd, slash (of an empty-element tag <E/>, else
// -1), parent, children }. Comments, CDATA sections, instructions and declarations are stepped
// over; a `>` in an attribute value does not end its tag. Throws when it loses its way.
function scanElements(text) {
  const elements = [];
  const open = [];
  const nameAt = /[^\s/>]+/y;
  const tagEnd = /["'>]/g;
  let i = 0;
  for (let lt = text.indexOf('<'); lt >= 0; lt = text.indexOf('<', i)) {
    const next = text[lt + 1];
    if (next === '/') {
      const element = open.pop();
      if (!element) throw new RangeError(`iXML scan: an end tag at ${lt} closes nothing`);
      i = past(text, '>', lt);
      element.contentEnd = lt;
      element.end = i;
    } else if (next === '?') {
      i = past(text, '?>', lt + 2);
    } else if (text.startsWith('<!--', lt)) {
      i = past(text, '-->', lt + 4);
    } else if (text.startsWith('<![CDATA[', lt)) {
      i = past(text, ']]>', lt + 9);
    } else if (next === '!') {
      i = declarationEnd(text, lt);
    } else {
      nameAt.lastIndex = lt + 1;
      const name = nameAt.exec(text)?.[0];
      if (!name) throw new RangeError(`iXML scan: no name at ${lt}`);
      tagEnd.lastIndex = nameAt.lastIndex;
      let m = tagEnd.exec(text);
      for (; m && m[0] !== '>'; m = tagEnd.exec(text)) tagEnd.lastIndex = past(text, m[0], m.index + 1);
      if (!m) throw new RangeError(`iXML scan: a tag at ${lt} without its end`);
      const gt = m.index;
      const parent = open.length ? open[open.length - 1] : null;
      const empty = text[gt - 1] === '/';
      const element = { name, start: lt, end: gt + 1, contentStart: gt + 1, contentEnd: gt + 1,
        slash: empty ? gt - 1 : -1, parent, children: [], node: null };
      if (parent) parent.children.push(element);
      elements.push(element);
      if (!empty) open.push(element);
      i = gt + 1;
    }
  }
  if (open.length) throw new RangeError('iXML scan: elements left open');
  return elements;
}

// Pairs each scanned element with the parser's, which holds its decoded text; false when the
// two disagree (then the document is not rewritten).
function pairWithNodes(elements, doc) {
  let k = 0;
  let agree = true;
  walk(doc, (node) => {
    if (node.nodeType !== ELEMENT) return true;
    const element = elements[k++];
    agree = agree && element !== undefined && element.name === node.nodeName;
    if (agree) element.node = node;
    return agree;
  });
  return agree && k === elements.length;
}

// A plain document: an optional XML declaration, then one root of elements without attributes,
// namespaces, references, comments, CDATA or instructions, with text between them. Such a document
// is well-formed exactly when its tags nest, and its text is as written (less the line endings the
// parser folds into LF), so it is read here without the parser, which costs tens of milliseconds
// to load. Anything else goes to the parser.
const PLAIN_DECLARATION = /<\?xml[ \t\r\n]+version[ \t\r\n]*=[ \t\r\n]*(["'])1\.0\1(?:[ \t\r\n]+encoding[ \t\r\n]*=[ \t\r\n]*(["'])[A-Za-z][A-Za-z0-9._-]*\2)?(?:[ \t\r\n]+standalone[ \t\r\n]*=[ \t\r\n]*(["'])(?:yes|no)\3)?[ \t\r\n]*\?>/y;
const PLAIN_TOKEN = /<(\/?)((?![Xx][Mm][Ll])[A-Za-z_][A-Za-z0-9_.-]*)[ \t\r\n]*(\/?)>|[^<>&]+/y;
const ONLY_SPACE = /^[ \t\r\n]*$/;
const TAG = /<[^>]*>/g;
// A UTF-8 byte order mark that begins the text stays part of it, as every byte no edit touches;
// the parsers step over it.
const bomLength = (text) => (text.charCodeAt(0) === 0xfeff ? 1 : 0);
// The parser's folding of line endings (CR LF, CR, NEL, LS, PS) into LF.
const foldLineEndings = (text) => text.replace(/\r[\n\u0085]/g, '\n').replace(/[\r\u0085\u2028\u2029]/g, '\n');

// What the text of an element of a plain document decodes to, as the parser's node would give it.
// The line endings are folded with the tags still in place: a CR in front of a tag ends a line of
// its own, as it does in the parser's view of the whole text.
function plainNode(text, element) {
  return { get textContent() { return foldLineEndings(text.slice(element.contentStart, element.contentEnd)).replace(TAG, ''); } };
}

// The elements of a plain document, as scanElements gives them, each with its stand-in node; null
// when the document is not plain (or its tags do not nest: the parser then says why).
function plainElements(text) {
  PLAIN_DECLARATION.lastIndex = bomLength(text);
  let i = PLAIN_DECLARATION.test(text) ? PLAIN_DECLARATION.lastIndex : bomLength(text);
  const elements = [];
  const open = [];
  while (i < text.length) {
    PLAIN_TOKEN.lastIndex = i;
    const m = PLAIN_TOKEN.exec(text);
    if (!m) return null;
    const [token, closing, name, slash] = m;
    const end = i + token.length;
    if (name === undefined) {
      if (!open.length && !ONLY_SPACE.test(token)) return null;  // text outside the root
    } else if (closing) {
      const element = open.pop();
      if (slash || !element || element.name !== name) return null;
      element.contentEnd = i;
      element.end = end;
    } else {
      if (!open.length && elements.length) return null;  // a second root
      const parent = open.length ? open[open.length - 1] : null;
      const element = { name, start: i, end, contentStart: end, contentEnd: end, slash: slash ? end - 2 : -1, parent,
        children: [], node: null };
      element.node = plainNode(text, element);
      if (parent) parent.children.push(element);
      elements.push(element);
      if (!slash) open.push(element);
    }
    i = end;
  }
  return open.length || !elements.length ? null : elements;
}

// The parser's document of the text, or null when the parser finds it is not well-formed XML.
function parsedDocument(text) {
  let failed = false;
  let doc;
  try {
    doc = new (xml().DOMParser)({
      onError: (level) => {
        if (level !== 'warning') failed = true;
      },
    }).parseFromString(text.slice(bomLength(text)), 'text/xml');
  } catch {
    return null;
  }
  return failed || !doc.documentElement || !holdsOnlyXmlChars(doc) ? null : doc;
}

/**
 * The document in a chunk body (UTF-8), or null when it is not well-formed XML. Recorders pad the
 * body behind the root with NUL bytes or spaces, for edits in place; that padding is not part of
 * `text`. Returns { doc (the parser's; null for a plain document), text, elements (scanElements,
 * each with its `node`, the parser's or a stand-in with its textContent), padTo (the body's length,
 * or 0 without padding), padByte }. A body is parsed once: the continuity check, the plan and the
 * forms all read the first file's, and a body read from a file is never changed.
 */
function parseIxml(body) {
  if (!parsedBodies.has(body)) parsedBodies.set(body, parseBody(body));
  return parsedBodies.get(body);
}

const parsedBodies = new WeakMap();

function parseBody(body) {
  let end = body.length;
  while (end > 0 && body[end - 1] === 0) end--;
  let padByte = end < body.length ? 0 : -1;
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(body.subarray(0, end));
  } catch {
    return null;
  }
  if (NOT_XML_CHAR.test(text)) return null;  // the parser lets these through
  const plain = plainElements(text);
  const doc = plain ? null : parsedDocument(text);
  if (!plain && !doc) return null;
  if (padByte < 0) {
    let last = text.length;
    while (last > 0 && text.charCodeAt(last - 1) === SPACE) last--;
    if (last < text.length) {
      padByte = SPACE;
      text = text.slice(0, last);
    }
  }
  let elements = plain;
  if (!elements) {
    try {
      elements = scanElements(text);
    } catch {
      return null;  // the scan disagrees with the parser: the document is copied as it was
    }
    if (!pairWithNodes(elements, doc)) return null;
  }
  return { doc, text, elements, padTo: padByte < 0 ? 0 : body.length, padByte: Math.max(padByte, 0) };
}

function childElements(element, name) {
  return element.children.filter((child) => child.name === name);
}

// The decoded text of the first child of that name, trimmed.
function childText(element, name) {
  const child = element.children.find((c) => c.name === name);
  return child ? child.node.textContent.trim() : undefined;
}

function index(text) {
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : undefined;
}

// The channel a TRACK describes: its place in the interleaved data, else its channel number.
function trackChannel(track) {
  return index(childText(track, 'INTERLEAVE_INDEX')) ?? index(childText(track, 'CHANNEL_INDEX'));
}

// The elements of each of the names, in document order.
function elementsNamed(parsed, names) {
  const found = new Map(names.map((name) => [name, []]));
  for (const element of parsed.elements) found.get(element.name)?.push(element);
  return found;
}

// Track names by channel (1-based); a channel named twice keeps its first name.
function trackNames(parsed) {
  const names = new Map();
  for (const list of elementsNamed(parsed, ['TRACK_LIST']).get('TRACK_LIST')) {
    for (const track of childElements(list, 'TRACK')) {
      const channel = trackChannel(track);
      const name = childText(track, 'NAME');
      if (channel !== undefined && name && !names.has(channel)) names.set(channel, name);
    }
  }
  return names;
}

// The decoded text of the root's first child of that name (SCENE, TAKE...), trimmed; undefined
// without one.
function rootText(parsed, name) {
  return childText(parsed.elements[0], name);
}

// Text as XML character data: markup characters as references, and characters XML cannot hold
// at all (a control character in a file name) as U+FFFD.
function escapeText(text) {
  return text.replace(NOT_XML_CHARS, '\ufffd').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/\r/g, '&#xD;');
}

// The element's digits when all it holds is a decimal number, perhaps spaced:
// { from, to (the digits' range in the text), digits, value (BigInt) }; else null.
function numberIn(text, element) {
  if (element.slash >= 0 || element.children.length) return null;
  const m = /^\s*(-?\d+)\s*$/.exec(text.slice(element.contentStart, element.contentEnd));
  if (!m) return null;
  const from = element.contentStart + m[0].indexOf(m[1]);
  return { from, to: from + m[1].length, written: m[1], digits: m[1].replace('-', ''), value: BigInt(m[1]) };
}

// A HIGH half: a 32-bit unsigned number. A LOW half: also one written as a signed 32-bit number
// (a negative value stands for the value plus 2^32), which keeps that form.
function half(text, element, high) {
  const number = element && numberIn(text, element);
  if (!number) return null;
  const { value } = number;
  if (value >= UINT32 || value < (high ? 0n : INT32_MIN)) return null;
  return { ...number, unsigned: value < 0n ? value + UINT32 : value, negative: value < 0n };
}

// The digits a number written with zeros in front keeps when it changes (while it fits); 0 for
// one written without.
const widthOf = (number) => (number.digits.length > 1 && number.digits[0] === '0' ? number.digits.length : 0);

// A slot of a form's text, with the text it holds at the recording's first frame.
function numberSlot(kind, number, samples, high, rates = {}) {
  return { slot: { kind, samples, high, width: widthOf(number), negative: number.negative, ...rates },
    text: number.written };
}

// A count at a rate of its own (TIMESTAMP_SAMPLE_RATE beside it) other than the file's, which
// then moves on by the output's start in that rate: { countRate, frameRate }, else nothing.
function countRates(text, parent, rateName, frameRate) {
  if (!rateName || !frameRate || !parent) return {};
  const [element] = childElements(parent, rateName);
  const number = element && numberIn(text, element);
  if (!number || number.value <= 0n || number.value >= UINT32 || Number(number.value) === frameRate) return {};
  return { countRate: Number(number.value), frameRate };
}

// An edit of the text: [from, to) becomes `parts`, each a string, { slot, text } (a slot holding
// `text` at the first frame) or { open }/{ close } (the bounds of a slot's range). Edits do not
// overlap; two at one place stay in the order they were made.
const edit = (from, to, ...parts) => ({ from, to, parts });

// Where the run of whitespace in front of `at` begins.
function spaceBefore(text, at) {
  let from = at;
  for (let c = text.charCodeAt(from - 1); c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d; c = text.charCodeAt(from - 1)) from--;
  return from;
}

// The edit that makes an element's content `parts`; an empty-element tag gets its end tag.
function setContent(text, element, parts) {
  if (element.slash < 0) return edit(element.contentStart, element.contentEnd, ...parts);
  return edit(element.start, element.end, `${text.slice(element.start, element.slash)}>`, ...parts, `</${element.name}>`);
}

// A number set in place of an element's: its spacing and its width (zeros in front) kept.
function setNumber(text, element, value) {
  const number = numberIn(text, element);
  if (!number) return setContent(text, element, [String(value)]);
  return edit(number.from, number.to, String(value).padStart(widthOf(number), '0'));
}

// How the document lays out its elements: its line ending and the indentation of one level
// (both '' for a document on one line).
function layoutOf(text, root) {
  const newline = text.includes('\r\n') ? '\r\n' : text.includes('\n') ? '\n' : '';
  const first = root.children[0];
  const gap = first ? text.slice(spaceBefore(text, first.start), first.start) : '';
  const line = Math.max(gap.lastIndexOf('\n'), gap.lastIndexOf('\r'));
  return { newline, unit: newline && line >= 0 ? gap.slice(line + 1) : '' };
}

const lineAt = (layout, depth) => (layout.newline ? layout.newline + layout.unit.repeat(depth) : '');
const elementParts = (name, parts) => [`<${name}>`, ...parts, `</${name}>`];

// The edit that adds elements ([name, parts]) as the last children of `parent` (at `depth`),
// each laid out as the one before it.
function appendChildren(text, layout, parent, depth, items) {
  const last = parent.children[parent.children.length - 1];
  if (last) {
    const gap = text.slice(spaceBefore(text, last.start), last.start);
    return edit(last.end, last.end, ...items.flatMap(([name, parts]) => [gap, ...elementParts(name, parts)]));
  }
  const inner = items.flatMap(([name, parts]) => [lineAt(layout, depth + 1), ...elementParts(name, parts)]);
  if (parent.slash >= 0) return setContent(text, parent, [...inner, lineAt(layout, depth)]);
  const blank = text.slice(parent.contentStart, parent.contentEnd).trim() === '';
  return edit(blank ? parent.contentStart : parent.contentEnd, parent.contentEnd, ...inner, lineAt(layout, depth));
}

// The edit that adds a child of the root, with its children, before the first of the root's
// children named in `before`, else as its last.
function addToRoot(text, layout, root, name, items, before) {
  const parts = [...items.flatMap(([n, p]) => [lineAt(layout, 2), ...elementParts(n, p)]), lineAt(layout, 1)];
  const anchor = root.children.find((c) => before.includes(c.name));
  if (!anchor) return appendChildren(text, layout, root, 0, [[name, parts]]);
  const gap = text.slice(spaceBefore(text, anchor.start), anchor.start);
  return edit(anchor.start, anchor.start, ...elementParts(name, parts), gap);
}

// Sets each element of `fields` ([name, parts]) in `parent` (a child of the root), adding those
// it lacks; without `parent`, adds it to a BWFXML root with them all.
function fieldEdits(parsed, layout, parent, name, fields, before) {
  const { text } = parsed;
  if (!parent) {
    const root = parsed.elements[0];
    return root.name === 'BWFXML' ? [addToRoot(text, layout, root, name, fields, before)] : [];
  }
  const edits = [];
  const missing = [];
  for (const [field, parts] of fields) {
    const [element] = childElements(parent, field);
    if (element) edits.push(setContent(text, element, parts));
    else missing.push([field, parts]);
  }
  if (missing.length) edits.push(appendChildren(text, layout, parent, 1, missing));
  return edits;
}

// What every channel's rewrite reads of the document, once. `split`: { parentName (the
// recording's first file name), total (outputs per cut), sampleRate (the file's) }.
function rewriteFacts(parsed, split = { parentName: '', total: 1 }) {
  const { text, elements } = parsed;
  const root = elements[0];
  const named = elementsNamed(parsed, ['TRACK_LIST', 'SYNC_POINT_LIST', ...SAMPLE_COUNTS.flatMap(([h, l]) => [h, l])]);
  const lists = named.get('TRACK_LIST').map((list) => ({
    tracks: childElements(list, 'TRACK').map((track) => ({ element: track, channel: trackChannel(track) })),
    counts: childElements(list, 'TRACK_COUNT'),
  }));
  const [uid] = childElements(root, 'FILE_UID');
  const [history] = childElements(root, 'HISTORY');
  const [fileSet] = childElements(root, 'FILE_SET');
  const facts = { parsed, lists, layout: layoutOf(text, root), sampleCounts: [], common: [], fileSet };
  facts.sampleCounts = SAMPLE_COUNTS.map(([high, low, rate]) => ({ highs: named.get(high), lows: named.get(low), rate }));
  facts.sampleRate = split.sampleRate ?? null;

  // The edits every channel makes alike: FILE_UID, HISTORY, TOTAL_FILES, SYNC_POINTs.
  const name = [{ slot: { kind: 'value', index: FILE_NAME }, text: '' }];
  if (uid) facts.common.push(setContent(text, uid, [{ slot: { kind: 'value', index: FILE_UID }, text: '' }]));
  // BEXT's copy of the description names the recording's file and every track; the output's bext
  // says its own, which this copy would contradict: it is left empty, as the field's mono files
  // leave it.
  const [bextCopy] = childElements(root, 'BEXT');
  const [description] = bextCopy ? childElements(bextCopy, 'BWF_DESCRIPTION') : [];
  if (description && description.slash < 0 && description.contentEnd > description.contentStart) {
    facts.common.push(setContent(text, description, []));
  }
  const historyFields = [['ORIGINAL_FILENAME', name], ['CURRENT_FILENAME', name],
    ['PARENT_FILENAME', [escapeText(split.parentName)]]];
  if (uid) historyFields.push(['PARENT_UID', [text.slice(uid.contentStart, uid.contentEnd).trim()]]);
  facts.common.push(...fieldEdits(parsed, facts.layout, history, 'HISTORY', historyFields, AFTER_HISTORY));
  facts.total = split.total;
  // Lists are numbered among those with points that move, as the engine counts them.
  let group = 0;
  for (const list of named.get('SYNC_POINT_LIST')) {
    const edits = syncPointEdits(text, list, group);
    if (edits.length) group++;
    facts.common.push(...edits);
  }
  return facts;
}

// A SYNC_POINT_LIST's points that count from the file's start (RELATIVE) move back by the
// output's start; those before it go, with the whitespace in front, and SYNC_POINT_COUNT says
// how many are left.
function syncPointEdits(text, list, group) {
  const edits = [];
  for (const point of childElements(list, 'SYNC_POINT')) {
    if ((childText(point, 'SYNC_POINT_TYPE') ?? '').toUpperCase() !== 'RELATIVE') continue;
    const [lowElement] = childElements(point, 'SYNC_POINT_LOW');
    const [highElement] = childElements(point, 'SYNC_POINT_HIGH');
    const low = half(text, lowElement, false);
    const high = highElement ? half(text, highElement, true) : { unsigned: 0n };
    if (!low || !high) continue;
    const samples = high.unsigned * UINT32 + low.unsigned;
    const range = { kind: 'point', samples, list: group };
    edits.push(edit(spaceBefore(text, point.start), spaceBefore(text, point.start), { open: range }));
    for (const [number, isHigh] of [[low, false], [high, true]]) {
      if (number.from !== undefined) edits.push(edit(number.from, number.to, numberSlot('offset', number, samples, isHigh)));
    }
    edits.push(edit(point.end, point.end, { close: range }));
  }
  const [count] = childElements(list, 'SYNC_POINT_COUNT');
  const number = count && numberIn(text, count);
  if (edits.length && number && number.value >= 0n) {
    edits.push(edit(number.from, number.to,
      { slot: { kind: 'pointCount', samples: number.value, width: widthOf(number), list: group }, text: number.written }));
  }
  return edits;
}

// Whether an element lies inside one of the dropped elements.
function inside(element, dropped) {
  for (let e = element; e; e = e.parent) if (dropped.has(e)) return true;
  return false;
}

// The edits of one channel (place: its 1-based place among the outputs of a cut): TRACK_LIST
// keeps only the channel's first track there (each other track goes with the whitespace in
// front of it), as track 1 of 1 with its own CHANNEL_INDEX; FILE_SET says which file of how many
// it is; the sample counts outside the dropped tracks become slots.
function channelEdits(facts, channel, place) {
  const { text } = facts.parsed;
  const edits = [...facts.common];
  const dropped = new Set();
  for (const list of facts.lists) {
    let kept = null;
    for (const { element, channel: of } of list.tracks) {
      if (kept === null && of === channel) {
        kept = element;
        continue;
      }
      dropped.add(element);
      edits.push(edit(spaceBefore(text, element.start), element.end));
    }
    for (const count of list.counts) edits.push(setNumber(text, count, kept ? 1 : 0));
    if (kept) for (const interleave of childElements(kept, 'INTERLEAVE_INDEX')) edits.push(setNumber(text, interleave, 1));
  }
  for (const { highs, lows, rate } of facts.sampleCounts) {
    const lowElement = lows.find((e) => !inside(e, dropped));
    const low = half(text, lowElement, false);
    if (!low) continue;
    // A higher half left out, or left empty, counts as 0: the lower half moves on by itself. One
    // that holds no 32-bit number leaves both as they are.
    const highElement = highs.find((e) => !inside(e, dropped) && e.parent === lowElement.parent);
    const high = highElement ? half(text, highElement, true) : null;
    const blank = highElement && text.slice(highElement.contentStart, highElement.contentEnd).trim() === '';
    if (highElement && !high && !blank) continue;
    const samples = (high ? high.unsigned : 0n) * UINT32 + low.unsigned;
    const rates = countRates(text, lowElement.parent, rate, facts.sampleRate);
    if (high) edits.push(edit(high.from, high.to, numberSlot('count', high, samples, true, rates)));
    edits.push(edit(low.from, low.to, numberSlot('count', low, samples, false, rates)));
  }
  const fileSetFields = [['TOTAL_FILES', [String(facts.total)]], ['FILE_SET_INDEX', [String(place)]]];
  edits.push(...fieldEdits(facts.parsed, facts.layout, facts.fileSet, 'FILE_SET', fileSetFields, AFTER_FILE_SET));
  return edits;
}

/**
 * One channel's iXML for its outputs of every cut: { text, slots, padTo, padByte }. `text` (a
 * Buffer) is the body of an output that starts at the recording's first frame, without its
 * values; `slots`, in the order of the text, are the byte ranges each output holds its own way
 * ({ kind, at, length, ... }):
 * - 'count': a decimal half (`high`, else the lower) of a 64-bit sample count `samples`, which an
 *   output that starts f frames in holds as samples + f (modulo 2^64), at least `width` digits
 *   (a number written with zeros in front keeps its width), a lower half as a signed 32-bit
 *   number when `negative` (it was written so);
 * - 'offset': the same for a sync point's offset from the file's start, samples - f;
 * - 'point': a sync point at `samples` from the start, left out when f passes it;
 * - 'pointCount': the count `samples` of the points of list `list`, less those left out;
 * - 'value': the output's value number `index` (0: its file name, 1: its FILE_UID).
 * At the first frame every number is the text as it is. A body shorter than `padTo` is padded to
 * it with `padByte`, as the recording's was.
 */
function channelForm(facts, channel, place = 1) {
  const { text, padTo, padByte } = facts.parsed;
  const edits = channelEdits(facts, channel, place).sort((a, b) => a.from - b.from);
  // The pieces are joined as one string, turned to UTF-8 once; the slots count in its bytes.
  const pieces = [];
  const slots = [];
  let bytes = 0;
  const put = (s) => {
    if (!s) return;
    pieces.push(s);
    bytes += Buffer.byteLength(s, 'utf8');
  };
  const opened = new Map();  // each sync point's range, as this form holds it
  let from = 0;
  for (const e of edits) {
    if (e.from < from) continue;  // inside a range an edit before it replaced
    put(text.slice(from, e.from));
    for (const part of e.parts) {
      if (typeof part === 'string') {
        put(part);
      } else if (part.open) {
        const slot = { ...part.open, at: bytes, length: 0 };
        opened.set(part.open, slot);
        slots.push(slot);
      } else if (part.close) {
        const slot = opened.get(part.close);
        if (slot) slot.length = bytes - slot.at;
      } else {
        const at = bytes;
        put(part.text);
        slots.push({ ...part.slot, at, length: bytes - at });
      }
    }
    from = e.to;
  }
  put(text.slice(from));
  return { text: Buffer.from(pieces.join(''), 'utf8'), slots, padTo, padByte };
}

// Document text that the forms of one turn of the event loop go through: a form's cost grows
// with the document, and a turn costs more than a form of a recorder's few kilobytes, so such a
// document has all its forms made in one turn and one of a megabyte a form a turn.
const TEXT_PER_TURN = 128 * 1024;

// The form of every channel in `channels`, in that order (each channel's place among the outputs
// of a cut its place there), from the document as parseIxml read it. Made a few at a time, a
// turn of the event loop before each few, so that an abort (a Ctrl-C) is seen between them; it
// rejects with the signal's reason. `split`: as rewriteFacts takes it.
async function channelForms(parsed, channels, split, signal) {
  const facts = rewriteFacts(parsed, split);
  const perTurn = Math.max(1, Math.floor(TEXT_PER_TURN / parsed.text.length));
  const forms = [];
  for (const [i, channel] of channels.entries()) {
    if (i % perTurn === 0) await new Promise((resolve) => setImmediate(resolve));
    if (signal && signal.aborted) throw signal.reason;
    forms.push(channelForm(facts, channel, i + 1));
  }
  return forms;
}

// A new FILE_UID in the form of `uid`: the same length, each of the last (up to) 12 letters and
// digits replaced by a random one of its kind (a digit by a digit, a capital by a capital; hex
// digits stay hex), the rest kept, so that the recorder's prefix stays. A uid with fewer than 8
// letters and digits has no form to follow: 32 hex digits instead.
function newUid(uid) {
  const positions = [];
  for (let i = 0; i < uid.length; i++) if (/[0-9A-Za-z]/.test(uid[i])) positions.push(i);
  if (positions.length < 8) return crypto().randomBytes(16).toString('hex').toUpperCase();
  const hex = /^[0-9A-Fa-f]*$/.test(uid.replace(/[^0-9A-Za-z]/g, ''));
  const chars = [...uid];
  for (const i of positions.slice(-12)) {
    const c = uid[i];
    let set = '0123456789';
    if (/[A-Z]/.test(c)) set = hex ? 'ABCDEF' : 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
    else if (/[a-z]/.test(c)) set = hex ? 'abcdef' : 'abcdefghijklmnopqrstuvwxyz';
    chars[i] = set[crypto().randomInt(set.length)];
  }
  return chars.join('');
}

// The values of each output's value slots ([file name, FILE_UID], as XML text), for outputs
// whose file names are `names`: every FILE_UID new and unlike the recording's own ids.
function outputValues(parsed, names) {
  const root = parsed.elements[0];
  const uid = childText(root, 'FILE_UID');
  const [fileSet] = childElements(root, 'FILE_SET');
  const taken = new Set([uid, fileSet && childText(fileSet, 'FAMILY_UID')]);
  return names.map((name) => {
    let made = '';
    if (uid !== undefined) {
      do made = newUid(uid); while (taken.has(made));
      taken.add(made);
    }
    return [escapeText(name), escapeText(made)];
  });
}

module.exports = { parseIxml, childElements, childText, trackNames, rootText, rewriteFacts, channelForm, channelForms, outputValues };
