'use strict';
// The package's CommonJS entry: the raw native functions as they are, and the Promise API.
const addon = require('./addon');
const { splitSession, splitRecording } = require('./split');
const { scanSession, scanRecording } = require('./scan');

// The card's and the manifests' modules load on first use: a split should not pay for them.
function splitCard(...args) {
  return require('./card/run').splitCard(...args);
}
function verifyFolder(...args) {
  return require('./verify-folder').verifyFolder(...args);
}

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
