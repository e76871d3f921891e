'use strict';
// The recording's iXML document, read with a DOM: the track names for the output names, and each
// mono output's own copy (its one track, its own start).
// Loaded on first use: requiring the XML library costs tens of milliseconds, which a split of a
// session or of a recording without iXML should not pay.
let xmldom;
const xml = () => (xmldom ??= require('@xmldom/xmldom'));

const UINT32 = 2n ** 32n;
// Characters that XML 1.0 does not allow in a document, lone surrogates among them (only a
// character reference makes one).
const NOT_XML_CHAR = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const ELEMENT = 1;
const TEXT = 3;
const PROCESSING_INSTRUCTION = 7;
const COMMENT = 8;
// The 64-bit sample counts held as two decimal 32-bit halves that move on with an output's start.
const SAMPLE_COUNTS = [['BWF_TIME_REFERENCE_HIGH', 'BWF_TIME_REFERENCE_LOW'],
  ['TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO']];
// Stands in the serialized text for the count half numbered by the digit after it; the document
// holds no NUL (parseIxml refuses one), so nothing else reads as one.
const SLOT = '\u0000';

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

// The document in a chunk body (UTF-8; recorders pad the body with NUL bytes), or null when it is
// not well-formed XML.
function parseIxml(body) {
  let end = body.length;
  while (end > 0 && body[end - 1] === 0) end--;
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(body.subarray(0, end));
  } catch {
    return null;
  }
  if (NOT_XML_CHAR.test(text)) return null;  // the parser lets these through
  let failed = false;
  let doc;
  try {
    doc = new (xml().DOMParser)({
      onError: (level) => {
        if (level !== 'warning') failed = true;
      },
    }).parseFromString(text, 'text/xml');
  } catch {
    return null;
  }
  return failed || !doc.documentElement || !holdsOnlyXmlChars(doc) ? null : doc;
}

function childElements(element, name) {
  const found = [];
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === ELEMENT && node.nodeName === name) found.push(node);
  }
  return found;
}

function childText(element, name) {
  const [child] = childElements(element, name);
  return child ? child.textContent.trim() : undefined;
}

function index(text) {
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : undefined;
}

// The channel a TRACK describes: its place in the interleaved data, else its channel number.
function trackChannel(track) {
  return index(childText(track, 'INTERLEAVE_INDEX')) ?? index(childText(track, 'CHANNEL_INDEX'));
}

// The document's elements of each of the names, in document order, found in one walk.
function elementsNamed(doc, names) {
  const found = new Map(names.map((name) => [name, []]));
  walk(doc, (node) => {
    if (node.nodeType === ELEMENT) found.get(node.nodeName)?.push(node);
  });
  return found;
}

function trackLists(doc) {
  return elementsNamed(doc, ['TRACK_LIST']).get('TRACK_LIST');
}

// Track names by channel (1-based); a channel named twice keeps its first name.
function trackNames(doc) {
  const names = new Map();
  for (const list of trackLists(doc)) {
    for (const track of childElements(list, 'TRACK')) {
      const channel = trackChannel(track);
      const name = childText(track, 'NAME');
      if (channel !== undefined && name && !names.has(channel)) names.set(channel, name);
    }
  }
  return names;
}

// A channel's rewrite is a view of the document, which stays as it was read: `hidden` nodes are
// left out, and the content of each `filled` element is its text. A DOM edit instead would cost
// a walk of the siblings per removal (the DOM keeps its child lists indexed), and a TRACK_LIST
// of many tracks would take quadratic time.

// What the view makes of a node: null when it is left out, a string that stands for it (the
// text of a filled element, given for its first child), a childless copy of an element whose
// children are all left out (written <E/>, as the DOM would once they were gone), else the node.
function show(view, node) {
  const parent = node.parentNode;
  const fill = parent ? view.filled.get(parent) : undefined;
  if (fill !== undefined) return node === parent.firstChild ? fill : null;
  if (view.hidden.has(node)) return null;
  return view.emptied.get(node) ?? node;
}

// An element's textContent as the view shows it.
function shownText(view, element) {
  let text = '';
  walk(element, (node) => {
    const shown = show(view, node);
    if (typeof shown === 'string') text += shown;
    if (shown === null || typeof shown === 'string') return false;
    if (node.nodeType !== ELEMENT && node.nodeType !== COMMENT && node.nodeType !== PROCESSING_INSTRUCTION) {
      text += node.nodeValue ?? '';
    }
    return true;
  });
  return text;
}

// Whether the node is in the view's document (memo: what is known of the nodes met so far).
function inView(view, node, memo) {
  const path = [];
  let shown = true;
  for (let n = node; n.parentNode; n = n.parentNode) {
    const known = memo.get(n);
    if (known !== undefined) {
      shown = known;
      break;
    }
    path.push(n);
    if (view.filled.has(n.parentNode) || view.hidden.has(n)) {
      shown = false;
      break;
    }
  }
  for (const n of path) memo.set(n, shown);
  return shown;
}

// The serializer writes an element without children as <E/> and writes the document's children,
// not its filter's: an element whose content is filled gets an empty text node to stand for it.
function fill(view, element, text) {
  if (!element.firstChild) element.appendChild(element.ownerDocument.createTextNode(''));
  view.filled.set(element, text);
}

// What every channel's rewrite reads of the document, once: each TRACK_LIST's children with the
// channel of each of its tracks, and the elements that may hold the sample counts.
function rewriteFacts(doc) {
  const named = elementsNamed(doc, ['TRACK_LIST', ...SAMPLE_COUNTS.flat()]);
  const lists = named.get('TRACK_LIST').map((list) => {
    const children = [];
    for (let node = list.firstChild; node; node = node.nextSibling) children.push(node);
    const tracks = new Map(childElements(list, 'TRACK').map((track) => [track, trackChannel(track)]));
    return { element: list, children, tracks, counts: childElements(list, 'TRACK_COUNT'), childless: null };
  });
  const sampleCounts = SAMPLE_COUNTS.map(([high, low]) => ({ highs: named.get(high), lows: named.get(low) }));
  return { doc, lists, sampleCounts };
}

// The view of one channel: TRACK_LIST keeps only the channel's first track there (with the
// indentation in front of each track it drops), as track 1 of 1.
function trackView(facts, channel) {
  const view = { hidden: new Set(), filled: new Map(), emptied: new Map() };
  for (const list of facts.lists) {
    const kept = [];
    let track = null;
    for (const node of list.children) {
      const isTrack = list.tracks.has(node);
      if (isTrack && track === null && list.tracks.get(node) === channel) track = node;
      if (!isTrack || node === track) {
        kept.push(node);
        continue;
      }
      view.hidden.add(node);
      const before = kept[kept.length - 1];
      if (before && before.nodeType === TEXT && before.data.trim() === '') view.hidden.add(kept.pop());
    }
    if (kept.length === 0 && list.children.length > 0) {
      view.emptied.set(list.element, list.childless ??= list.element.cloneNode(false));
    }
    for (const count of list.counts) fill(view, count, track ? '1' : '0');
    if (track) {
      for (const element of [...childElements(track, 'CHANNEL_INDEX'), ...childElements(track, 'INTERLEAVE_INDEX')]) {
        fill(view, element, '1');
      }
    }
  }
  return view;
}

// The sample counts the view shows, each its first HIGH and LOW elements in the view when they
// are siblings holding two 32-bit numbers: [{ high, low, highText, lowText, samples }]. Every
// count is found before any is filled, and one in a part the view drops is no count.
function shownSampleCounts(facts, view) {
  const memo = new Map();
  const found = [];
  for (const { highs, lows } of facts.sampleCounts) {
    const high = highs.find((e) => inView(view, e, memo));
    const low = lows.find((e) => inView(view, e, memo));
    if (!high || !low || high.parentNode !== low.parentNode) continue;
    const [highText, lowText] = [shownText(view, high), shownText(view, low)];
    const [hi, lo] = [highText, lowText].map((t) => (/^\d+$/.test(t.trim()) ? BigInt(t.trim()) : -1n));
    if (hi < 0n || hi >= UINT32 || lo < 0n || lo >= UINT32) continue;
    found.push({ high, low, highText, lowText, samples: hi * UINT32 + lo });
  }
  return found;
}

// One channel's iXML for its outputs of every cut: { text, counts }. `text` (a Buffer) is the
// body of an output that starts at the recording's first frame; each of `counts`, { at, length,
// samples, high } in the order of the text, is the byte range of a decimal half (the higher 32
// bits or the lower) of a 64-bit sample count, which an output that starts `f` frames in holds
// as samples + f (modulo 2^64) instead, with no other change. TRACK_LIST keeps only the
// channel's track, as track 1 of 1; everything else stays as it was. `facts`: rewriteFacts of the
// document, whose elements the view fills gain an empty text node on the way.
function channelForm(facts, channel) {
  const view = trackView(facts, channel);
  const halves = [];
  for (const count of shownSampleCounts(facts, view)) {
    for (const [element, text, high] of [[count.high, count.highText, true], [count.low, count.lowText, false]]) {
      fill(view, element, SLOT + halves.length);
      halves.push({ text, samples: count.samples, high });
    }
  }
  const serialized = new (xml().XMLSerializer)().serializeToString(facts.doc, (node) => show(view, node));
  const [first, ...rest] = serialized.split(SLOT);
  // At the first frame each half is its element's text as it was (digits, perhaps spaced).
  const parts = [Buffer.from(first, 'utf8')];
  let at = parts[0].length;
  const counts = [];
  for (const piece of rest) {
    const half = halves[Number(piece[0])];
    const asIs = Buffer.from(half.text, 'utf8');
    const after = Buffer.from(piece.slice(1), 'utf8');
    counts.push({ at, length: asIs.length, samples: half.samples, high: half.high });
    parts.push(asIs, after);
    at += asIs.length + after.length;
  }
  return { text: Buffer.concat(parts, at), counts };
}

// The form of every channel in `channels`, in that order, from the document as parseIxml read it.
// One channel per turn of the event loop, so that an abort (a Ctrl-C) is seen between channels;
// it rejects with the signal's reason.
async function channelForms(doc, channels, signal) {
  const facts = rewriteFacts(doc);
  const forms = [];
  for (const channel of channels) {
    await new Promise((resolve) => setImmediate(resolve));
    if (signal && signal.aborted) throw signal.reason;
    forms.push(channelForm(facts, channel));
  }
  return forms;
}

module.exports = { parseIxml, trackNames, rewriteFacts, channelForm, channelForms };
