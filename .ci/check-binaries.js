'use strict';
// Checks each prebuilt binary: it takes nothing from the host beyond Node-API 8 (no V8 or libuv
// symbols) and the system's C runtime, exports only what Node-API looks up, and on Linux needs
// no glibc newer than GLIBC_MAX. The macOS ones, which nothing here can run, stand checked by
// their Mach-O headers (Debian's LLVM tools): their architecture, libSystem alone, the minimum
// macOS the README names.
//   node .ci/check-binaries.js prebuilds [target...]   (all five when none is named)
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { symbols } = require('node-api-headers');

const GLIBC_MAX = [2, 34];
const MACOS_MIN = '11.0';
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

// Debian's llvm-otool sits in the versioned LLVM folder alone (package llvm-<version>).
function llvmTool(name) {
  const found = fs.readdirSync('/usr/lib').filter((d) => /^llvm-\d+$/.test(d))
    .map((d) => path.join('/usr/lib', d, 'bin', name)).filter((f) => fs.existsSync(f));
  if (found.length === 0) throw new Error(`no ${name} in /usr/lib/llvm-*/bin (Debian: apt-get install llvm)`);
  return found.sort((a, b) => b.localeCompare(a, 'en', { numeric: true }))[0];
}

// Zig's linker makes a dylib where Apple's makes a bundle for a module; dlopen takes either. Its
// undefined symbols are bound to libSystem or, the Node-API ones alone, looked up in the host
// (-undefined dynamic_lookup). Zig 0.11's linker takes no export list and lists hidden symbols in
// the export trie too; bound inside the image (two-level namespace), they are harmless, except
// a Node-API name, which other addons' lookups in the host could find: only the entry point.
function checkMacos(file, cpu) {
  const before = problems.length;
  const otool = llvmTool('llvm-otool');
  const run = (tool, args) => execFileSync(tool, [...args, file], { encoding: 'utf8' });
  const [magic, cputype, , , filetype] = run(otool, ['-hv']).trim().split('\n').pop().trim().split(/\s+/);
  if (magic !== 'MH_MAGIC_64' || cputype !== cpu) fail(file, `is ${magic} ${cputype}, not a 64-bit ${cpu} Mach-O file`);
  if (filetype !== 'DYLIB' && filetype !== 'BUNDLE') fail(file, `is a Mach-O ${filetype}, not a library`);
  const commands = run(otool, ['-l']).split(/^Load command \d+$/m).slice(1);
  const field = (command, name) => (command.match(new RegExp(`^\\s*${name} (\\S+)`, 'm')) || [])[1];
  const libs = commands.filter((c) => /cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB\b/.test(c)).map((c) => field(c, 'name'));
  if (libs.join() !== '/usr/lib/libSystem.B.dylib') fail(file, `links ${libs.join(', ') || 'nothing'}, not libSystem alone`);
  const build = commands.find((c) => /cmd LC_BUILD_VERSION\b/.test(c)) || '';
  const [platform, minos] = [field(build, 'platform'), field(build, 'minos')];
  if (platform !== 'macos' || minos !== MACOS_MIN) fail(file, `is built for ${platform} ${minos}, not macOS ${MACOS_MIN}`);
  const undefinedLines = run(llvmTool('llvm-nm'), ['-m', '-u']).trim().split('\n');
  let fromHost = 0;
  for (const line of undefinedLines) {
    const m = line.match(/external _?(\S+) \((?:from (\S+)|(dynamically looked up))\)$/);
    if (!m) fail(file, `takes a symbol from no known place: ${line.trim()}`);
    else if (m[3] && !napi8.has(m[1])) fail(file, `looks ${m[1]} up in the host, which is not in Node-API 8`);
    else if (m[2] && m[2] !== 'libSystem') fail(file, `takes ${m[1]} from ${m[2]}`);
    else if (m[3]) fromHost += 1;
  }
  const exported = [...run(llvmTool('llvm-objdump'), ['--macho', '--exports-trie']).matchAll(/^0x[0-9A-F]+\s+_(\S+)/gm)].map((m) => m[1]);
  if (!exported.includes('napi_register_module_v1')) fail(file, 'does not export napi_register_module_v1');
  for (const name of exported) if (/^(napi_|node_api_)/.test(name) && !EXPORTS.has(name)) fail(file, `exports ${name}`);
  if (problems.length === before) {
    console.log(`${file}: ok (Mach-O ${filetype} ${cputype}, macOS ${minos}, links ${libs.join(', ')} alone; ` +
      `${fromHost} Node-API functions from the host, ${undefinedLines.length - fromHost} symbols from libSystem)`);
  }
}

const CHECKS = {
  'linux-x64': (file) => checkLinux(file, 'objdump'),
  'linux-arm64': (file) => checkLinux(file, 'aarch64-linux-gnu-objdump'),
  'win32-x64': checkWindows,
  'darwin-x64': (file) => checkMacos(file, 'X86_64'),
  'darwin-arm64': (file) => checkMacos(file, 'ARM64'),
};
const dir = process.argv[2] || 'prebuilds';
const targets = process.argv.length > 3 ? process.argv.slice(3) : Object.keys(CHECKS);
for (const target of targets) {
  if (!CHECKS[target]) throw new Error(`unknown target ${target}; known: ${Object.keys(CHECKS).join(', ')}`);
  CHECKS[target](path.join(dir, target, 'extract.node'));
}
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
