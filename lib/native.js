'use strict';
// The native side rejects with Errors it makes on the JavaScript thread once its work is done,
// outside any call of the caller: their stack holds no frame of this package or of the caller.
// Each is given the stack of the call that started the work instead, its message kept.

// Captures where `fn` was called from; returns what gives an Error rejected by that call the
// frames of it.
function callerStack(fn) {
  const site = new Error();
  Error.captureStackTrace(site, fn);
  const frames = site.stack.slice(site.stack.indexOf('\n'));
  return (err) => {
    if (err instanceof Error) err.stack = `${err.name}: ${err.message}${frames}`;
    return err;
  };
}

// fn(...args), a native call that returns a Promise, rejecting with the caller's stack.
function callNative(fn, ...args) {
  const withStack = callerStack(callNative);
  return fn(...args).catch((err) => {
    throw withStack(err);
  });
}

module.exports = { callerStack, callNative };
