'use strict';
// ASC MHL v2: the manifests a split leaves in outDir/ascmhl/ and the chain file that lists them,
// and reading them back for a folder's verification. A manifest lists the outputs of one split
// with their XXH64; each split into the folder adds the next generation, NNNN_<folder>_<UTC
// date>Z.mhl, and its C4 id (SHA-512 in base58) to ascmhl_chain.xml.
//
// Nothing in ascmhl/ is read or written through a symbolic link, and nothing is read but a
// regular file (a FIFO or a device would block or never end): someone who may write the folder
// cannot lead a split or a verify to another file. A split's generation and chain are written
// under a lock file in ascmhl/, so that splits into one folder, in other processes or threads,
// each add a generation of their own.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('./addon');
const { caseKey } = require('./naming');
const { failureReason, replaceFile, temporaryName, removeLeftTemporaries } = require('./command-fs');
const { version } = require('../package.json');

const FOLDER = 'ascmhl';
const CHAIN = 'ascmhl_chain.xml';
const LOCK = '.ascmhl_chain.lock';
const MHL_NS = 'urn:ASC:MHL:v2.0';
const CHAIN_NS = 'urn:ASC:MHL:DIRECTORY:v2.0';
const MANIFEST_NAME = /^(\d{4,})_.*Z\.mhl$/;
// A name's length on the systems this runs on (255 bytes; Windows: 255 UTF-16 units, never more
// than the UTF-8 bytes).
const NAME_BYTES = 255;

const { O_RDONLY } = fs.constants;
// Windows has neither: there the name is looked at (lstat) before it is opened.
const O_NOFOLLOW = fs.constants.O_NOFOLLOW ?? 0;
const O_NONBLOCK = fs.constants.O_NONBLOCK ?? 0;
const O_NOCTTY = fs.constants.O_NOCTTY ?? 0;

const BASE58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

// The C4 id of some bytes: "c4" and the SHA-512 digest as a base58 number, 88 digits with
// leading '1's.
function c4Id(bytes) {
  let n = BigInt(`0x${crypto.createHash('sha512').update(bytes).digest('hex')}`);
  let digits = '';
  for (; n > 0n; n /= 58n) digits = BASE58[Number(n % 58n)] + digits;
  return `c4${digits.padStart(88, '1')}`;
}

// What XML 1.0 cannot hold, not even as a character reference: controls but tab, newline and
// carriage return, lone surrogates, U+FFFE and U+FFFF.
const NOT_XML = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;
const xmlHolds = (text) => !new RegExp(NOT_XML.source, 'u').test(text);
const xmlSafe = (text) => String(text).replace(NOT_XML, '\uFFFD');

// Carriage returns (and, in attributes, tabs and newlines) as references: a parser would turn
// them into newlines and spaces.
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\r': '&#13;', '\t': '&#9;', '\n': '&#10;' };
const escapeText = (text) => xmlSafe(text).replace(/[&<>\r]/g, (c) => ESCAPES[c]);
const escapeAttribute = (text) => xmlSafe(text).replace(/[&<>"\r\t\n]/g, (c) => ESCAPES[c]);

// An element on one line: <name a="..">text</name>.
function element(name, attributes, text) {
  const attrs = Object.entries(attributes).map(([k, v]) => ` ${k}="${escapeAttribute(v)}"`).join('');
  return `<${name}${attrs}>${escapeText(text)}</${name}>`;
}

// A date as the format writes it: seconds, UTC as +00:00.
const mhlDate = (date) => date.toISOString().replace(/\.\d{3}Z$/, '+00:00');

// The path of a file below outDir as a manifest gives it: relative, '/' between folders.
const relativePath = (outDir, file) => path.relative(outDir, file).split(path.sep).join('/');

const failure = (message, fields) => Object.assign(new Error(message), fields);

// Why a name is not a plain regular file, from its lstat.
function notRegular(stats) {
  if (stats.isSymbolicLink()) return 'it is a symbolic link';
  return stats.isDirectory() ? 'it is a folder' : 'it is not a regular file';
}

// The bytes of a regular file, opened without following a symbolic link and without waiting on a
// FIFO or a device, and looked at (fstat) before anything is read. Throws an Error whose message
// is the reason alone.
function readRegular(file) {
  if (!O_NOFOLLOW) {
    const stats = fs.lstatSync(file);
    if (!stats.isFile()) throw failure(notRegular(stats), { code: 'EINVAL' });
  }
  let fd;
  try {
    fd = fs.openSync(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } catch (err) {
    // What O_NOFOLLOW answers for a link differs between systems (ELOOP, EMLINK, EFTYPE).
    let stats = null;
    try {
      stats = fs.lstatSync(file);
    } catch {
      // the open's own failure says it
    }
    if (stats && stats.isSymbolicLink()) throw failure(notRegular(stats), { code: 'ELOOP' });
    throw failure(failureReason(err), { code: err.code });
  }
  try {
    const stats = fs.fstatSync(fd);
    if (!stats.isFile()) throw failure(notRegular(stats), { code: 'EINVAL' });
    return fs.readFileSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// Whether dir/ascmhl is there: a folder, never a link to one nor anything else.
function manifestFolder(dir) {
  const folder = path.join(dir, FOLDER);
  let stats;
  try {
    stats = fs.lstatSync(folder);
  } catch (err) {
    if (err.code === 'ENOENT') return false;
    throw failure(`Unable to use the manifest folder ${folder}: ${failureReason(err)}`, { code: err.code, path: folder });
  }
  if (stats.isDirectory()) return true;
  const reason = stats.isSymbolicLink() ? 'it is a symbolic link (manifests are never written or read through one)' :
    'it is not a folder';
  throw failure(`Unable to use the manifest folder ${folder}: ${reason}`,
    { code: stats.isSymbolicLink() ? 'ELOOP' : 'ENOTDIR', path: folder });
}

// The document of some XML bytes; any error of the parser is a failure of `what`.
function parseXml(bytes, what) {
  // Loaded when a manifest is read back, not when the package is: the XML library costs tens of
  // milliseconds, which a split that writes no manifest should not pay.
  const { DOMParser } = require('@xmldom/xmldom');
  let error = null;
  const onError = (level, message) => {
    if (level !== 'warning' && !error) error = message;
  };
  let doc;
  try {
    doc = new DOMParser({ onError }).parseFromString(bytes.toString('utf8'), 'text/xml');
  } catch (err) {
    error = error || err.message;
  }
  if (error) throw new Error(`${what}: ${String(error).split('\n')[0]}`);
  return doc;
}

// An XML file of ascmhl/ read: { bytes, doc, refuse }, refuse(reason, code) the Error that says
// why it cannot be used; null when it is not there. Any other failure to read or parse it throws
// "Unable to read <what> <file>: <why>".
function readXmlFile(file, what) {
  const refuse = (reason, code) => failure(`Unable to read ${what} ${file}: ${reason}`, { code, path: file });
  let bytes;
  try {
    bytes = readRegular(file);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw refuse(err.message, err.code);
  }
  try {
    return { bytes, doc: parseXml(bytes, 'not well-formed XML'), refuse };
  } catch (err) {
    throw refuse(err.message, 'EINVAL');
  }
}

// The child elements of a node (not deeper), all or those of one name in the namespace.
function children(node, ns, name) {
  return [...node.childNodes].filter((n) => n.nodeType === 1 && (!name || (n.namespaceURI === ns && n.localName === name)));
}

function textOf(node, ns, name) {
  const found = children(node, ns, name)[0];
  return found ? found.textContent.trim() : '';
}

// A chain entry's path names a manifest in ascmhl/ itself: one plain name.
const plainName = (name) => name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name) && !path.isAbsolute(name);

// A generation's number as the format writes it: a positive integer, as a number only when it is
// one exactly.
function generationOf(text) {
  const n = /^\d+$/.test(text) ? Number(text) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// The generations already in the folder's ascmhl/: the chain's entries, { sequencenr, path, c4 }.
// A chain that is there but is not one this reader knows all of (another format or namespace, an
// entry without its number, path or id) is refused: it is never rewritten without what it held.
function readChain(dir) {
  if (!manifestFolder(dir)) return [];
  const read = readXmlFile(path.join(dir, FOLDER, CHAIN), 'manifest chain');
  if (!read) return [];
  const { doc, refuse } = read;
  const root = doc.documentElement;
  if (!root || root.namespaceURI !== CHAIN_NS || root.localName !== 'ascmhldirectory') {
    throw refuse(`not an ASC MHL v2 chain (expected <ascmhldirectory xmlns="${CHAIN_NS}">)`, 'EINVAL');
  }
  return children(root).map((entry, i) => {
    const which = `entry ${i + 1}`;
    if (entry.namespaceURI !== CHAIN_NS || entry.localName !== 'hashlist') {
      throw refuse(`${which}: <${entry.tagName}> is not a <hashlist> of the chain's format`, 'EINVAL');
    }
    const number = entry.getAttribute('sequencenr');
    const sequencenr = generationOf(number);
    if (sequencenr === null) throw refuse(`${which}: sequencenr "${number}" is not a positive whole number`, 'EINVAL');
    const name = textOf(entry, CHAIN_NS, 'path');
    if (!plainName(name)) throw refuse(`${which}: path "${name}" names no file in ${FOLDER}/`, 'EINVAL');
    const c4 = textOf(entry, CHAIN_NS, 'c4');
    if (c4 === '') throw refuse(`${which}: no c4`, 'EINVAL');
    return { sequencenr, path: name, c4 };
  });
}

function chainText(entries) {
  const rows = entries.map((e) => `  <hashlist sequencenr="${e.sequencenr}">\n` +
    `    ${element('path', {}, e.path)}\n    ${element('c4', {}, e.c4)}\n  </hashlist>\n`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<ascmhldirectory xmlns="${CHAIN_NS}">\n${rows.join('')}</ascmhldirectory>\n`;
}

// An output whose path below outDir a manifest cannot hold (XML has no way to write some
// characters) is refused, naming it.
function refuseUnwritablePaths(outDir, files) {
  for (const file of files) {
    // An output in the manifests' own folder would be taken for one of them, or hide one.
    if (caseKey(relativePath(outDir, file).split('/')[0]) === FOLDER) {
      throw failure(`Unable to write manifest in ${path.join(outDir, FOLDER)}: the output file ${file} would be ` +
        'written into the manifests\' folder; give a name template that keeps clear of it', { code: 'EINVAL', path: file });
    }
    if (!xmlHolds(relativePath(outDir, file))) {
      throw failure(`Unable to write manifest in ${path.join(outDir, FOLDER)}: the name of the output file ${file} ` +
        'holds a character that XML cannot hold', { code: 'EINVAL', path: file });
    }
  }
}

// A manifest of the outputs `files` ([{ path, bytes, xxh64 }]) with the inputs' hashes in its
// comment (the format has no element for a file outside the folder).
function manifestText(outDir, files, inputs, now) {
  const date = mhlDate(now);
  const comment = inputs && inputs.length > 0 ? ['split from:', ...inputs.map((i) =>
    `${path.resolve(i.path)} bytes ${i.offset}-${i.offset + i.bytes} xxh64 ${i.xxh64}`)].join('\n') : '';
  refuseUnwritablePaths(outDir, files.map((file) => file.path));
  const hashes = files.map((file) => {
    const modified = mhlDate(fs.statSync(file.path).mtime);
    return '    <hash>\n' +
      `      ${element('path', { size: file.bytes, lastmodificationdate: modified }, relativePath(outDir, file.path))}\n` +
      `      ${element('xxh64', { action: 'original', hashdate: date }, file.xxh64)}\n` +
      '    </hash>\n';
  });
  return '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<hashlist version="2.0" xmlns="${MHL_NS}">\n` +
    '  <creatorinfo>\n' +
    `    ${element('creationdate', {}, date)}\n` +
    `    ${element('hostname', {}, os.hostname())}\n` +
    `    ${element('tool', { version }, 'extract')}\n` +
    (comment ? `    ${element('comment', {}, comment)}\n` : '') +
    '  </creatorinfo>\n' +
    '  <processinfo>\n    <process>transfer</process>\n  </processinfo>\n' +
    (hashes.length > 0 ? `  <hashes>\n${hashes.join('')}  </hashes>\n` : '') +
    '</hashlist>\n';
}

// NNNN_<folder>_<date>Z.mhl: the folder's name cut short (whole characters) where the whole would
// not fit in a name, and what XML cannot hold of it replaced, since the chain lists the name.
function manifestName(generation, folderName, now) {
  const stamp = now.toISOString().replace(/\.\d{3}Z$/, '').replace('T', '_').replace(/:/g, '');
  const number = String(generation).padStart(4, '0');
  let room = NAME_BYTES - Buffer.byteLength(`${number}__${stamp}Z.mhl`);
  let folder = '';
  for (const c of xmlSafe(folderName)) {
    room -= Buffer.byteLength(c);
    if (room < 0) break;
    folder += c;
  }
  return `${number}_${folder}_${stamp}Z.mhl`;
}

// The generation after those of the chain and the manifests' names in `folder`; only whole
// positive numbers count. One past what a chain can be read back with is refused.
function nextGeneration(folder, chain, names) {
  const numbers = [...chain.map((e) => e.sequencenr),
    ...names.map((name) => MANIFEST_NAME.exec(name)).filter(Boolean).map((m) => generationOf(m[1])).filter(Boolean)];
  const next = numbers.reduce((a, b) => Math.max(a, b), 0) + 1;
  if (!Number.isSafeInteger(next)) {
    throw failure(`Unable to write manifest in ${folder}: its generations run out (${next - 1} is there already)`,
      { code: 'EINVAL', path: folder });
  }
  return next;
}

// The manifests of splits that died after renaming theirs into ascmhl/ and before the chain
// listed it, as chain entries, oldest first: names this writer gives in this folder, of generations
// above the chain's last (each alone of its number), not listed, and read as ASC MHL v2 hashlists.
// A manifest is written only once the outputs are published, so such a one lists outputs that
// were put in place. Anything else the chain does not list stays as it is, for verify to report.
function unlistedOwn(dir, chain, names) {
  const last = chain.reduce((a, e) => Math.max(a, e.sequencenr), 0);
  const listed = new Set(chain.map((e) => e.path));
  const found = names.filter((name) => !listed.has(name)).map((name) => {
    const m = /^(\d{4,})_.*_(\d{4}-\d\d-\d\d)_(\d\d)(\d\d)(\d\d)Z\.mhl$/.exec(name);
    const generation = m && generationOf(m[1]);
    const date = m && new Date(`${m[2]}T${m[3]}:${m[4]}:${m[5]}Z`);
    const own = generation > last && !Number.isNaN(date.getTime()) &&
      manifestName(generation, path.basename(dir), date) === name;
    return own ? { sequencenr: generation, path: name } : null;
  }).filter(Boolean);
  return found.filter((e) => found.filter((o) => o.sequencenr === e.sequencenr).length === 1).flatMap((entry) => {
    try {
      const read = readHashlist(path.join(dir, FOLDER, entry.path));
      return read ? [{ ...entry, c4: c4Id(read.bytes) }] : [];
    } catch {
      return [];  // not one this writer wrote whole: verify names it
    }
  }).sort((a, b) => a.sequencenr - b.sequencenr);
}

// How a manifest or the chain is written: by a temporary name of its own in `folder` (unguessable,
// made exclusively) and renamed over, flushed first: a reader finds the old file or the new one,
// never a part.
const writing = (folder) => ({ temp: temporaryName(folder, FOLDER), durable: true, what: 'manifest' });

// Runs work while holding the folder's chain lock, waiting for another split to let go of it.
async function withChainLock(folder, work) {
  let lock;
  for (let wait = 2; ; wait = Math.min(wait * 2, 100)) {
    try {
      lock = addon._lockFolder(folder, LOCK);
      break;
    } catch (err) {
      if (err.code !== 'EBUSY') throw err;
    }
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
  try {
    return work();
  } finally {
    addon._unlockFolder(lock);
  }
}

// What a split with a manifest checks before it writes anything, so that what would fail the
// manifest fails the split while no file has changed: ascmhl/ absent or a folder, its chain
// absent or one this reader knows, every output's name one a manifest can hold. `outputs`: the
// outputs' paths.
function checkManifest(outDir, outputs) {
  const chain = readChain(outDir);
  const folder = path.join(path.resolve(outDir), FOLDER);
  if (fs.existsSync(folder)) nextGeneration(folder, chain, fs.readdirSync(folder));
  refuseUnwritablePaths(outDir, outputs);
}

// The next generation's manifest of the outputs `files` and the chain that lists it. Returns
// { path, chain, generation, c4 }, the paths absolute. An ascmhl/ this call made is taken away
// again when it fails.
async function writeManifest(outDir, files, inputs, now = new Date()) {
  const dir = path.resolve(outDir);
  const folder = path.join(dir, FOLDER);
  let made = false;
  if (!manifestFolder(dir)) {
    try {
      fs.mkdirSync(folder);
      made = true;
    } catch (err) {
      if (err.code !== 'EEXIST') {
        throw failure(`Unable to make the manifest folder ${folder}: ${failureReason(err)}`, { code: err.code, path: folder });
      }
      manifestFolder(dir);  // another split made it, or something else is there now
    }
  }
  try {
    return await withChainLock(folder, () => {
      removeLeftTemporaries(folder, FOLDER);
      const names = fs.readdirSync(folder);
      const chain = readChain(dir);
      chain.push(...unlistedOwn(dir, chain, names));
      const generation = nextGeneration(folder, chain, names);
      const name = manifestName(generation, path.basename(dir), now);
      const text = manifestText(dir, files, inputs, now);
      const file = path.join(folder, name);
      replaceFile(file, text, writing(folder));
      const c4 = c4Id(Buffer.from(text, 'utf8'));
      try {
        replaceFile(path.join(folder, CHAIN), chainText([...chain, { sequencenr: generation, path: name, c4 }]),
          writing(folder));
      } catch (err) {
        fs.rmSync(file, { force: true });  // a manifest no chain lists would be reported as stray
        throw err;
      }
      return { path: file, chain: path.join(folder, CHAIN), generation, c4 };
    });
  } catch (err) {
    if (made) {
      try {
        fs.rmdirSync(folder);
      } catch {
        // not empty (another split's manifest is in it) or already gone
      }
    }
    throw err;
  }
}

// A manifest read: { bytes, root }, null when it is not there. One that is not a regular file or
// not an ASC MHL v2 hashlist is refused, naming it.
function readHashlist(file) {
  const read = readXmlFile(file, 'manifest');
  if (!read) return null;
  const root = read.doc.documentElement;
  if (!root || root.namespaceURI !== MHL_NS || root.localName !== 'hashlist' || root.getAttribute('version') !== '2.0') {
    throw read.refuse(`not an ASC MHL v2 manifest (expected <hashlist version="2.0" xmlns="${MHL_NS}">)`, 'EINVAL');
  }
  return { bytes: read.bytes, root };
}

// Every manifest the folder's chain lists, oldest first: { sequencenr, path (of the manifest,
// absolute), c4, found (its C4 id now, or null when it is gone), hashes: [{ path, size, xxh64 }] }.
// A manifest that is not a regular file or not an ASC MHL v2 hashlist is refused, naming it.
function readManifests(dir) {
  const folder = path.join(path.resolve(dir), FOLDER);
  return readChain(dir).sort((a, b) => a.sequencenr - b.sequencenr).map((entry) => {
    const file = path.join(folder, entry.path);
    const read = readHashlist(file);
    if (!read) return { ...entry, path: file, found: null, hashes: [] };
    const { bytes, root } = read;
    const hashes = children(root, MHL_NS, 'hashes').flatMap((list) => children(list, MHL_NS, 'hash')).map((hash) => {
      const at = children(hash, MHL_NS, 'path')[0];
      return { path: at ? at.textContent.trim() : '', size: at ? Number(at.getAttribute('size')) : NaN,
        xxh64: textOf(hash, MHL_NS, 'xxh64').toLowerCase() };
    });
    return { ...entry, path: file, found: c4Id(bytes), hashes };
  });
}

// The manifests in dir/ascmhl/ that the chain does not list (`listed`: the chain's manifests'
// paths), as { path, generation (from the name, or null) }.
function strayManifests(dir, listed) {
  const folder = path.join(path.resolve(dir), FOLDER);
  const known = new Set(listed);
  let names;
  try {
    names = fs.readdirSync(folder);
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw err;
  }
  return names.filter((name) => name.endsWith('.mhl') && !name.startsWith('.') && !known.has(path.join(folder, name)))
    .sort().map((name) => {
      const m = MANIFEST_NAME.exec(name);
      return { path: path.join(folder, name), generation: m ? generationOf(m[1]) : null };
    });
}

module.exports = { writeManifest, readManifests, checkManifest, strayManifests, notRegular, c4Id, FOLDER, CHAIN };
