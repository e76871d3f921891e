'use strict';
// Cuts at a recording's markers: the start to the first marker, each marker to the next, the
// last one to the end. Cuts are named by number, "01", "02", ...

const DEFAULT_MIN_CUT_LENGTH = 1;  // seconds; shorter cuts between markers are left out

// "01", "02", ...; wider once there are more than 99 cuts.
function cutNumber(index, count) {
  return String(index + 1).padStart(Math.max(2, String(count).length), '0');
}

// The cuts of `frames` frames at `markers` (sorted frame positions from the start); cuts shorter
// than minFrames (and empty ones: equal markers, a marker at 0) are left out, the kept ones
// numbered in order. [{ startFrame, endFrame, name }]
function markerCuts(markers, frames, minFrames) {
  const bounds = [0, ...markers.filter((p) => p > 0 && p < frames), frames];
  const ranges = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const length = bounds[i + 1] - bounds[i];
    if (length > 0 && length >= minFrames) ranges.push({ startFrame: bounds[i], endFrame: bounds[i + 1] });
  }
  return ranges.map((range, i) => ({ ...range, name: cutNumber(i, ranges.length) }));
}

module.exports = { cutNumber, markerCuts, DEFAULT_MIN_CUT_LENGTH };
