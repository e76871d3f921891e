'use strict';
// A run of the command: a progress bar on a terminal, Ctrl-C (or SIGTERM, SIGHUP) as an abort,
// and its failure said on standard error with the exit code it ends with.
// The bar's and the failures' modules load when needed: a split that succeeds off a terminal
// needs neither.
const os = require('node:os');
const { printable } = require('../terminal');

const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
// Each stops the split the same way: a terminal's Ctrl-C, its closing, a polite kill.
const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// Runs call(signal, onProgress, onDescribed) with a progress bar on a terminal and Ctrl-C (or
// SIGTERM, SIGHUP) as an abort; onDescribed(found) hands the bar the input's description (its
// sample rate) as the call reads it. Resolves to { result, late }, `late` the name of a signal
// that came too late to stop the call (a split's outputs were being renamed into place) or null;
// or to { code } once it has run onFailure and said on standard error why it failed
// (`interruptedMessage` when a signal stopped it).
async function runInterruptible(call, rate, io, interruptedMessage, onFailure = () => {}) {
  const controller = new AbortController();
  let interruptedCode = 0;
  let interrupted = false;
  let late = null;
  // A further signal while the split cleans up must not cut the clean-up short.
  const onSignal = (signal) => {
    if (controller.signal.aborted) {
      io.stderr.write('extract: still cleaning up\n');
      return;
    }
    interruptedCode = 128 + os.constants.signals[signal];
    late = signal;
    controller.abort();
  };
  const bar = io.stderr.isTTY ? require('./progress').progressBar(io.stderr, rate) : null;
  // The bar hides the cursor: it is shown again however the process ends.
  const stopBar = () => { if (bar) bar.stop(); };
  process.once('exit', stopBar);
  for (const signal of STOP_SIGNALS) process.on(signal, onSignal);
  try {
    const onDescribed = (found) => { if (bar && found) bar.setRate(found.sampleRate); };
    const result = await call(controller.signal, bar ? (p) => bar.update(p) : undefined, onDescribed);
    return { result, late };
  } catch (err) {
    stopBar();
    onFailure();
    if (controller.signal.aborted && err === controller.signal.reason) {
      io.stderr.write(`extract: ${interruptedMessage}\n`);
      interrupted = true;
      return { code: interruptedCode };
    }
    const { failureMessage, usageMessage } = require('./messages');
    if (err.code === 'ERR_INVALID_ARG_TYPE' || err.code === 'ERR_OUT_OF_RANGE') {
      io.stderr.write(`extract: ${printable(usageMessage(err))}\n`);
      return { code: EXIT_USAGE };
    }
    io.stderr.write(`extract: ${printable(failureMessage(err))}\n`);
    return { code: EXIT_FAILED };
  } finally {
    stopBar();
    process.off('exit', stopBar);
    // Once interrupted the process is on its way out: a signal that comes late must not kill it
    // before it has said so and exited with its code.
    if (!interrupted) for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
  }
}

module.exports = { runInterruptible, EXIT_USAGE, EXIT_FAILED };
