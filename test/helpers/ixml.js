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

// The body a channel's form gives an output that starts startFrame frames in, as the engine
// makes it: each count half moved on, the rest of the text as it is.
function ixmlAt(form, startFrame) {
  if (startFrame === 0) return form.text;
  const parts = [];
  let from = 0;
  for (const { at, length, samples, high } of form.counts) {
    const moved = (samples + BigInt(startFrame)) % 2n ** 64n;
    parts.push(form.text.subarray(from, at), Buffer.from(String(high ? moved >> 32n : moved & 0xffffffffn)));
    from = at + length;
  }
  parts.push(form.text.subarray(from));
  return Buffer.concat(parts);
}

// The iXML of the output of `channel` that starts startFrame frames in, from the recording's
// body; the body itself when it is not well-formed.
function rewrite(body, channel, startFrame) {
  const doc = parseIxml(body);
  return doc ? ixmlAt(channelForm(rewriteFacts(doc), channel), startFrame) : body;
}

module.exports = { ixmlDocument, FOUR_TRACKS, ixmlAt, rewrite };
