'use strict';
// Cuts at a recording's markers: the start to the first marker, each marker to the next, the
// last one to the end. Cuts are named by number, "01", "02", ...

const DEFAULT_MIN_CUT_LENGTH = 1;  // seconds; shorter cuts between markers are left out

// "01", "02", ...; wider once there are more than 99 cuts.
function cutNumber(index, count) {
  return String(index + 1).padStart(Math.max(2, String(count).length), '0');
}

// The spans between the bounds at `markers` (sorted frame positions from the start) in `frames`
// frames, the empty ones of a marker at 0 or two at one place too; markers at or past the end
// bound none.
function markerSpans(markers, frames) {
  const bounds = [0, ...markers.filter((p) => p < frames), frames];
  const spans = [];
  for (let i = 0; i + 1 < bounds.length; i++) spans.push({ startFrame: bounds[i], endFrame: bounds[i + 1] });
  return spans;
}

// Shorter than minFrames, or empty whatever the minimum.
const isShort = (span, minFrames) => span.endFrame - span.startFrame < Math.max(minFrames, 1);

// The cuts of `frames` frames at `markers`; cuts shorter than minFrames (and empty ones) are left
// out, the kept ones numbered in order. [{ startFrame, endFrame, name }]
function markerCuts(markers, frames, minFrames) {
  const ranges = markerSpans(markers, frames).filter((span) => !isShort(span, minFrames));
  return ranges.map((range, i) => ({ ...range, name: cutNumber(i, ranges.length) }));
}

// The cuts markerCuts leaves out, empty or shorter than minFrames, in order. [{ startFrame, endFrame }]
function shortCuts(markers, frames, minFrames) {
  return markerSpans(markers, frames).filter((span) => isShort(span, minFrames));
}

// The markers that start no cut: at or past the end of `frames` frames.
function markersPastEnd(markers, frames) {
  return markers.filter((p) => p >= frames);
}

module.exports = { cutNumber, markerCuts, shortCuts, markersPastEnd, DEFAULT_MIN_CUT_LENGTH };
