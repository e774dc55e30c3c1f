// Headless Chromium (Debian's, driven by playwright-core) uses the demo page as a person
// would: fills the form, attaches files, submits, and the test reads the result page. With
// scripts on, the upload goes by XMLHttpRequest with a progress bar and the result replaces
// the form; with scripts off it is a plain form post. Screenshots go to the artifacts folder.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { after, before, test } from 'node:test';
import { deflateSync } from 'node:zlib';

import { chromium } from 'playwright-core';

import { sha256, startServe } from './serve.mjs';

const artifacts = process.env.CORVANE_E2E_ARTIFACTS || tmpdir();

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch { /* not here */ }
    }
  }
  throw new Error('no chromium on PATH; install it (scripts/install-deps) or set CHROMIUM_PATH');
}

// A small PNG (a 32 x 24 gradient), so the result page has an image to preview.
function gradientPng(width, height) {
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

const attachments = [
  { name: 'tiny.png', mimeType: 'image/png', buffer: gradientPng(32, 24) },
  { name: 'notes — ✓.txt', mimeType: 'text/plain',
    buffer: Buffer.from('first line\nsecond line: Grüße\nthird line\n') },
  { name: 'data.bin', mimeType: 'application/octet-stream', buffer: randomBytes(1024 * 1024) },
];

async function fillAndSubmit(page, beforeSubmit = async () => {}) {
  await page.goto(`${server.url}/`);
  await page.fill('input[name=title]', 'Browser upload — ✓');
  await page.fill('input[name=author]', 'Ada <Lovelace>');
  await page.fill('textarea[name=notes]', 'two\nlines');
  await page.setInputFiles('input[name=files]', attachments);
  await beforeSubmit();
  await page.click('button[type=submit]');
  await page.waitForSelector('main#result', { timeout: 20000 });
}

async function readResult(page) {
  return page.evaluate(() => ({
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
  }));
}

function assertShowsWhatWasSent(result) {
  assert.equal(result.status, '-4');
  assert.equal(result.error, null);
  // The browser sends the textarea's line end as CR LF; the page's parser reads it back as LF.
  assert.deepEqual(result.fields, [
    ['title', 'Browser upload — ✓'], ['author', 'Ada <Lovelace>'], ['notes', 'two\nlines']]);
  assert.deepEqual(
    result.files.map(({ name, filename, mimetype, size, sha256: hash }) =>
      ({ name, filename, mimetype, size, sha256: hash })),
    attachments.map((a) => ({ name: 'files', filename: a.name, mimetype: a.mimeType,
                              size: a.buffer.length, sha256: sha256(a.buffer) })));
  assert.equal(result.files[0].imageWidth, 32, 'the PNG preview did not decode');
  assert.match(result.files[1].text, /^first line\nsecond line: Grüße\n/);
}

let server;
let browser;
before(async () => {
  server = await startServe();
  mkdirSync(artifacts, { recursive: true });
  // Each launch runs on a new, empty profile (user-data-dir) that Playwright makes and removes.
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    timeout: 30000,
    // Nothing may reach out of loopback: the network beyond it is closed.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0);
});

// Records every value the page's script gives its progress bar.
function watchProgress(page) {
  return page.evaluate(() => {
    window.progressSeen = [];
    const bar = document.getElementById('bar');
    const value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
    Object.defineProperty(bar, 'value', {
      get() { return value.get.call(this); },
      set(v) { window.progressSeen.push(v); value.set.call(this, v); },
    });
  });
}

test('with scripts: the upload shows its progress and the result replaces the form', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.screenshot({ path: join(artifacts, 'browser-form.png'), fullPage: true });
    await fillAndSubmit(page, () => watchProgress(page));
    // The script posted by XMLHttpRequest: the address is still the form's.
    assert.equal(new URL(page.url()).pathname, '/');
    const progress = await page.evaluate(() => window.progressSeen);
    assert.equal(progress.at(-1), 100, `progress seen: ${progress}`);
    assertShowsWhatWasSent(await readResult(page));
    await page.screenshot({ path: join(artifacts, 'browser-result.png'), fullPage: true });
  } finally {
    await context.close();
  }
});

test('without scripts: a plain form post shows the same result', async () => {
  const context = await browser.newContext({ javaScriptEnabled: false });
  try {
    const page = await context.newPage();
    await fillAndSubmit(page);
    assert.equal(new URL(page.url()).pathname, '/upload');
    assertShowsWhatWasSent(await readResult(page));
  } finally {
    await context.close();
  }
});
