'use strict';
// An iXML document of the kind recorders write: named tracks, a SPEED timestamp, a BEXT copy and
// elements of the vendor's own that a rewrite must keep; and the body a rewrite gives an output.
const { parseIxml, rewriteFacts, channelForm } = require('../../lib/ixml');

// tracks: [{ channel, interleave, name }]; timestamp and timeReference: sample counts (BigInt).
function ixmlDocument({ tracks, timestamp = 0n, timeReference = 0n }) {
  const half = (n) => ({ hi: String(n >> 32n), lo: String(n & 0xffffffffn) });
  const ts = half(timestamp);
  const tr = half(timeReference);
  const trackXml = tracks.map((t) => `
    <TRACK>
      <CHANNEL_INDEX>${t.channel}</CHANNEL_INDEX>
      <INTERLEAVE_INDEX>${t.interleave ?? t.channel}</INTERLEAVE_INDEX>
      <NAME>${t.name.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</NAME>
      <FUNCTION>MIC</FUNCTION>
    </TRACK>`).join('');
  return `<?xml version="1.0" encoding="UTF-8"?>
<BWFXML>
  <IXML_VERSION>2.10</IXML_VERSION>
  <PROJECT>Feature &amp; Co</PROJECT>
  <VENDOR_EXTRA mode="x"><!-- kept -->as written</VENDOR_EXTRA>
  <SPEED>
    <TIMESTAMP_SAMPLE_RATE>8000</TIMESTAMP_SAMPLE_RATE>
    <TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>${ts.hi}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>
    <TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>${ts.lo}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>
  </SPEED>
  <TRACK_LIST>
    <TRACK_COUNT>${tracks.length}</TRACK_COUNT>${trackXml}
  </TRACK_LIST>
  <BEXT>
    <BWF_DESCRIPTION>scene 4</BWF_DESCRIPTION>
    <BWF_TIME_REFERENCE_LOW>${tr.lo}</BWF_TIME_REFERENCE_LOW>
    <BWF_TIME_REFERENCE_HIGH>${tr.hi}</BWF_TIME_REFERENCE_HIGH>
  </BEXT>
</BWFXML>
`;
}

// Four tracks: one name with a slash, two names the same, one track placed out of channel order.
const FOUR_TRACKS = [
  { channel: 1, name: 'Boom' },
  { channel: 2, name: 'Lav 1/2' },
  { channel: 7, interleave: 3, name: 'Lav' },
  { channel: 4, name: 'Lav' },
];

// A poly recording's iXML as a field recorder writes it: CRLF line ends, tab indentation, empty
// elements, a ten-digit zero-padded HI, a LOW written as a signed number, sync points, its own
// FILE_UID, HISTORY and FILE_SET, and `pad` (' ' or '\0') behind the root up to padTo bytes. What
// a mono output changes are the parameters, so the document with an output's values is the body
// that output must carry, byte for byte.
const FIELD_UID = 'USSDVGR1112089007124001008206301';
const FIELD_FAMILY = 'USSDVGR1112089007124001008206300';
const FIELD_TRACKS = [{ channel: 1, name: 'MKH516 A' }, { channel: 2, name: 'Boom' }];
const FIELD_POINTS = [{ type: 'RELATIVE', low: '100' }, { type: 'ABSOLUTE', low: '5' }, { type: 'RELATIVE', low: '9000' }];
function fieldDocument({ uid = FIELD_UID, name = 'A101_1.WAV', parent = null, totalFiles = '1', setIndex = 'A', family = FIELD_FAMILY,
  tracks = FIELD_TRACKS.map((t) => ({ ...t, interleave: t.channel })), lo = '2190940753', low = '-1944591466',
  points = FIELD_POINTS, pad = ' ', padTo = 4000 } = {}) {
  const pointXml = points.map((p) => `
		<SYNC_POINT>
			<SYNC_POINT_TYPE>${p.type}</SYNC_POINT_TYPE>
			<SYNC_POINT_FUNCTION>SLATE_GENERIC</SYNC_POINT_FUNCTION>
			<SYNC_POINT_COMMENT></SYNC_POINT_COMMENT>
			<SYNC_POINT_LOW>${p.low}</SYNC_POINT_LOW>
			<SYNC_POINT_HIGH>0</SYNC_POINT_HIGH>
		</SYNC_POINT>`).join('');
  const trackXml = tracks.map((t) => `
		<TRACK>
			<CHANNEL_INDEX>${t.channel}</CHANNEL_INDEX>
			<INTERLEAVE_INDEX>${t.interleave}</INTERLEAVE_INDEX>
			<NAME>${t.name}</NAME>
		</TRACK>`).join('');
  const parentXml = parent ? `
		<PARENT_FILENAME>${parent.name}</PARENT_FILENAME>
		<PARENT_UID>${parent.uid}</PARENT_UID>` : '';
  const text = `<?xml version="1.0" encoding="UTF-8"?>
<BWFXML>
	<IXML_VERSION>1.5</IXML_VERSION>
	<PROJECT>BMH</PROJECT>
	<FILE_UID>${uid}</FILE_UID>
	<NOTE></NOTE>
	<SPEED>
		<NOTE></NOTE>
		<TIMESTAMP_SAMPLE_RATE>8000</TIMESTAMP_SAMPLE_RATE>
		<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0000000000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>
		<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>${lo}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>
	</SPEED>
	<HISTORY>
		<ORIGINAL_FILENAME>${name}</ORIGINAL_FILENAME>
		<CURRENT_FILENAME>${name}</CURRENT_FILENAME>${parentXml}
	</HISTORY>
	<FILE_SET>
		<TOTAL_FILES>${totalFiles}</TOTAL_FILES>
		<FAMILY_UID>${family}</FAMILY_UID>
		<FILE_SET_INDEX>${setIndex}</FILE_SET_INDEX>
	</FILE_SET>
	<SYNC_POINT_LIST>
		<SYNC_POINT_COUNT>${points.length}</SYNC_POINT_COUNT>${pointXml}
	</SYNC_POINT_LIST>
	<TRACK_LIST>
		<TRACK_COUNT>${tracks.length}</TRACK_COUNT>${trackXml}
	</TRACK_LIST>
	<BEXT>
		<BWF_TIME_REFERENCE_LOW>${low}</BWF_TIME_REFERENCE_LOW>
		<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH>
	</BEXT>
</BWFXML>
`.replace(/\n/g, '\r\n');
  const body = Buffer.from(text);
  return body.length < padTo ? Buffer.concat([body, Buffer.alloc(padTo - body.length, pad)]) : body;
}

// The body a channel's form gives an output that starts startFrame frames in, with `values`
// ([file name, FILE_UID]), as the engine makes it (src/recorder/header.cc fillForm).
// A count slot's move for a start f: in its own rate when it has one, to the nearest.
function countAdvance(slot, f) {
  if (!slot.countRate) return f;
  const [count, frames] = [BigInt(slot.countRate), BigInt(slot.frameRate)];
  return (f / frames) * count + ((f % frames) * count + frames / 2n) / frames;
}

function ixmlAt(form, startFrame, values = ['', '']) {
  const f = BigInt(startFrame);
  const decimal = (n, width) => String(n).padStart(width, '0');
  const halfOf = (slot, n) => {
    const moved = ((n % 2n ** 64n) + 2n ** 64n) % 2n ** 64n;
    if (slot.high) return decimal(moved >> 32n, slot.width);
    const low = moved & 0xffffffffn;
    return slot.negative && low >= 2n ** 31n ? `-${decimal(2n ** 32n - low, slot.width)}` : decimal(low, slot.width);
  };
  const leftOut = new Map();
  for (const slot of form.slots) {
    if (slot.kind === 'point' && slot.samples < f) leftOut.set(slot.list, (leftOut.get(slot.list) ?? 0n) + 1n);
  }
  const parts = [];
  let from = 0;
  for (const slot of form.slots) {
    if (slot.at < from) continue;
    parts.push(form.text.subarray(from, slot.at));
    from = slot.at;
    let text = null;
    if (slot.kind === 'point') {
      if (slot.samples < f) from = slot.at + slot.length;
      continue;
    }
    if (slot.kind === 'value') text = values[slot.index];
    else if (f === 0n) continue;
    else if (slot.kind === 'count') text = halfOf(slot, slot.samples + countAdvance(slot, f));
    else if (slot.kind === 'offset') text = halfOf(slot, slot.samples - f);
    else if (slot.kind === 'pointCount') text = decimal(slot.samples - (leftOut.get(slot.list) ?? 0n), slot.width);
    parts.push(Buffer.from(text));
    from = slot.at + slot.length;
  }
  parts.push(form.text.subarray(from));
  const body = Buffer.concat(parts);
  return body.length < form.padTo ? Buffer.concat([body, Buffer.alloc(form.padTo - body.length, form.padByte)]) : body;
}

// The iXML of the output of `channel` that starts startFrame frames in, from the recording's
// body; the body itself when it is not well-formed.
function rewrite(body, channel, startFrame, values) {
  const parsed = parseIxml(body);
  return parsed ? ixmlAt(channelForm(rewriteFacts(parsed), channel), startFrame, values) : body;
}

module.exports = { ixmlDocument, FOUR_TRACKS, ixmlAt, rewrite, fieldDocument, FIELD_UID, FIELD_FAMILY, FIELD_TRACKS };
