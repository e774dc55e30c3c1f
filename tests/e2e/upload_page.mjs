// What the browser tests share, whichever browser and driver run them: the files a person
// attaches, what the result page must show for them, and the scripts run in the page to read
// the result and to watch the progress bar.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { deflateSync } from 'node:zlib';

import { sha256 } from './serve.mjs';

// The browser named by the environment variable `override`, else the first of `names` on PATH.
export function findBrowser(override, names) {
  if (process.env[override]) return process.env[override];
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch { /* not here */ }
    }
  }
  throw new Error(`no ${names[0]} on PATH; install it (scripts/install-deps) or set ${override}`);
}

// A small PNG (a 32 x 24 gradient), so the result page has an image to preview.
export function gradientPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([x * 8, y * 10, 200], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const attachments = [
  { name: 'tiny.png', mimeType: 'image/png', buffer: gradientPng(32, 24) },
  { name: 'notes — ✓.txt', mimeType: 'text/plain',
    buffer: Buffer.from('first line\nsecond line: Grüße\nthird line\n') },
  { name: 'data.bin', mimeType: 'application/octet-stream', buffer: randomBytes(1024 * 1024) },
];

// Reads the result page (run inside the page).
export function readResultInPage() {
  return {
    status: document.getElementById('status').dataset.value,
    error: document.getElementById('error')?.textContent ?? null,
    fields: [...document.querySelectorAll('#fields tr.field')].map((row) => [
      row.querySelector('.name').textContent, row.querySelector('.value').textContent]),
    files: [...document.querySelectorAll('#files .file')].map((file) => ({
      name: file.querySelector('.name').textContent,
      filename: file.querySelector('.filename').textContent,
      mimetype: file.querySelector('.mimetype').textContent,
      size: Number(file.querySelector('.size').dataset.bytes),
      sha256: file.querySelector('.sha256').textContent,
      imageWidth: file.querySelector('img')?.naturalWidth ?? null,
      text: file.querySelector('pre')?.textContent ?? null,
    })),
  };
}

// Records every value the page's script gives its progress bar (run inside the page).
export function watchProgressInPage() {
  window.progressSeen = [];
  const bar = document.getElementById('bar');
  const value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
  Object.defineProperty(bar, 'value', {
    get() { return value.get.call(this); },
    set(v) { window.progressSeen.push(v); value.set.call(this, v); },
  });
}

export const sentFields = [
  ['title', 'Browser upload — ✓'], ['author', 'Ada <Lovelace>'], ['notes', 'two\nlines']];

// `files`: what was attached ({ name, mimeType, buffer }); `sentName` maps a file's name to the
// file name the browser puts in the body.
export function assertShowsWhatWasSent(result, files = attachments, sentName = (name) => name) {
  assert.equal(result.status, '-4');
  assert.equal(result.error, null);
  // The browser sends the textarea's line end as CR LF; the page's parser reads it back as LF.
  assert.deepEqual(result.fields, sentFields);
  assert.deepEqual(
    result.files.map(({ name, filename, mimetype, size, sha256: hash }) =>
      ({ name, filename, mimetype, size, sha256: hash })),
    files.map((a) => ({ name: 'files', filename: sentName(a.name), mimetype: a.mimeType,
                        size: a.buffer.length, sha256: sha256(a.buffer) })));
  assert.equal(result.files[0].imageWidth, 32, 'the PNG preview did not decode');
  assert.match(result.files[1].text, /^first line\nsecond line: Grüße\n/);
}

// A form past a limit of the server's, as a person meets it: the headline names the limit and
// its value, the line beneath it the part that crossed it. `read` gives what
// readLimitPageInPage reads from the result page.
export const limitArgs = ['--max-file-size', '64K'];
export function assertShowsTheLimitCrossed(page) {
  assert.equal(page.headline, 'Failed This upload has a file larger than 64 KiB; this server takes '
    + 'files of at most 64 KiB.');
  assert.equal(page.title, 'This upload has a file larger than 64 KiB; this server takes files of '
    + 'at most 64 KiB.');
  assert.equal(page.explanation, `It was the file "${attachments[2].name}" (field "files").`);
  // The component's number stays in Details, for those who report bugs.
  assert.equal(page.number, '1130');
}

// Reads the page of a failed upload (run inside the page).
export function readLimitPageInPage() {
  return {
    title: document.title,
    headline: document.getElementById('headline').textContent,
    explanation: document.getElementById('explanation')?.textContent ?? null,
    number: document.querySelector('#details .number')?.dataset.value ?? null,
  };
}
