'use strict';
// The limits of the engines' jobs as the addon holds them: { channels, threads, files, cuts,
// points }, frozen.
module.exports = require('./addon')._limits;
