'use strict';
// Output names from templates, the per-output iXML rewrite and the recording's start, on their own.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DOMParser } = require('@xmldom/xmldom');
const { safeName, parseTemplate, fillTemplate, refuseCollisions } = require('../lib/naming');
const { parseIxml, trackNames, rewriteFacts, channelForm } = require('../lib/ixml');
const { fromBext, fromTime } = require('../lib/start');
const { recordingStart, inputFacts } = require('../lib/outputs');
const { readRecording } = require('../lib/inputs');
const { writeLog } = require('./helpers/recording');
const { tempDir } = require('./helpers/split-fixtures');
const { ixmlDocument, FOUR_TRACKS, ixmlAt, rewrite } = require('./helpers/ixml');

test('text from a file becomes a name that every system takes', () => {
  const cases = [
    ['Boom', 'Boom'],
    ['Lav 1/2', 'Lav 1_2'],
    ['a\\b<c>d:e"f|g?h*i', 'a_b_c_d_e_f_g_h_i'],
    ['tab\there\u0000\u007f', 'tab_here__'],
    ['CSI\u009b2J\u0080\u009f', 'CSI_2J__'],
    ['..', ''],
    ['../../etc', '__._etc'],
    ['../../escape', '__._escape'],
    ['.hidden', '_hidden'],
    ['._Boom', '__Boom'],
    ['. Boom', '_ Boom'],
    ['.', ''],
    ['Take 2...', 'Take 2'],
    ['  Kick . ', 'Kick'],
    ['CON', 'CON_'],
    ['nul.txt', 'nul_.txt'],
    ['Com1', 'Com1_'],
    ['CONIN$', 'CONIN$_'],
    ['conout$.wav', 'conout$_.wav'],
    ['LPT9 ', 'LPT9_'],
    ['CONSOLE', 'CONSOLE'],
    ['x'.repeat(300), 'x'.repeat(200)],
    ['é'.repeat(150), 'é'.repeat(100)],         // 2 bytes each, not split
    [`${'a'.repeat(199)}😀`, 'a'.repeat(199)],  // a 4-byte character that does not fit is dropped
  ];
  for (const [text, expected] of cases) {
    assert.strictEqual(safeName(text), expected, JSON.stringify(text));
    assert.ok(Buffer.byteLength(safeName(text)) <= 200);
  }
});

test('templates fill in their fields, folders and fallbacks', () => {
  const values = { channel: 3, track: 'Lav 1/2', date: '2023-05-01', time: '12-30-00', input: 'REC_001' };
  const cases = [
    ['Channel-{channel}', {}, 'Channel-3'],
    ['t7x_{date}_{time}_ch{channel}', {}, 't7x_2023-05-01_12-30-00_ch3'],
    ['{track}', {}, 'Lav 1_2'],
    ['{track}', { track: null }, 'ch3'],
    ['{track}', { track: '...' }, 'ch3'],
    ['{channel:02}-{track}', {}, '03-Lav 1_2'],
    ['{channel:03}', { channel: 12 }, '012'],
    ['{date}/{track}', {}, '2023-05-01/Lav 1_2'],
    ['{input}/{date}/{channel}', { input: 'CON' }, 'CON_/2023-05-01/3'],
    ['{track}.', { track: 'NUL' }, 'NUL_'],  // the whole name is checked again
  ];
  for (const [template, change, expected] of cases) {
    assert.strictEqual(fillTemplate(parseTemplate(template), { ...values, ...change }), expected, template);
  }
});

test('templates that cannot name a file below the output folder are refused', () => {
  const cases = [
    ['', /expected a template/],
    ['/abs/{track}', /below the output folder/],
    ['a//b', /below the output folder/],
    ['../{track}', /below the output folder/],
    ['{date}/./x', /below the output folder/],
    ['.{track}', /begins a name with '\.'/],
    ['{date}/.x/{track}', /begins a name with '\.'/],
    ['{tracks}', /unknown field \{tracks\}/],
    ['{channel:2}', /unknown field/],
    ['a{track', /lone '\{'/],
    ['a}', /lone '\}'/],
    ['{date}:{time}', /holds ":"/],
    ['a\\b', /holds "\\\\"/],
    ['{track}\u0085', /holds "\u0085"/],
    ['.wav', /names no file before its extension/],
    ['{date}/.WAV', /names no file before its extension/],
  ];
  for (const [template, message] of cases) {
    assert.throws(() => parseTemplate(template), (err) => err instanceof RangeError && err.code === 'ERR_OUT_OF_RANGE' &&
      /^name: /.test(err.message) && message.test(err.message), template);
  }
});

test('two outputs of one name are refused, naming both channels, also when only the case differs', () => {
  assert.throws(() => refuseCollisions([{ channel: 1, name: 'Boom' }, { channel: 3, name: 'Lav' }, { channel: 4, name: 'Lav' }], '.WAV'),
    /^RangeError: name: channels 3 and 4 would both be written to Lav\.WAV/);
  assert.throws(() => refuseCollisions([{ channel: 2, name: 'd/Kick' }, { channel: 5, name: 'D/KICK' }], '.WAV'),
    /channels 2 and 5/);
  refuseCollisions([{ channel: 1, name: 'a/Lav' }, { channel: 2, name: 'b/Lav' }], '.WAV');
  // Names that a case-insensitive system folds to one, though their lower cases differ.
  for (const [a, b] of [['Bass σ', 'Bass ς'], ['µ', 'μ'], ['ſ', 's'], ['\u212a', 'k'], ['Café', 'CAFE\u0301']]) {
    assert.throws(() => refuseCollisions([{ channel: 1, name: a }, { channel: 2, name: b }], '.WAV'), /channels 1 and 2/,
      `${a} / ${b}`);
  }
});

function readBack(body) {
  const doc = new DOMParser().parseFromString(body.toString('utf8'), 'text/xml');
  const text = (name) => Array.from(doc.getElementsByTagName(name)).map((e) => e.textContent.trim());
  return { doc, text };
}

test('each output\'s iXML describes its one track and its own start; the rest is kept', () => {
  const timestamp = 0x1FFFFFF00n;  // the low half overflows into the high half below
  const body = Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS, timestamp, timeReference: 1000n }));
  assert.deepStrictEqual([...trackNames(parseIxml(body))], [[1, 'Boom'], [2, 'Lav 1/2'], [3, 'Lav'], [4, 'Lav']]);

  const cases = [
    { channel: 1, startFrame: 0, name: 'Boom', index: '1', advance: 0n },
    { channel: 3, startFrame: 8000, name: 'Lav', index: '7', advance: 8000n },  // interleave 3, recorder channel 7
    { channel: 4, startFrame: 0x100, name: 'Lav', index: '4', advance: 0x100n },
  ];
  // One document serves every channel in turn, as in a split: each is cut from it as it was read.
  const recording = rewriteFacts(parseIxml(body));
  for (const c of cases) {
    const { doc, text } = readBack(ixmlAt(channelForm(recording, c.channel), c.startFrame));
    assert.deepStrictEqual(text('NAME'), [c.name], `channel ${c.channel}`);
    assert.deepStrictEqual(text('TRACK_COUNT'), ['1']);
    assert.deepStrictEqual(text('CHANNEL_INDEX'), [c.index]);  // the track's own number, as the recording has it
    assert.deepStrictEqual(text('INTERLEAVE_INDEX'), ['1']);
    const pair = (hi, lo) => (BigInt(text(hi)[0]) << 32n) + BigInt(text(lo)[0]);
    assert.strictEqual(pair('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI', 'TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'), timestamp + c.advance);
    assert.strictEqual(pair('BWF_TIME_REFERENCE_HIGH', 'BWF_TIME_REFERENCE_LOW'), 1000n + c.advance);
    // Unknown elements, their attributes, comments and text, and the order of the top level stay.
    assert.deepStrictEqual(Array.from(doc.documentElement.childNodes).filter((n) => n.nodeType === 1).map((n) => n.nodeName),
      ['IXML_VERSION', 'PROJECT', 'VENDOR_EXTRA', 'SPEED', 'HISTORY', 'FILE_SET', 'TRACK_LIST', 'BEXT']);
    const extra = doc.getElementsByTagName('VENDOR_EXTRA')[0];
    assert.strictEqual(extra.getAttribute('mode'), 'x');
    assert.strictEqual(extra.firstChild.nodeType, 8);
    assert.strictEqual(extra.textContent, 'as written');
    assert.deepStrictEqual(text('PROJECT'), ['Feature & Co']);
    assert.deepStrictEqual(text('FUNCTION'), ['MIC']);
  }
  // A channel no track describes keeps no track.
  const { text } = readBack(rewrite(body, 8, 0));
  assert.deepStrictEqual([text('TRACK').length, text('TRACK_COUNT')[0]], [0, '0']);
});

test('the rewrite edits the text in place: what it adds is laid out as the document is, and markup does not mislead it', () => {
  const added = (sep = '', inner = '') => `<HISTORY>${sep}${inner}<ORIGINAL_FILENAME>N.WAV</ORIGINAL_FILENAME>${sep}${inner}` +
    `<CURRENT_FILENAME>N.WAV</CURRENT_FILENAME>${sep}${inner}<PARENT_FILENAME>P&amp;1.WAV</PARENT_FILENAME>${sep}</HISTORY>`;
  const fileSet = (sep = '', inner = '') => `<FILE_SET>${sep}${inner}<TOTAL_FILES>2</TOTAL_FILES>${sep}${inner}<FILE_SET_INDEX>1</FILE_SET_INDEX>${sep}</FILE_SET>`;
  const rows = [
    // [what, source, startFrame, expected]
    ['a document on one line: HISTORY and FILE_SET at the end of the root',
      '<BWFXML><NOTE>x</NOTE></BWFXML>', 0, `<BWFXML><NOTE>x</NOTE>${added()}${fileSet()}</BWFXML>`],
    ['another root: nothing added', '<OTHER><NOTE/></OTHER>', 0, '<OTHER><NOTE/></OTHER>'],
    ['an empty HISTORY and FILE_SET take the indentation one level in',
      '<BWFXML>\r\n  <HISTORY/>\r\n  <FILE_SET></FILE_SET>\r\n</BWFXML>', 0,
      `<BWFXML>\r\n  ${added('\r\n  ', '  ')}\r\n  ${fileSet('\r\n  ', '  ')}\r\n</BWFXML>`],
    ['a comment before a dropped track stays; the track goes with the space in front of it',
      '<OTHER>\n <TRACK_LIST>\n  <!-- a > b -->\n  <TRACK a=">"><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX></TRACK>' +
      '\n  <TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><![CDATA[</TRACK>]]></TRACK>\n </TRACK_LIST>\n</OTHER>', 0,
      '<OTHER>\n <TRACK_LIST>\n  <!-- a > b -->\n  <TRACK><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><![CDATA[</TRACK>]]></TRACK>\n </TRACK_LIST>\n</OTHER>'],
    ['a declaration with an internal subset is stepped over',
      '<!DOCTYPE OTHER [<!ELEMENT OTHER ANY><!-- <TRACK> -->]>\n<OTHER><TRACK_LIST><TRACK_COUNT>02</TRACK_COUNT></TRACK_LIST></OTHER>', 0,
      '<!DOCTYPE OTHER [<!ELEMENT OTHER ANY><!-- <TRACK> -->]>\n<OTHER><TRACK_LIST><TRACK_COUNT>00</TRACK_COUNT></TRACK_LIST></OTHER>'],
    ['a number with zeros in front keeps its width; one without takes the digits it needs',
      '<OTHER><S><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI> 000 </TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>' +
      '<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>9999</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S></OTHER>', 1,
      '<OTHER><S><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI> 000 </TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>' +
      '<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>10000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S></OTHER>'],
    ['a count without its higher half, or with an empty one, moves on by its lower half',
      '<OTHER><S><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>9999</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S><BEXT>' +
      '<BWF_TIME_REFERENCE_HIGH></BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW></BEXT></OTHER>', 2,
      '<OTHER><S><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>10001</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S><BEXT>' +
      '<BWF_TIME_REFERENCE_HIGH></BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>7</BWF_TIME_REFERENCE_LOW></BEXT></OTHER>'],
    ['BEXT\'s copy of the description, which names the recording\'s file and tracks, is left empty',
      '<OTHER><BEXT><BWF_DESCRIPTION>sFILENAME=P.WAV\r\nsTRK1=A\r\n</BWF_DESCRIPTION><BWF_ORIGINATOR>R</BWF_ORIGINATOR>' +
      '</BEXT></OTHER>', 0, '<OTHER><BEXT><BWF_DESCRIPTION></BWF_DESCRIPTION><BWF_ORIGINATOR>R</BWF_ORIGINATOR></BEXT></OTHER>'],
    ['a timestamp at a rate of its own moves on by the start in that rate',
      '<OTHER><S><TIMESTAMP_SAMPLE_RATE>8000</TIMESTAMP_SAMPLE_RATE><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>100' +
      '</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S><BWF_TIME_REFERENCE_LOW>100</BWF_TIME_REFERENCE_LOW></OTHER>', 48003,
      '<OTHER><S><TIMESTAMP_SAMPLE_RATE>8000</TIMESTAMP_SAMPLE_RATE><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>8101' +
      '</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></S><BWF_TIME_REFERENCE_LOW>48103</BWF_TIME_REFERENCE_LOW></OTHER>'],
    ['a sync point without HIGH that the start passes goes, and its list\'s count says so',
      '<OTHER><SYNC_POINT_LIST/><SYNC_POINT_LIST><SYNC_POINT_COUNT>1</SYNC_POINT_COUNT>\n <SYNC_POINT>' +
      '<SYNC_POINT_TYPE>relative</SYNC_POINT_TYPE><SYNC_POINT_LOW>5</SYNC_POINT_LOW></SYNC_POINT></SYNC_POINT_LIST></OTHER>', 6,
      '<OTHER><SYNC_POINT_LIST/><SYNC_POINT_LIST><SYNC_POINT_COUNT>0</SYNC_POINT_COUNT></SYNC_POINT_LIST></OTHER>'],
    ['a byte order mark stays, in a plain document',
      '\ufeff<?xml version="1.0"?>\n<OTHER><TRACK_COUNT>02</TRACK_COUNT></OTHER>', 0,
      '\ufeff<?xml version="1.0"?>\n<OTHER><TRACK_COUNT>02</TRACK_COUNT></OTHER>'],
    ['a byte order mark stays, in a document the parser reads',
      '\ufeff<?xml version="1.0"?>\n<OTHER a="1"><TRACK_LIST><TRACK_COUNT>02</TRACK_COUNT></TRACK_LIST></OTHER>', 0,
      '\ufeff<?xml version="1.0"?>\n<OTHER a="1"><TRACK_LIST><TRACK_COUNT>00</TRACK_COUNT></TRACK_LIST></OTHER>'],
  ];
  for (const [what, source, startFrame, expected] of rows) {
    const facts = rewriteFacts(parseIxml(Buffer.from(source)), { parentName: 'P&1.WAV', total: 2, sampleRate: 48000 });
    assert.strictEqual(ixmlAt(channelForm(facts, 1, 1), startFrame, ['N.WAV', '']).toString(), expected, what);
  }
});

test('a timestamp that is not two 32-bit numbers is left as it is', () => {
  const body = Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS, timestamp: 5n })
    .replace(/(<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>)0/, '$1x'));
  const { text } = readBack(rewrite(body, 1, 480));
  assert.deepStrictEqual(text('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI'), ['x']);
  assert.deepStrictEqual(text('TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO'), ['5']);
});

test('iXML that is not well-formed, or not UTF-8, is copied as it was', () => {
  const padded = Buffer.concat([Buffer.from(ixmlDocument({ tracks: FOUR_TRACKS })), Buffer.alloc(33)]);
  assert.ok(parseIxml(padded), 'NUL padding behind the document is allowed');
  const cases = [
    Buffer.from('<BWFXML><TRACK_LIST></BWFXML>'),
    Buffer.from('<BWFXML>&nope;</BWFXML>'),
    Buffer.from('not xml at all'),
    Buffer.from('<BWFXML>a\u0000b</BWFXML>'),
    // Characters XML forbids also when written as references, which the parser decodes.
    Buffer.from('<BWFXML><NAME>Boom&#x1B;[2J</NAME>\n<NOTE>after</NOTE></BWFXML>'),
    Buffer.from('<BWFXML a="&#x0;"><NOTE/></BWFXML>'),
    Buffer.from('<BWFXML>&#xD800;</BWFXML>'),
    Buffer.from('<BWFXML><!--x--><![CDATA[y]]>&#xFFFF;</BWFXML>'),
    Buffer.from([0x3c, 0x41, 0x3e, 0xff, 0xfe, 0x3c, 0x2f, 0x41, 0x3e]),
    Buffer.alloc(0),
  ];
  for (const body of cases) {
    assert.strictEqual(parseIxml(body), null, JSON.stringify(body.toString('latin1')));
    assert.strictEqual(rewrite(body, 1, 480), body);
  }
});

test('the recording\'s start from the log, from bext, from a file time', async (t) => {
  // The log as the engine reads it: a short one's missing bytes read as 0; no log, no start.
  const dir = tempDir(t, 'start');
  writeLog(path.join(dir, 'REC.LOG'), { dateCode: 0x56A163C0 });
  fs.writeFileSync(path.join(dir, 'SHORT.LOG'), Buffer.from([0xC0, 0x63]));
  const facts = async (log) => inputFacts({ files: [path.join(dir, 'none.WAV')], log }, null,
    (await readRecording([], log)).logStart);
  const startBy = async (log) => recordingStart(await facts(log));
  assert.deepStrictEqual(await startBy(path.join(dir, 'REC.LOG')), { date: '2023-05-01', time: '12-30-00', from: 'log' });
  // Month 0 is no date: the file's time stands in (bext has none here), and the log's start is kept to be said.
  const unreal = await startBy(path.join(dir, 'SHORT.LOG'));
  assert.deepStrictEqual([unreal.from, unreal.unreal], ['file', '1980-00-00 12:30:00']);
  const missing = await facts(path.join(dir, 'NONE.LOG'));
  assert.strictEqual(missing.logStart, undefined);
  const bext = (date, time, size = 602) => {
    const body = Buffer.alloc(size);
    body.write(date, 320, 'latin1');
    body.write(time, 330, 'latin1');
    return body;
  };
  const cases = [
    [bext('2023-05-01', '12:30:00'), { date: '2023-05-01', time: '12-30-00' }],
    [bext('2024:02:29', '23-59-59'), { date: '2024-02-29', time: '23-59-59' }],
    [bext('2023-02-29', '12:30:00'), null],
    [bext('2023-13-01', '12:30:00'), null],
    [bext('0000-01-01', '12:30:00'), null],
    [bext('2023-05-01', '24:00:00'), null],
    [bext('2023-05-01', ''), null],
    [bext('', ''), null],
    [bext('2023-05-01', '12:30:00', 337), null],
    [null, null],
  ];
  for (const [body, expected] of cases) {
    assert.deepStrictEqual(fromBext(body), expected, body && body.toString('latin1', 320, 338));
  }
  assert.deepStrictEqual(fromTime(new Date(2021, 11, 31, 23, 5, 9)), { date: '2021-12-31', time: '23-05-09' });
});
