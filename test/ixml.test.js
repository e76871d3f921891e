'use strict';
// The iXML rewrite of a large document, its turns of the event loop, and the per-channel forms as
// the native side takes them.
const test = require('node:test');
const assert = require('node:assert');
const addon = require('../lib/addon');
const { nativeRecord } = require('./helpers/native-record');
const { parseIxml, channelForms } = require('../lib/ixml');
const { ixmlAt } = require('./helpers/ixml');

// A TRACK_LIST of 80,000 elements: tracks of channels 1 to 4 in turn, each behind nine empty
// elements of the vendor's.
const TRACKS = 8000;
const SPARES = '\n    <SPARE/>'.repeat(9);
function bigDocument(count, item) {
  let list = '';
  for (let i = 0; i < TRACKS; i++) list += item(i);
  return `<BWFXML>\n  <TRACK_LIST>\n    <TRACK_COUNT>${count}</TRACK_COUNT>${list}\n  </TRACK_LIST>\n  <BEXT>` +
    '<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>7</BWF_TIME_REFERENCE_LOW></BEXT>\n</BWFXML>';
}
const track = (index, name) => `\n    <TRACK><INTERLEAVE_INDEX>${index}</INTERLEAVE_INDEX><NAME>${name}</NAME></TRACK>`;

test('a TRACK_LIST of 80,000 elements keeps each channel\'s first track and every other element', async () => {
  const doc = parseIxml(Buffer.from(bigDocument(TRACKS, (i) => `${SPARES}${track((i % 4) + 1, `t${i}`)}`)));
  const channels = [1, 4, 5];  // channel 5: no track
  const forms = await channelForms(doc, channels, { parentName: 'REC.WAV', total: 3 });
  channels.forEach((channel, c) => {
    // Each track dropped goes with the indentation in front of it; HISTORY and FILE_SET, which the
    // document lacks, go in front of TRACK_LIST, laid out as its other elements.
    const kept = channel <= 4 ? 1 : 0;
    const added = '<HISTORY>\n    <ORIGINAL_FILENAME>o.WAV</ORIGINAL_FILENAME>\n    <CURRENT_FILENAME>o.WAV</CURRENT_FILENAME>' +
      `\n    <PARENT_FILENAME>REC.WAV</PARENT_FILENAME>\n  </HISTORY>\n  <FILE_SET>\n    <TOTAL_FILES>3</TOTAL_FILES>` +
      `\n    <FILE_SET_INDEX>${c + 1}</FILE_SET_INDEX>\n  </FILE_SET>\n  `;
    const expected = bigDocument(kept, (i) => `${SPARES}${kept && i === channel - 1 ? track(1, `t${i}`) : ''}`)
      .replace('>7<', '>487<').replace('<TRACK_LIST>', `${added}<TRACK_LIST>`);
    assert.strictEqual(ixmlAt(forms[c], 480, ['o.WAV', '']).toString('utf8'), expected, `channel ${channel}`);
  });
});

test('an abort during the rewrite of a large document is seen before the next channel', async () => {
  const doc = parseIxml(Buffer.from(bigDocument(TRACKS, (i) => `${SPARES}${track((i % 4) + 1, `t${i}`)}`)));
  const ac = new AbortController();
  const made = channelForms(doc, [1, 2, 3, 4], { parentName: 'R.WAV', total: 4 }, ac.signal);
  setImmediate(() => ac.abort());  // after the first channel's turn
  await assert.rejects(made, (err) => err === ac.signal.reason);
});

// An output already there: a plan that went on past the abort would refuse it (EEXIST) instead.
test('an abort given while the recording is described or its iXML parsed rejects before the plan goes on', async (t) => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { splitRecording } = require('..');
  const { writeRecording } = require('./helpers/recording');
  const { ixmlDocument } = require('./helpers/ixml');
  const { tempDir } = require('./helpers/split-fixtures');
  const { DOMParser } = require('@xmldom/xmldom');
  const dir = tempDir(t, 'ixml-abort');
  const file = path.join(dir, 'REC.WAV');
  writeRecording([file], { channels: 2, bitsPerSample: 16, sampleRate: 8000, framesPerFile: 10, sample: () => 0,
    ixml: Buffer.from(ixmlDocument({ tracks: [{ channel: 1, name: 'Boom' }] })) });
  fs.writeFileSync(path.join(dir, 'C1.WAV'), 'earlier');
  const rows = [
    // [what, the call during which the abort is given]
    ['described', [addon, '_describeRecording']],
    ['parsed', [DOMParser.prototype, 'parseFromString']],
  ];
  for (const [what, [object, method]] of rows) {
    const ac = new AbortController();
    const parse = DOMParser.prototype.parseFromString;
    const parsed = t.mock.method(DOMParser.prototype, 'parseFromString', parse);
    const given = object[method];
    const call = t.mock.method(object, method, function abortingCall(...args) {
      ac.abort(new Error(`aborted while ${what}`));
      return given.apply(this, args);
    });
    await assert.rejects(splitRecording({ files: [file], outDir: dir, select: [1], name: 'C{channel}.WAV', signal: ac.signal }),
      (err) => err === ac.signal.reason, what);
    assert.strictEqual(parsed.mock.callCount(), what === 'parsed' ? 1 : 0, what);
    call.mock.restore();
    parsed.mock.restore();
  }
});

test('the native side refuses forms whose slots do not lie in their text, before any file is looked at', () => {
  const text = Buffer.from('<L>5</L><H>0</H>');
  const count = (at, extra = {}) => ({ kind: 'count', at, length: 1, samples: 5n, high: false, width: 1, negative: false, ...extra });
  const form = (slots, extra = {}) => [{ text, slots, padTo: 0, padByte: 0, ...extra }];
  const value = { kind: 'value', at: 0, length: 0, index: 0 };
  const rows = [
    // [ixmlForms, the output's ixml, its ixmlValues, error]
    [form([count(20)]), 0, undefined, /^RangeError: ixmlForms\[0\]\.slots\[0\]: expected a range of the text/],
    [form([count(3), count(3)]), 0, undefined, /^RangeError: ixmlForms\[0\]\.slots\[1\]: expected a range of the text after the slot before it/],
    [form([count(3, { samples: 5 })]), 0, undefined, /^TypeError: ixmlForms\[0\]\.slots\[0\]\.samples: expected a BigInt/],
    [form([count(3, { samples: -1n })]), 0, undefined, /^TypeError: ixmlForms\[0\]\.slots\[0\]\.samples: expected a BigInt/],
    [form([count(3, { kind: 'other' })]), 0, undefined, /^RangeError: ixmlForms\[0\]\.slots\[0\]\.kind: expected count, offset/],
    [form([count(3, { width: 21 })]), 0, undefined, /^RangeError: ixmlForms\[0\]\.slots\[0\]\.width: expected a whole number from 0 to 20/],
    [form([{ ...value, length: 1 }]), 0, [''], /^RangeError: ixmlForms\[0\]\.slots\[0\]\.length: a value slot covers no text/],
    [form([{ kind: 'point', at: 0, length: 8, samples: 1n, list: 3 }]), 0, undefined, /^RangeError: ixmlForms\[0\]\.slots: a list number past the slots/],
    [form([], { padTo: 2 ** 32 }), 0, undefined, /^RangeError: ixmlForms\[0\]\.padTo: expected a whole number from 0 to 4294967295/],
    [form([value]), 0, undefined, /^TypeError: outputs\[0\]\.ixmlValues: expected an array/],
    [form([value]), 0, [], /^RangeError: outputs\[0\]\.ixmlValues: expected 1 strings for its form/],
    [form([value]), 0, [1], /^TypeError: outputs\[0\]\.ixmlValues\[0\]: expected a string/],
    [[{ text: 'text', slots: [] }], 0, undefined, /^TypeError: ixmlForms\[0\]\.text: expected a Buffer/],
    [form([]), 1, undefined, /^RangeError: outputs\[0\]\.ixml: expected a whole number from 0 to 0/],
    [undefined, 0, undefined, /^RangeError: outputs\[0\]\.ixml: there is no ixmlForms list to name a form of/],
  ];
  for (const [ixmlForms, ixml, ixmlValues, error] of rows) {
    const base = nativeRecord({ channels: 1, select: [1] });
    const native = { ...base, ixmlForms, outputs: [{ channel: 1, path: `${base.files[0]}.out`, ixml, ixmlValues }] };
    assert.throws(() => addon._splitRecording(native), error);
  }
});

// A document without comments, references, attributes or instructions is read without the XML
// library; the library reads the same document behind a comment, and both must agree on what is
// well-formed and on each element's text (line endings folded as the library folds them).
test('a plain document reads as the XML library reads it', () => {
  const documents = [
    '<BWFXML>\r\n  <SCENE>a\rb</SCENE>\r<TAKE>\r</TAKE><NOTE>x\u2028y\u0085z\r\u0085</NOTE>\n</BWFXML>\n',
    '<BWFXML><A\r\n/><B >1</B ><C>2<D>3</D>\r</C>\r<E/>\n</BWFXML>   ',  // a CR, a tag, an LF
    '<BWFXML><A></B></BWFXML>',       // tags that do not nest
    '<BWFXML/><BWFXML/>',             // two roots
    '<BWFXML/>text',                  // text outside the root
    '<BWFXML>a > b</BWFXML>',         // a '>' in text: left to the library
  ];
  const read = (text) => {
    const parsed = parseIxml(Buffer.from(text));
    return parsed && parsed.elements.map((e) => [e.name, e.children.length, e.node.textContent]);
  };
  for (const text of documents) assert.deepStrictEqual(read(text), read(`<!---->${text}`), JSON.stringify(text));
  assert.strictEqual(parseIxml(Buffer.from(documents[0])).doc, null, 'the plain document went to the library');
});
