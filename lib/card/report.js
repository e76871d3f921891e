'use strict';
// The card's HTML pages: each take's overview (the scan overview of its sources, in its folder)
// and OUT/index.html with one row per take linking to it, written as the scan's report is.
const fs = require('node:fs');
const path = require('node:path');
const { scanSession, scanRecording } = require('../scan');
const { renderReport, openReport, escape, STYLE } = require('../report');
const { formatTime } = require('../format');
const { readJournal, takeJournalPath, ownJournal } = require('./journal');

const OVERVIEW_NAME = 'overview.html';
const CARD_INDEX_PAGE = 'index.html';
const SCAN_OPTIONS = ['files', 'sampleRate', 'channels', 'select', 'from', 'to', 'threads', 'signal', 'silenceDb',
  'continuity'];

// The take's overview from a scan of its sources with the split's channels and range. Returns its path.
async function writeOverview(task, split) {
  const file = path.join(task.outDir, OVERVIEW_NAME);
  const options = Object.fromEntries(SCAN_OPTIONS.filter((k) => split[k] !== undefined).map((k) => [k, split[k]]));
  const report = await openReport(file, task.files);
  try {
    const scanned = await (task.kind === 'session' ? scanSession : scanRecording)(options);
    await report.publish(renderReport(scanned, { title: task.name }), split.signal);
  } finally {
    await report.discard();
  }
  return file;
}

function row(task) {
  const journal = task.outDir ? readJournal(takeJournalPath(task)) : null;
  const mine = ownJournal(task, journal) ? journal : null;
  const state = task.refused ? 'refused' : mine ? mine.state : 'pending';
  const s = mine && mine.summary;
  const overview = task.folder && fs.existsSync(path.join(task.outDir, OVERVIEW_NAME));
  const href = overview ? `${task.folder.split('/').map(encodeURIComponent).join('/')}/${OVERVIEW_NAME}` : null;
  const name = href ? `<a href="${escape(href)}">${escape(task.name)}</a>` : escape(task.name);
  const channels = s && s.sound !== null ? `${s.sound} with sound, ${s.silent} silent` : `${task.format.channels}`;
  const reason = task.refused || (mine && mine.reason);
  // The journal's shape is checked as it is read; its text is escaped all the same.
  return `<tr class="${escape(state)}"><td>${name}</td><td>${escape(channels)}</td><td>${formatTime(task.seconds)}</td>` +
    `<td>${s ? escape(String(s.outputs)) : '–'}</td><td>${escape(state)}${reason ? `: ${escape(reason)}` : ''}</td></tr>`;
}

// OUT/index.html from every take's journal.
async function writeCardIndex(outDir, tasks) {
  const report = await openReport(path.join(outDir, CARD_INDEX_PAGE), []);
  try {
    await report.publish(`<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<meta charset="utf-8"/>
<title>Card overview</title>
<style>${STYLE}tr.failed td,tr.refused td{color:#b3261e}</style>
</head>
<body>
<h1>Card overview</h1>
<p class="summary">${tasks.length} recording${tasks.length === 1 ? '' : 's'}.</p>
<table>
<thead><tr><th>Recording</th><th>Channels</th><th>Length</th><th>Outputs</th><th>State</th></tr></thead>
<tbody>
${tasks.map(row).join('\n')}
</tbody>
</table>
</body>
</html>
`);
  } finally {
    await report.discard();
  }
}

module.exports = { writeOverview, writeCardIndex, OVERVIEW_NAME, CARD_INDEX_PAGE };
