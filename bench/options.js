'use strict';
// The bench's command line: its options, their defaults and their checks.
const os = require('node:os');
const path = require('node:path');

const SCENARIOS = ['warm', 'cold', 'busy', 'throttled', 'cores', 'durable', 'short', 'card'];

const HELP = `usage: node bench/run.js [options]
  --minutes N   length of the generated recording (default 10; N*60 must be whole)
  --runs N      timed runs of every case, alternating the cases (default 3)
  --quick       1 minute, 1 run: a check of the harness
  --only RE     run only the cases whose id matches RE (the cp references always run)
  --threads L   addon thread counts, comma-separated (default 1,4,<cores>)
  --dir DIR     where inputs and outputs go (default bench/out)
  --json FILE   results file (default bench/out/results.json)
  --keep        keep the generated inputs (and reuse matching ones next time)
  --scenarios L comma-separated, of ${SCENARIOS.join(',')} (default: all)
  --throttle N  read limit of the throttled source in MB/s (default 90)
  --throttled-runs N  runs of the throttled cases (default: --runs, at most 3; 40 s a run at 10 min)
  --core-runs N  runs of the one- and two-core cases (default: 5, or --runs if more; --quick: 1)
  --slow-peers  also ffmpeg with its default packet size (about 4 minutes a run at 10 minutes)
  --leave-page-reporting  do not hold freed pages back from the host while the bench runs
                (see bench/README.md, "Free page reporting")
  --memory      memory check instead: all-channel splits of sparse 10- and 40-minute inputs
                with 8 workers, one per core and 64
  --help`;

function parseArgs(argv) {
  const o = { minutes: 10, runs: 3, quick: false, only: null, threads: null, dir: null, json: null,
    keep: false, memory: false, scenarios: SCENARIOS, throttle: 90, throttledRuns: null, coreRuns: null,
    slowPeers: false, leavePageReporting: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--minutes': o.minutes = Number(value()); break;
      case '--runs': o.runs = Number(value()); break;
      case '--quick': o.quick = true; break;
      case '--only': o.only = new RegExp(value()); break;
      case '--threads': o.threads = value().split(',').map(Number); break;
      case '--dir': o.dir = path.resolve(value()); break;
      case '--json': o.json = path.resolve(value()); break;
      case '--keep': o.keep = true; break;
      case '--memory': o.memory = true; break;
      case '--scenarios': o.scenarios = value().split(','); break;
      case '--throttle': o.throttle = Number(value()); break;
      case '--throttled-runs': o.throttledRuns = Number(value()); break;
      case '--core-runs': o.coreRuns = Number(value()); break;
      case '--slow-peers': o.slowPeers = true; break;
      case '--leave-page-reporting': o.leavePageReporting = true; break;
      case '--help': case '-h': console.log(HELP); process.exit(0); break;
      default: fail(`unknown option ${a}\n${HELP}`);
    }
  }
  if (o.quick) {
    if (!argv.includes('--minutes')) o.minutes = 1;
    if (!argv.includes('--runs')) o.runs = 1;
  }
  if (!(o.minutes > 0) || !Number.isInteger(o.minutes * 60)) fail('--minutes must be positive, N*60 whole');
  if (!Number.isInteger(o.runs) || o.runs < 1) fail('--runs must be a whole number of at least 1');
  const cores = os.availableParallelism();
  if (!o.threads) o.threads = [...new Set([1, 4, cores])];
  if (o.threads.some((t) => !Number.isInteger(t) || t < 1 || t > 64)) fail('--threads: whole numbers 1..64');
  const unknown = o.scenarios.filter((x) => !SCENARIOS.includes(x));
  if (unknown.length) fail(`--scenarios: unknown ${unknown.join(', ')}; known: ${SCENARIOS.join(', ')}`);
  if (!(o.throttle > 0)) fail('--throttle must be a positive number of MB/s');
  if (o.throttledRuns === null) o.throttledRuns = Math.min(o.runs, 3);
  if (!Number.isInteger(o.throttledRuns) || o.throttledRuns < 1) fail('--throttled-runs must be a whole number of at least 1');
  // The default against the best thread count compares close figures (5 %): it takes more runs
  // than the other comparisons.
  if (o.coreRuns === null) o.coreRuns = o.quick ? o.runs : Math.max(o.runs, 5);
  if (!Number.isInteger(o.coreRuns) || o.coreRuns < 1) fail('--core-runs must be a whole number of at least 1');
  o.dir = o.dir || path.join(__dirname, 'out');
  o.json = o.json || path.join(o.dir, o.memory ? 'memory.json' : 'results.json');
  return o;
}

function fail(message) {
  console.error(`bench: ${message}`);
  process.exit(2);
}

module.exports = { SCENARIOS, parseArgs, fail };
