'use strict';
// `extract card SOURCE... -o OUT`: every take of a card split into a folder of its own, with the
// plan (--plan), a summary table, and tasks for a job engine (--plan --json, --only, --shard).
const path = require('node:path');
const { InvalidArgumentError } = require('commander');
const { formatTime, plural } = require('../format');
const { printable } = require('../terminal');
const { parseTime, parseSelect, parseWhole, addRunFlags, addProofFlags, proofOptions } = require('./parse');
const { runInterruptible } = require('./interruptible');
const { printWarnings } = require('./print');

// The card's option names as its flags, for refusals of the Promise API's checks.
const CARD_FLAGS = { sources: 'SOURCES', folder: '--folder', only: '--only', shard: '--shard', parallel: '--parallel',
  sessionRate: '--session-rate', sessionChannels: '--session-channels' };

function inCommandTerms(err) {
  if (err.code === 'EEXIST' && err.existing) return require('../outputs').outputsExistError(err.existing, '--overwrite');
  const m = /^([A-Za-z]+)(\[\d+\])?: /.exec(err.message);
  if (m && CARD_FLAGS[m[1]]) err.message = `${CARD_FLAGS[m[1]]}: ${err.message.slice(m[0].length)}`;
  // The sources as given on the line, not by their place in the Promise API's array.
  if (m && m[1] === 'sources') err.message = err.message.replace(/\bsources\[\d+\], /g, '');
  return err;
}

const reasonText = (reason) => printable(reason.replace('give overwrite: true', 'give --overwrite'));

function formatText(r) {
  const f = r.format;
  return r.kind === 'session' ? `session of ${f.channels} channels at ${f.sampleRate} Hz` :
    `${f.channels} channels of ${f.bitsPerSample}-bit ${f.format === 'float' ? 'float' : 'PCM'} at ${f.sampleRate} Hz`;
}

function whereText(r, outDir) {
  if (r.refused) return `refused: ${reasonText(r.refused)}`;
  const where = printable(path.join(outDir, ...r.folder.split('/')));
  if (!r.existing || r.existing.entries === 0 && r.existing.redo === 'not split yet') return `-> ${where} (new)`;
  const there = plural(r.existing.entries, 'file');
  return r.existing.redo === null ? `-> ${where} (${there} there, split before: skipped)` :
    `-> ${where} (${there} there; to split: ${printable(r.existing.redo)})`;
}

function listedText(listed) {
  if (listed.length === 0) return '';
  const reason = (text) => printable(text.replace('(sessionRate, sessionChannels)', '(--session-rate, --session-channels)'));
  return `Not taken (${listed.length}):\n${listed.map((l) => `  ${printable(l.path)}: ${reason(l.reason)}\n`).join('')}`;
}

// The plan as lines: every recording with its files, format, length, date, scene and take, log,
// where it goes and what is there; then what was not taken.
function planText(result) {
  let text = `${plural(result.recordings.length, 'recording')} to split into ${printable(path.resolve(result.outDir))}:\n`;
  for (const r of result.recordings) {
    const scene = [r.scene && `scene ${r.scene}`, r.take && `take ${r.take}`].filter(Boolean).join(', ');
    text += `${r.id}  ${printable(r.name)}\n` +
      `    ${plural(r.files.length, 'file')}${r.files.length > 1 ? ` (by ${r.groupedBy})` : ''}, ${formatText(r)}, ${formatTime(r.seconds)}, ` +
      `${r.date} ${r.time.replace(/-/g, ':')}${scene ? `, ${printable(scene)}` : ''}, ` +
      `${r.log ? `log ${printable(path.basename(r.log))}` : 'no log'}\n    ${whereText(r, result.outDir)}\n`;
    for (const w of r.warnings) text += `    warning: ${printable(w.message)}\n`;
  }
  return text + listedText(result.listed);
}

// The summary table: recording, channels with sound / silent, length, outputs, state.
function summaryText(result) {
  const rows = result.recordings.map((r) => {
    const s = r.summary;
    const channels = s && s.sound !== null ? `${s.channels} (${s.sound}/${s.silent})` : String(r.format.channels);
    const state = r.reason && r.state !== 'skipped' ? `${r.state}: ${reasonText(r.reason)}` : r.state;
    return [printable(r.name), channels, formatTime(r.seconds), s ? String(s.outputs) : '-', state];
  });
  const head = ['recording', 'channels (sound/silent)', 'length', 'outputs', 'state'];
  const widths = head.slice(0, 4).map((h, i) => Math.max(h.length, ...rows.map((row) => row[i].length)));
  const line = (row) => `  ${row.slice(0, 4).map((c, i) => c.padEnd(widths[i])).join('  ')}  ${row[4]}`.trimEnd();
  const count = (state) => result.recordings.filter((r) => r.state === state).length;
  const totals = ['done', 'skipped', 'failed', 'refused', 'not run'].filter(count).map((s) => `${count(s)} ${s}`);
  return `${[line(head), ...rows.map(line)].join('\n')}\n${plural(result.recordings.length, 'recording')}: ` +
    `${totals.join(', ') || 'none'}\n${listedText(result.listed)}`;
}

function cardOptionsOf(sources, flags) {
  return {
    sources, outDir: flags.outDir, folder: flags.folder, plan: flags.plan === true, only: flags.only,
    shard: flags.shard, parallel: flags.parallel, stopOnError: flags.stopOnError === true, report: flags.report === true,
    sessionRate: flags.sessionRate, sessionChannels: flags.sessionChannels,
    select: flags.select, from: flags.from, to: flags.to, threads: flags.threads, name: flags.name,
    skipSilent: flags.skipSilent, silenceDb: flags.silenceDb, overwrite: flags.overwrite === true,
    durable: flags.durable, keepIxml: flags.keepIxml, regions: flags.regions,
    cuts: flags.splitAtMarkers ? 'markers' : undefined, minCutLength: flags.minCutLength,
    continuity: flags.continuityCheck, ...proofOptions(flags),
  };
}

// The whole job's bar on a terminal: percent of the bytes of every take, the take that reported
// last and how many are done, the read rate, the time left once it can be told.
function cardBar(stream) {
  const cliProgress = require('cli-progress');  // only on a terminal: loading it takes ~15 ms
  const bar = new cliProgress.SingleBar({ stream, fps: 10, format: '{bar} {percentage}% | {done}/{takes} {take} | ' +
    '{rate} MiB/s{left}' }, cliProgress.Presets.shades_classic);
  const started = process.hrtime.bigint();
  let running = false;
  return {
    update({ bytesDone, bytesTotal, takesDone, takes, current, secondsLeft }) {
      const elapsed = Math.max(1e-3, Number(process.hrtime.bigint() - started) / 1e9);
      const name = printable(current.name);
      const payload = { done: takesDone, takes, take: name.length > 32 ? `…${name.slice(-31)}` : name,
        rate: (bytesDone / 1048576 / elapsed).toFixed(1), left: secondsLeft === null ? '' : ` | ${formatTime(secondsLeft, { fraction: false })} left` };
      if (!running) bar.start(Math.max(bytesTotal, 1), bytesDone, payload);
      else bar.update(bytesDone, payload);
      running = true;
    },
    stop() {
      if (running) bar.stop();
      running = false;
    },
  };
}

async function runCard(sources, flags, io, state) {
  const options = Object.fromEntries(Object.entries(cardOptionsOf(sources, flags)).filter(([, v]) => v !== undefined));
  const bar = io.stderr.isTTY && !flags.plan ? cardBar(io.stderr) : null;
  const { splitCard } = require('../card/run');  // loads the addon: not for --help
  const { result, code } = await runInterruptible((signal) => splitCard({ ...options, signal,
    onProgress: bar ? bar.update : undefined })
    .catch((err) => { throw inCommandTerms(err); })
    .finally(() => { if (bar) bar.stop(); }),
  undefined, io, 'interrupted; each take is split whole or left without outputs of this run (its journal says which)');
  if (!result) return code;
  if (result.recordings.some((r) => r.state === 'done')) state.done = 'the takes split are in place';
  for (const r of result.recordings) if (r.warnings && r.state === 'done') printWarnings(r.warnings, io);
  if (result.warnings) printWarnings(result.warnings, io);
  if (flags.json) io.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
  else io.stdout.write(result.plan ? planText(result) : summaryText(result));
  return result.failed > 0 ? 1 : 0;
}

function onlyIds(text) {
  const ids = text.split(',').map((s) => s.trim()).filter(Boolean);
  if (ids.length === 0) throw new InvalidArgumentError('expected task ids, comma-separated (from --plan --json)');
  return ids;
}

function addCardCommand(program, io, state) {
  const command = program.command('card')
    .description('split every recording found on a card (or folders of them), each into a folder of its own')
    .argument('<sources...>', 'cards or folders to look for recordings in (symbolic links are not followed)')
    .requiredOption('-o, --out-dir <dir>', 'folder to put the recordings\' folders in, made when missing (required)')
    .option('--folder <template>', 'each recording\'s folder below the output folder: {date}, {time}, {input}, ' +
      '{scene}, {take}, {tape}, {project}; / makes folders (default: {input}, the first file\'s name)')
    .option('--plan', 'print the recordings found and where they would go; write nothing')
    .option('--json', 'print the plan or the result as JSON (with --plan: the tasks and their ids)')
    .option('--only <ids>', 'split only the tasks of these ids (comma-separated, from --plan --json)', onlyIds)
    .option('--shard <i/n>', 'split every n-th task of the plan from the i-th (from 0), as a job engine\'s worker')
    .option('--parallel <n>', 'recordings split at once, one per device at most (default: one per device)', parseWhole)
    .option('--stop-on-error', 'stop at the first recording that fails (default: split the others, exit 1 at the end)')
    .option('--report', 'write index.html in the output folder and an overview.html in each recording\'s folder')
    .option('--session-rate <hz>', 'the sample rate of the session files found (sessions do not say it)', parseWhole)
    .option('--session-channels <n>', 'the channels of the session files found', parseWhole)
    .option('-s, --select <list>', 'channels to write, e.g. 1,3-5 (default: all)', parseSelect)
    .option('--from <time>', 'start of each cut: seconds or h:mm:ss(.fff) (default: 0)', parseTime)
    .option('--to <time>', 'end of each cut (default: the end of each recording)', parseTime)
    .option('-n, --name <template>', 'output names in each folder, as for extract recording')
    .option('--skip-silent', 'leave out the channels that are silent over the cut')
    .option('-y, --overwrite', 'replace outputs that exist already and were not written by this card\'s runs')
    .option('--no-durable', 'return once the outputs are written, before they are flushed to the disk')
    .option('--keep-ixml', 'give every output the recording\'s iXML as it is')
    .option('--regions', 'also write each marker as a region, for the recordings with a log')
    .option('--split-at-markers', 'one cut per song at the log\'s markers (recordings without a log fail)')
    .option('--min-cut-length <time>', 'with --split-at-markers, leave out cuts shorter than this (default: 1)', parseTime)
    .option('--no-continuity-check', 'split the files even where their bext or iXML says they are not one take in order');
  addProofFlags(addRunFlags(command))
    .action(async (sources, flags) => {
      state.code = await runCard(sources, flags, io, state);
    });
}

module.exports = { addCardCommand, planText, summaryText };
