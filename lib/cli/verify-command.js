'use strict';
// `extract verify DIR`: every file the folder's manifests list, hashed again; exits 0 only when
// each is as listed.
const path = require('node:path');
const { printable } = require('../terminal');
const { runInterruptible } = require('./interruptible');

const EXIT_CHANGED = 1;

// The table: one row a file (ok, changed, missing), the manifests that are not as the chain
// lists them, and the files no manifest lists.
function verifyText(dir, result) {
  const checked = result.manifests.filter((m) => m.status !== 'unlisted').length;
  const lines = [`Verified ${printable(path.resolve(dir))} against ${checked} manifest${checked === 1 ? '' : 's'}:`,
    '  status   path'];
  for (const file of result.files) {
    const why = file.reason ? `  (${printable(file.reason)})` : file.status === 'changed'
      ? `  (${file.bytes} bytes, xxh64 ${file.xxh64}; listed ${file.listed.bytes} bytes, xxh64 ${file.listed.xxh64})` : '';
    lines.push(`  ${file.status.padEnd(7)}  ${printable(file.path)}${why}`);
  }
  for (const manifest of result.manifests.filter((m) => m.status !== 'ok')) {
    const what = manifest.status === 'unlisted' ? 'a manifest the chain does not list; not checked' : 'a manifest';
    // Below the folder, '/' between names, as the rows of the files.
    const shown = path.relative(dir, manifest.path).split(path.sep).join('/');
    lines.push(`  ${manifest.status.padEnd(8)} ${printable(shown)} (${what})`);
  }
  for (const name of result.unlisted) lines.push(`  unlisted ${printable(name)} (in no manifest; not checked)`);
  const count = (status) => result.files.filter((f) => f.status === status).length;
  lines.push(`${result.files.length} files: ${count('ok')} ok, ${count('changed')} changed, ${count('missing')} missing`);
  return `${lines.join('\n')}\n`;
}

function addVerifyCommand(program, io, state) {
  program.command('verify')
    .description('hash again every file the ASC MHL manifests of a folder list (ascmhl/) and compare')
    .argument('<dir>', 'the folder that holds ascmhl/')
    .option('--json', 'print the result as JSON')
    .action(async (dir, flags) => {
      const { verifyFolder } = require('../verify-folder');  // loads the addon: not for --help
      const { result, code } = await runInterruptible((signal, onProgress) => verifyFolder(dir, {
        signal,
        onProgress: onProgress &&
          ((p) => onProgress({ framesDone: p.bytesDone, framesTotal: p.bytesTotal, bytesWritten: p.bytesDone })),
      }), undefined, io, 'interrupted');
      if (!result) {
        state.code = code;
        return;
      }
      io.stdout.write(flags.json ? `${JSON.stringify(result, null, 2)}\n` : verifyText(dir, result));
      state.code = result.ok ? 0 : EXIT_CHANGED;
    });
}

module.exports = { addVerifyCommand };
