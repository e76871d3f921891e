'use strict';
// Preloaded (NODE_OPTIONS=--require) into a node that runs under QEMU user mode, where the kernel
// cannot start a foreign binary by itself (no binfmt registration): child processes of that same
// node are started through the emulator named in EXTRACT_EMULATOR ("qemu-aarch64-static -L DIR").
const childProcess = require('node:child_process');

const emulator = (process.env.EXTRACT_EMULATOR || '').split(' ').filter(Boolean);
if (emulator.length > 0) {
  const wrap = (original) => function wrapped(file, args, ...rest) {
    if (file === process.execPath) {
      const list = Array.isArray(args) ? args : [];
      const tail = Array.isArray(args) ? rest : [args, ...rest].filter((x) => x !== undefined);
      return original.call(this, emulator[0], [...emulator.slice(1), process.execPath, ...list], ...tail);
    }
    return original.call(this, file, args, ...rest);
  };
  for (const name of ['spawn', 'spawnSync', 'execFile', 'execFileSync']) childProcess[name] = wrap(childProcess[name]);
}
