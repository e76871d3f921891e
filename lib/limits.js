'use strict';
// The limits of the engines' jobs, as the Promise API checks them before a call.

module.exports = Object.freeze({
  channels: 32,
  threads: 64,
  files: 256,
  cuts: 256,
  points: 100000,
});
