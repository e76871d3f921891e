'use strict';
// `npm run fuzz -- [--seconds N] [TARGET...]`: builds the libFuzzer targets in fuzz/ with clang,
// writes each one's seed corpus and runs it for N seconds (default 60 each). Exits non-zero on
// any finding; the input that triggered it is kept under build-fuzz/artifacts/.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { seedsFor } = require('../fuzz/seeds');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build-fuzz');

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit', ...options });
  if (r.error) throw r.error;
  return r;
}

function main() {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--seconds');
  const seconds = at >= 0 ? Number(argv[at + 1]) : 60;
  if (!(seconds > 0)) {
    console.error('fuzz: --seconds takes a positive number');
    process.exit(2);
  }
  const named = argv.filter((a, i) => !a.startsWith('--') && argv[i - 1] !== '--seconds');

  const cxx = process.env.CXX_FUZZ || 'clang++';
  for (const step of [
    ['cmake', ['-S', root, '-B', buildDir, `-DCMAKE_CXX_COMPILER=${cxx}`, '-DEXTRACT_FUZZ=ON',
      '-DCMAKE_BUILD_TYPE=RelWithDebInfo']],
    ['cmake', ['--build', buildDir, '--parallel', String(os.availableParallelism())]],
  ]) {
    if (run(...step).status !== 0) process.exit(1);
  }

  const targets = fs.readdirSync(path.join(root, 'fuzz')).filter((f) => f.endsWith('_fuzz.cc'))
    .map((f) => f.replace(/\.cc$/, '')).filter((t) => named.length === 0 || named.includes(t)).sort();
  const failed = [];
  for (const target of targets) {
    const corpus = path.join(buildDir, 'corpus', target);
    fs.mkdirSync(corpus, { recursive: true });
    seedsFor(target).forEach((seed, i) => fs.writeFileSync(path.join(corpus, `seed-${i}`), seed));
    const artifacts = path.join(buildDir, 'artifacts');
    fs.mkdirSync(artifacts, { recursive: true });
    console.log(`fuzz: ${target} for ${seconds} s`);
    const r = spawnSync(path.join(buildDir, target), [
      `-max_total_time=${seconds}`, '-print_final_stats=1', '-max_len=65536', '-rss_limit_mb=2048',
      `-artifact_prefix=${artifacts}${path.sep}${target}-`, corpus,
    ], { cwd: root, encoding: 'utf8', env: { ...process.env, UBSAN_OPTIONS: 'halt_on_error=1:print_stacktrace=1' } });
    const log = (r.stdout || '') + (r.stderr || '');
    const execs = /stat::number_of_executed_units:\s*(\d+)/.exec(log);
    if (r.status !== 0) {
      console.error(log.split('\n').slice(-60).join('\n'));
      failed.push(target);
    }
    console.log(`fuzz: ${target}: ${execs ? execs[1] : '?'} executions, ${r.status === 0 ? 'no finding' : 'FINDING'}`);
  }
  if (failed.length) {
    console.error(`fuzz: findings in ${failed.join(', ')}`);
    process.exit(1);
  }
}

main();
