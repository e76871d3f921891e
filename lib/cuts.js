'use strict';
// Cuts at a recording's markers: the start to the first marker, each marker to the next, the
// last one to the end. Cuts are named by number, "01", "02", ...

const DEFAULT_MIN_CUT_LENGTH = 1;  // seconds; shorter cuts between markers are left out

// "01", "02", ...; wider once there are more than 99 cuts.
function cutNumber(index, count) {
  return String(index + 1).padStart(Math.max(2, String(count).length), '0');
}

// The spans between the bounds at `markers` (sorted frame positions from the start) in `frames`
// frames, empty ones (equal markers, a marker at 0) left out.
function markerSpans(markers, frames) {
  const bounds = [0, ...markers.filter((p) => p > 0 && p < frames), frames];
  const spans = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    if (bounds[i + 1] > bounds[i]) spans.push({ startFrame: bounds[i], endFrame: bounds[i + 1] });
  }
  return spans;
}

const isShort = (span, minFrames) => span.endFrame - span.startFrame < minFrames;

// The cuts of `frames` frames at `markers`; cuts shorter than minFrames (and empty ones) are left
// out, the kept ones numbered in order. [{ startFrame, endFrame, name }]
function markerCuts(markers, frames, minFrames) {
  const ranges = markerSpans(markers, frames).filter((span) => !isShort(span, minFrames));
  return ranges.map((range, i) => ({ ...range, name: cutNumber(i, ranges.length) }));
}

// The cuts markerCuts leaves out for being shorter than minFrames. [{ startFrame, endFrame }]
function shortCuts(markers, frames, minFrames) {
  return markerSpans(markers, frames).filter((span) => isShort(span, minFrames));
}

module.exports = { cutNumber, markerCuts, shortCuts, DEFAULT_MIN_CUT_LENGTH };
