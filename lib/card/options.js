'use strict';
// splitCard's options checked in their own terms, before any file is looked at. The options of a
// single split pass through to each take's split and are checked by its own rules here, so that
// a mistake is refused once, not once a take.
const { typeError, rangeError, describe } = require('../errors');
const { splitOptions, checkRunHooks, path, integer, sessionRate: checkSessionRate, refuseUnknownNames, OPTION_NAMES } =
  require('../validate');
const { parseTemplate } = require('../naming');
const { levelOptions } = require('../levels');
const limits = require('../limits');
const { resolve } = require('node:path');

// What the card sets for each take itself; every other option of a split passes through.
const SET_BY_CARD = ['files', 'outDir', 'sampleRate', 'channels', 'log', 'onProgress', 'signal'];
const CARD_OPTIONS = ['sources', 'outDir', 'folder', 'plan', 'only', 'shard', 'parallel', 'stopOnError', 'report',
  'sessionRate', 'sessionChannels', 'onProgress', 'signal'];
const passedThrough = () => OPTION_NAMES.split.filter((name) => !SET_BY_CARD.includes(name));

const DEFAULT_FOLDER = '{input}';
// The fields a folder of one take can be named by: those of the take, not of one output.
const FOLDER_FIELDS = new Set(['date', 'time', 'input', 'scene', 'take', 'tape', 'project']);

function flag(value, name) {
  if (value !== undefined && typeof value !== 'boolean') {
    throw typeError(`${name}: expected true or false, got ${describe(value)}`);
  }
  return value === true;
}

// An optional integer option: undefined when not given.
const whole = (value, name, min, max) => (value === undefined ? undefined : integer(value, name, min, max));

// The folder template through the output names' parser, its refusals naming `folder`.
function folderTemplate(template) {
  let folders;
  try {
    folders = parseTemplate(template);
  } catch (err) {
    // In a folder's terms: no file, no extension, no output's fields.
    err.message = err.message.replace(/^name:/, 'folder:').replace(/\{channel\}, \{channel:02\}, \{track\}, /, '')
      .replace(/, \{cut\}/, '').replace("such as '{track}' or '{date}/{channel:02}'", "such as '{input}' or '{date}/{scene}_{take}'")
      .replace(/ names no file before its extension$/, " must name folders below the output folder (no empty, '.' or '..' part)");
    throw err;
  }
  const field = folders.flat().find((p) => p.field && !FOLDER_FIELDS.has(p.field));
  if (field) {
    throw rangeError(`folder: {${field.field}} names one output, not a take's folder (fields: ` +
      `${[...FOLDER_FIELDS].map((f) => `{${f}}`).join(', ')})`);
  }
  return folders;
}

// "2/5" -> { index: 2, count: 5 }: the tasks at places 2, 7, 12, ... (from 0) of the plan.
function shardOption(value) {
  if (value === undefined) return undefined;
  const m = typeof value === 'string' ? /^(\d+)\/(\d+)$/.exec(value) : null;
  if (!m) throw typeError(`shard: expected 'i/n' such as '0/4', got ${describe(value)}`);
  const [index, count] = [Number(m[1]), Number(m[2])];
  if (count < 1 || index >= count) throw rangeError(`shard: expected i from 0 to n - 1 and n from 1, got '${value}'`);
  return { index, count };
}

function onlyOption(value) {
  if (value === undefined) return undefined;
  const ids = Array.isArray(value) ? value : [value];
  if (ids.length === 0 || ids.some((id) => typeof id !== 'string' || id === '')) {
    throw typeError(`only: expected a task id or an array of them, got ${describe(value)}`);
  }
  return ids;
}

/**
 * Returns { sources, outDir, folder, folderTemplate, plan, only, shard, parallel, stopOnError,
 * report, session: { sampleRate, channels } | null, split, onProgress, signal } where split holds
 * the options passed to every take's split.
 */
function cardOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw typeError(`options: expected an object, got ${describe(options)}`);
  }
  refuseUnknownNames(options, 'card', [...CARD_OPTIONS, ...passedThrough()]);
  const { sources, outDir, folder = DEFAULT_FOLDER, onProgress, signal } = options;
  if (!Array.isArray(sources)) throw typeError(`sources: expected an array of folders, got ${describe(sources)}`);
  if (sources.length === 0) throw rangeError('sources: expected at least one folder');
  sources.forEach((s, i) => path(s, `sources[${i}]`));
  path(outDir, 'outDir');
  if (typeof folder !== 'string') throw typeError(`folder: expected a template string, got ${describe(folder)}`);
  const sessionRate = options.sessionRate === undefined ? undefined : checkSessionRate(options.sessionRate, 'sessionRate');
  const sessionChannels = whole(options.sessionChannels, 'sessionChannels', 1, limits.channels);
  if ((sessionRate === undefined) !== (sessionChannels === undefined)) {
    throw typeError(`${sessionRate === undefined ? 'sessionRate' : 'sessionChannels'}: a session's rate and channels ` +
      'are given together');
  }
  checkRunHooks(onProgress);  // the signal goes through the split's own checks below
  const split = Object.fromEntries(passedThrough().filter((name) => options[name] !== undefined)
    .map((name) => [name, options[name]]));
  // The split's own checks, on stand-in paths: nothing is looked at.
  splitOptions({ ...split, files: ['take'], outDir: 'out', log: 'take.log', signal }, 'recording');
  levelOptions(split);
  return {
    // Absolute from here on, so that the result and every message name the same folder.
    sources: sources.slice(), outDir: resolve(outDir), folder, folderTemplate: folderTemplate(folder),
    plan: flag(options.plan, 'plan'), only: onlyOption(options.only), shard: shardOption(options.shard),
    parallel: whole(options.parallel, 'parallel', 1, limits.threads), stopOnError: flag(options.stopOnError, 'stopOnError'),
    report: flag(options.report, 'report'),
    session: sessionRate === undefined ? null : { sampleRate: sessionRate, channels: sessionChannels },
    split, onProgress, signal,
  };
}

module.exports = { cardOptions, folderTemplate, DEFAULT_FOLDER };
