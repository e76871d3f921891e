'use strict';
// ASC MHL v2: the manifests a split leaves in outDir/ascmhl/ and the chain file that lists them,
// and reading them back for a folder's verification. A manifest lists the outputs of one split
// with their XXH64; each split into the folder adds the next generation, NNNN_<folder>_<UTC
// date>Z.mhl, and its C4 id (SHA-512 in base58) to ascmhl_chain.xml.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { version } = require('../package.json');

// Loaded when a manifest is read back, not when the package is: the XML library costs tens of
// milliseconds, which a split that writes no manifest should not pay.
const parseXml = (text) => new (require('@xmldom/xmldom').DOMParser)({ onError: () => {} }).parseFromString(text, 'text/xml');

const FOLDER = 'ascmhl';
const CHAIN = 'ascmhl_chain.xml';
const MHL_NS = 'urn:ASC:MHL:v2.0';
const CHAIN_NS = 'urn:ASC:MHL:DIRECTORY:v2.0';
const MANIFEST_NAME = /^(\d{4,})_.*Z\.mhl$/;

const BASE58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

// The C4 id of some bytes: "c4" and the SHA-512 digest as a base58 number, 88 digits with
// leading '1's.
function c4Id(bytes) {
  let n = BigInt(`0x${crypto.createHash('sha512').update(bytes).digest('hex')}`);
  let digits = '';
  for (; n > 0n; n /= 58n) digits = BASE58[Number(n % 58n)] + digits;
  return `c4${digits.padStart(88, '1')}`;
}

const escapeXml = (text) => String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

// An element on one line: <name a="..">text</name>.
function element(name, attributes, text) {
  const attrs = Object.entries(attributes).map(([k, v]) => ` ${k}="${escapeXml(v)}"`).join('');
  return `<${name}${attrs}>${escapeXml(text)}</${name}>`;
}

// A date as the format writes it: seconds, UTC as +00:00.
const mhlDate = (date) => date.toISOString().replace(/\.\d{3}Z$/, '+00:00');

// The path of a file below outDir as a manifest gives it: relative, '/' between folders.
const relativePath = (outDir, file) => path.relative(outDir, file).split(path.sep).join('/');

// The generations already in the folder's ascmhl/: the chain's entries, { sequencenr, path, c4 }.
function readChain(dir) {
  let text;
  try {
    text = fs.readFileSync(path.join(dir, FOLDER, CHAIN), 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return [];
    throw new Error(`Unable to read manifest chain ${path.join(dir, FOLDER, CHAIN)}: ${err.message}`);
  }
  const doc = parseXml(text);
  return [...doc.getElementsByTagNameNS(CHAIN_NS, 'hashlist')].map((entry) => ({
    sequencenr: Number(entry.getAttribute('sequencenr')),
    path: textOf(entry, CHAIN_NS, 'path'),
    c4: textOf(entry, CHAIN_NS, 'c4'),
  }));
}

function textOf(node, ns, name) {
  const found = node.getElementsByTagNameNS(ns, name)[0];
  return found ? found.textContent.trim() : '';
}

function chainText(entries) {
  const rows = entries.map((e) => `  <hashlist sequencenr="${e.sequencenr}">\n` +
    `    ${element('path', {}, e.path)}\n    ${element('c4', {}, e.c4)}\n  </hashlist>\n`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<ascmhldirectory xmlns="${CHAIN_NS}">\n${rows.join('')}</ascmhldirectory>\n`;
}

// A manifest of the outputs `files` ([{ path, bytes, xxh64 }]) with the inputs' hashes in its
// comment (the format has no element for a file outside the folder).
function manifestText(outDir, files, inputs, now) {
  const date = mhlDate(now);
  const comment = inputs && inputs.length > 0 ?
    ['split from:', ...inputs.map((i) => `${i.path} bytes ${i.offset}-${i.offset + i.bytes} xxh64 ${i.xxh64}`)].join('\n') : '';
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

// Writes a file by a temporary name and renames it over `file`, flushed first: a reader finds
// the old file or the new one, never a part.
function replaceFile(file, text) {
  const temp = path.join(path.dirname(file), `.${path.basename(file)}-${process.pid}.tmp`);
  try {
    const fd = fs.openSync(temp, 'w');
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, { force: true });
    throw new Error(`Unable to write manifest ${file}: ${err.message}`);
  }
}

// The next generation's manifest of the outputs `files` and the chain that lists it. Returns
// { path, chain, generation, c4 }.
async function writeManifest(outDir, files, inputs, now = new Date()) {
  const folder = path.join(outDir, FOLDER);
  try {
    fs.mkdirSync(folder, { recursive: true });
  } catch (err) {
    throw new Error(`Unable to make the manifest folder ${folder}: ${err.message}`);
  }
  const chain = readChain(outDir);
  const numbers = [...chain.map((e) => e.sequencenr),
    ...fs.readdirSync(folder).map((name) => MANIFEST_NAME.exec(name)).filter(Boolean).map((m) => Number(m[1]))];
  const generation = Math.max(0, ...numbers) + 1;
  const stamp = now.toISOString().replace(/\.\d{3}Z$/, '').replace('T', '_').replace(/:/g, '');
  const name = `${String(generation).padStart(4, '0')}_${path.basename(path.resolve(outDir))}_${stamp}Z.mhl`;
  const text = manifestText(outDir, files, inputs, now);
  const file = path.join(folder, name);
  replaceFile(file, text);
  const c4 = c4Id(Buffer.from(text, 'utf8'));
  replaceFile(path.join(folder, CHAIN), chainText([...chain, { sequencenr: generation, path: name, c4 }]));
  return { path: file, chain: path.join(folder, CHAIN), generation, c4 };
}

// Every manifest the folder's chain lists, oldest first: { sequencenr, path (of the manifest),
// c4, found (its C4 id now, or null when it is gone), hashes: [{ path, size, xxh64 }] }.
function readManifests(dir) {
  return readChain(dir).sort((a, b) => a.sequencenr - b.sequencenr).map((entry) => {
    const file = path.join(dir, FOLDER, entry.path);
    let bytes;
    try {
      bytes = fs.readFileSync(file);
    } catch (err) {
      if (err.code === 'ENOENT') return { ...entry, path: file, found: null, hashes: [] };
      throw new Error(`Unable to read manifest ${file}: ${err.message}`);
    }
    const doc = parseXml(bytes.toString('utf8'));
    const hashes = [...doc.getElementsByTagNameNS(MHL_NS, 'hash')].map((hash) => {
      const at = hash.getElementsByTagNameNS(MHL_NS, 'path')[0];
      return { path: at ? at.textContent.trim() : '', size: at ? Number(at.getAttribute('size')) : NaN,
        xxh64: textOf(hash, MHL_NS, 'xxh64').toLowerCase() };
    });
    return { ...entry, path: file, found: c4Id(bytes), hashes };
  });
}

module.exports = { writeManifest, readManifests, c4Id, FOLDER, CHAIN };
