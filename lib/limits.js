'use strict';
// The limits of the engines' jobs as the addon holds them: { channels, threads, files, cuts,
// points, sessionRate (the highest rate whose byte rate a session output's header holds) }, frozen.
module.exports = require('./addon')._limits;
