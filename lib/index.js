'use strict';
// The package's CommonJS entry: the raw native functions as they are, and the Promise API.
const addon = require('./addon');
const { splitSession, splitRecording } = require('./split');
const { scanSession, scanRecording } = require('./scan');
const { splitCard } = require('./card/run');
const { verifyFolder } = require('./verify-folder');

module.exports = {
  extract: addon.extract,
  extractT7X: addon.extractT7X,
  splitSession,
  splitRecording,
  scanSession,
  scanRecording,
  splitCard,
  verifyFolder,
};
