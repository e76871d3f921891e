'use strict';
// Where a case's inputs come from: the page cache (warm), the disk (cold: the files are synced
// and their cached pages dropped with posix_fadvise(POSIX_FADV_DONTNEED) before every run), or a
// slow card (throttled: copies on a loop device whose reads a cgroup limits, for the case's
// process only; needs root).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const WARM_CHUNK = 8 << 20;

function which(cmd) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir || '.', cmd);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch { /* next */ }
  }
  return null;
}

// The files' total size in bytes.
function bytesOf(files) {
  return files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
}

// Reads every file once so that the case meets a cached input. Returns seconds taken.
function warm(files) {
  const t0 = process.hrtime.bigint();
  const buf = Buffer.allocUnsafe(WARM_CHUNK);
  for (const f of files) {
    const fd = fs.openSync(f, 'r');
    try {
      while (fs.readSync(fd, buf, 0, WARM_CHUNK, null) > 0) { /* read on */ }
    } finally {
      fs.closeSync(fd);
    }
  }
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// fsync, then drop the files' cached pages: GNU dd's iflag=nocache with count=0 is
// posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) on the whole file.
function evict(files) {
  spawnSync('sync', files);
  for (const f of files) {
    const r = spawnSync('dd', [`if=${f}`, 'iflag=nocache', 'count=0', 'status=none'], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`dd could not drop the cache of ${f}: ${r.stderr.trim()}`);
  }
}

// Share of the files' pages in the page cache (fincore), or null when fincore is missing.
function cachedShare(files) {
  if (!which('fincore')) return null;
  const r = spawnSync('fincore', ['--bytes', '--noheadings', '--output', 'RES,SIZE', ...files], { encoding: 'utf8' });
  if (r.status !== 0) return null;
  let res = 0;
  let size = 0;
  for (const line of r.stdout.trim().split('\n')) {
    const [a, b] = line.trim().split(/\s+/).map(Number);
    res += a;
    size += b;
  }
  return size ? res / size : null;
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.error) throw new Error(`${cmd}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${(r.stderr || '').trim() || `exit ${r.status}`}`);
  return r.stdout.trim();
}

// The cgroup file that limits reads from device `majMin` ("7:3") to `bytesPerSecond`, and the
// text to write there; v1 (blkio) or v2 (io). Null with the reason when neither is usable.
function cgroupLimit(name, majMin, bytesPerSecond) {
  const v1 = '/sys/fs/cgroup/blkio';
  if (fs.existsSync(path.join(v1, 'blkio.throttle.read_bps_device'))) {
    const dir = path.join(v1, name);
    return { dir, file: path.join(dir, 'blkio.throttle.read_bps_device'), text: `${majMin} ${bytesPerSecond}` };
  }
  const v2 = fs.existsSync('/sys/fs/cgroup/cgroup.controllers') ? '/sys/fs/cgroup' :
    fs.existsSync('/sys/fs/cgroup/unified/cgroup.controllers') ? '/sys/fs/cgroup/unified' : null;
  if (v2 && fs.readFileSync(path.join(v2, 'cgroup.controllers'), 'utf8').split(/\s+/).includes('io')) {
    const subtree = path.join(v2, 'cgroup.subtree_control');
    if (!fs.readFileSync(subtree, 'utf8').split(/\s+/).includes('io')) fs.writeFileSync(subtree, '+io');
    const dir = path.join(v2, name);
    return { dir, file: path.join(dir, 'io.max'), text: `${majMin} rbps=${bytesPerSecond}` };
  }
  return null;
}

// Copies `files` onto a fresh ext4 loop device under `root` whose reads are limited to
// `bytesPerSecond` for the processes of one cgroup. Returns { files (the copies, in order),
// backing (the loop device's image file), wrap (argv prefix that runs a command in that cgroup),
// close() } or { skipped: reason }. The loop device reads its image through the page cache, so
// the copies are cached twice, in their own file system and as the image; neither is left cached.
function throttledSource(root, files, bytesPerSecond) {
  if (process.getuid && process.getuid() !== 0) return { skipped: 'needs root (a loop device and a cgroup read limit)' };
  for (const tool of ['losetup', 'mkfs.ext4', 'mount', 'umount', 'dd']) {
    if (!which(tool)) return { skipped: `${tool} is missing` };
  }
  const name = `extract-bench-${process.pid}`;
  const image = path.join(root, 'throttled.img');
  const mnt = path.join(root, 'throttled-mnt');
  const state = { device: null, mounted: false, cgroup: null };
  const close = () => {
    if (state.mounted) spawnSync('umount', [mnt]);
    if (state.device) spawnSync('losetup', ['-d', state.device]);
    if (state.cgroup) {
      try {
        fs.rmdirSync(state.cgroup);
      } catch { /* still in use: left for the system */ }
    }
    fs.rmSync(mnt, { recursive: true, force: true });
    fs.rmSync(image, { force: true });
    state.mounted = false;
    state.device = null;
    state.cgroup = null;
  };
  try {
    const bytes = bytesOf(files);
    fs.rmSync(image, { force: true });
    fs.writeFileSync(image, '');
    fs.truncateSync(image, Math.ceil((bytes * 1.04 + (256 << 20)) / 4096) * 4096);
    run('mkfs.ext4', ['-q', '-F', '-E', 'lazy_itable_init=0,lazy_journal_init=0', image]);
    state.device = run('losetup', ['--find', '--show', image]);
    fs.mkdirSync(mnt, { recursive: true });
    run('mount', [state.device, mnt]);
    state.mounted = true;
    const copies = files.map((f) => path.join(mnt, path.basename(f)));
    run('cp', [...files, mnt]);
    evict([...copies, image]);
    const rdev = fs.statSync(state.device).rdev;
    const majMin = `${Math.floor(rdev / 256) & 0xfff}:${(rdev & 0xff) | ((Math.floor(rdev / 4096)) & 0xfff00)}`;
    const limit = cgroupLimit(name, majMin, bytesPerSecond);
    if (!limit) {
      close();
      return { skipped: 'no cgroup controller for read limits (blkio or io) is mounted' };
    }
    fs.mkdirSync(limit.dir, { recursive: true });
    state.cgroup = limit.dir;
    fs.writeFileSync(limit.file, limit.text);
    const procs = path.join(limit.dir, 'cgroup.procs');
    return {
      files: copies,
      backing: [image],
      device: state.device,
      limit: limit.text,
      // The shell joins the cgroup, then becomes the case's command.
      wrap: ['sh', '-c', `echo $$ > ${procs} && exec "$0" "$@"`],
      close,
    };
  } catch (err) {
    close();
    return { skipped: `could not be set up: ${err.message.split('\n')[0]}` };
  }
}

module.exports = { which, bytesOf, warm, evict, cachedShare, throttledSource };
