'use strict';
// Checks each prebuilt binary: it takes nothing from the host beyond Node-API 8 (no V8 or libuv
// symbols) and the system's C runtime, exports only what Node-API looks up, and on Linux needs
// no glibc newer than GLIBC_MAX.
//   node .ci/check-binaries.js prebuilds
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { symbols } = require('node-api-headers');

const GLIBC_MAX = [2, 34];
const napi8 = new Set([...symbols.v8.js_native_api_symbols, ...symbols.v8.node_api_symbols]);
const LINUX_LIBS = /^(libc\.so\.6|libm\.so\.6|libgcc_s\.so\.1|ld-linux-(x86-64|aarch64)\.so\.[12])$/;
const WINDOWS_DLLS = new Set(['KERNEL32.dll', 'msvcrt.dll']);
const EXPORTS = new Set(['napi_register_module_v1', 'node_api_module_get_api_version_v1']);

const problems = [];
const fail = (file, what) => problems.push(`${file}: ${what}`);

function checkLinux(file, objdump) {
  const dynamic = execFileSync(objdump, ['-p', file], { encoding: 'utf8' });
  for (const [, lib] of dynamic.matchAll(/NEEDED\s+(\S+)/g)) if (!LINUX_LIBS.test(lib)) fail(file, `needs ${lib}`);
  let newest = [0, 0];
  for (const line of execFileSync(objdump, ['-T', file], { encoding: 'utf8' }).split('\n')) {
    const m = line.match(/^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\((\S+)\)|(\S+))\s+(\S+)$/);
    if (!m) continue;
    const [, flags, section, hiddenVersion, version = hiddenVersion, name] = m;
    const glibc = /^GLIBC_(\d+)\.(\d+)/.exec(version || '');
    if (glibc) {
      const v = [Number(glibc[1]), Number(glibc[2])];
      if (v[0] > newest[0] || (v[0] === newest[0] && v[1] > newest[1])) newest = v;
    }
    if (section === '*UND*') {
      if (/^(napi_|node_api_)/.test(name) && !napi8.has(name)) fail(file, `takes ${name}, which is not in Node-API 8`);
      if (/^(_ZN2v8|_ZN4node|uv_)/.test(name)) fail(file, `takes ${name} from the host`);
    } else if (!flags.includes('w') && !EXPORTS.has(name) && /F/.test(flags)) {
      fail(file, `exports ${name}`);
    }
  }
  if (newest[0] > GLIBC_MAX[0] || (newest[0] === GLIBC_MAX[0] && newest[1] > GLIBC_MAX[1])) {
    fail(file, `needs GLIBC_${newest.join('.')}, newer than ${GLIBC_MAX.join('.')}`);
  }
  console.log(`${file}: ok (glibc ${newest.join('.')})`);
}

// Node-API comes delay-loaded from the host program (src/binding/win_delay_load.cc), so the
// import table lists the C runtime and KERNEL32 alone; the Linux check covers which Node-API
// functions the same sources call.
function checkWindows(file) {
  const text = execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { encoding: 'utf8' });
  const dlls = [...text.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1]);
  for (const dll of dlls) if (!WINDOWS_DLLS.has(dll)) fail(file, `imports ${dll}`);
  if (!/Delay Import Directory/.test(text)) fail(file, 'has no delay-load imports (Node-API from the host)');
  console.log(`${file}: ok (${dlls.join(', ')}; Node-API delay-loaded)`);
}

const dir = process.argv[2] || 'prebuilds';
checkLinux(path.join(dir, 'linux-x64', 'extract.node'), 'objdump');
checkLinux(path.join(dir, 'linux-arm64', 'extract.node'), 'aarch64-linux-gnu-objdump');
checkWindows(path.join(dir, 'win32-x64', 'extract.node'));
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
