'use strict';
// The recording's iXML document, read and rewritten with a DOM: the track names for the output
// names, and each mono output's own copy (its one track, its own start).
// Loaded on first use: requiring the XML library costs tens of milliseconds, which a split of a
// session or of a recording without iXML should not pay.
let xmldom;
const xml = () => (xmldom ??= require('@xmldom/xmldom'));

const UINT32 = 2n ** 32n;
const UINT64 = 2n ** 64n;
// Characters that XML 1.0 does not allow in a document.
const NOT_XML_CHAR = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/;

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
  return failed || !doc.documentElement ? null : doc;
}

function childElements(element, name) {
  const found = [];
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === node.ELEMENT_NODE && node.nodeName === name) found.push(node);
  }
  return found;
}

function childText(element, name) {
  const [child] = childElements(element, name);
  return child ? child.textContent.trim() : undefined;
}

// Sets the text of the element's children of that name; returns what puts their content back.
function setChildText(element, name, text) {
  const undo = childElements(element, name).map((child) => {
    const held = keepChildren(child);
    child.textContent = text;
    return held;
  });
  return () => undo.forEach((putBack) => putBack());
}

// What puts the element's children back as they are now, after any removal or replacement.
function keepChildren(element) {
  const held = Array.from(element.childNodes);
  return () => {
    while (element.firstChild) element.removeChild(element.firstChild);
    for (const node of held) element.appendChild(node);
  };
}

function index(text) {
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : undefined;
}

// The channel a TRACK describes: its place in the interleaved data, else its channel number.
function trackChannel(track) {
  return index(childText(track, 'INTERLEAVE_INDEX')) ?? index(childText(track, 'CHANNEL_INDEX'));
}

function trackLists(doc) {
  return Array.from(doc.getElementsByTagName('TRACK_LIST'));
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

// Removes an element with the indentation in front of it.
function removeElement(element) {
  const before = element.previousSibling;
  if (before && before.nodeType === before.TEXT_NODE && before.data.trim() === '') before.parentNode.removeChild(before);
  element.parentNode.removeChild(element);
}

// A 64-bit sample count held as two decimal 32-bit halves: a function that sets it to the count
// as it was moved on by `frames` (0: left as it was), or null when the pair does not hold two
// such numbers (it is then left as it is). What puts the pair back as it was goes onto `undo`.
function samplePair(doc, highName, lowName, undo) {
  const [high] = Array.from(doc.getElementsByTagName(highName));
  const [low] = Array.from(doc.getElementsByTagName(lowName));
  if (!high || !low || high.parentNode !== low.parentNode) return null;
  const [hi, lo] = [high, low].map((e) => (/^\d+$/.test(e.textContent.trim()) ? BigInt(e.textContent.trim()) : -1n));
  if (hi < 0n || hi >= UINT32 || lo < 0n || lo >= UINT32) return null;
  const [highText, lowText] = [high.textContent, low.textContent];
  undo.push(keepChildren(high), keepChildren(low));
  return (frames) => {
    if (frames === 0) {
      [high.textContent, low.textContent] = [highText, lowText];
      return;
    }
    const moved = (hi * UINT32 + lo + BigInt(frames)) % UINT64;
    high.textContent = String(moved / UINT32);
    low.textContent = String(moved % UINT32);
  };
}

// The iXML of the mono output of `channel` (1-based) when the cut starts `startFrame` frames in:
// TRACK_LIST keeps only that channel's track, as track 1 of 1; the BEXT copy's time reference
// and the SPEED timestamp move on with the cut. Everything else stays as it was.
function ixmlForOutput(body, channel, startFrame) {
  const doc = parseIxml(body);
  return doc ? ixmlForCuts(doc, channel, [startFrame])[0] : body;
}

// The same for one channel's outputs of cuts that start at each of startFrames, from the
// recording's document as parseIxml read it. Reading is the costly part, so a split reads the
// document once: it is cut down to the channel's track, written out for each cut, and then put
// back as it was for the next channel.
function ixmlForCuts(doc, channel, startFrames) {
  const undo = [];
  try {
    for (const list of trackLists(doc)) {
      undo.push(keepChildren(list));
      let kept = 0;
      for (const track of childElements(list, 'TRACK')) {
        if (kept === 0 && trackChannel(track) === channel) {
          kept = 1;
          undo.push(setChildText(track, 'CHANNEL_INDEX', '1'), setChildText(track, 'INTERLEAVE_INDEX', '1'));
        } else {
          removeElement(track);
        }
      }
      undo.push(setChildText(list, 'TRACK_COUNT', String(kept)));
    }
    const pairs = [samplePair(doc, 'BWF_TIME_REFERENCE_HIGH', 'BWF_TIME_REFERENCE_LOW', undo),
      samplePair(doc, 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO', undo)].filter(Boolean);
    const serializer = new (xml().XMLSerializer)();
    return startFrames.map((startFrame) => {
      for (const setTo of pairs) setTo(startFrame);
      return Buffer.from(serializer.serializeToString(doc), 'utf8');
    });
  } finally {
    for (const putBack of undo.reverse()) putBack();
  }
}

module.exports = { parseIxml, trackNames, ixmlForOutput, ixmlForCuts };
