// A browser upload through the demo page lands in the object store: headless Chromium (Debian's,
// driven by playwright-core) fills the form and submits it to corvane-serve --store, whose
// store is Ceph's RADOS Gateway on loopback (scripts/local-s3, started and stopped here); the
// test then lists the bucket and reads every object back with curl's SigV4, and each has the
// bytes the browser sent and the key the result page showed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { sha256, startServe } from './serve.mjs';
import {
  assertShowsWhatWasSent, attachments, findBrowser, readResultInPage, sentFields,
} from './upload_page.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// `scripts/local-s3 run DIR`: resolves with its settings once it takes signed requests. The
// ports it picks are free when it picks them; should another process bind one before its daemon
// does, the start fails and the store is started again afresh (up to three times).
async function startStore() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startStoreOnce();
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

function startStoreOnce() {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-s3-'));
  const child = spawn(join(root, 'scripts', 'local-s3'), ['run', dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const killOnExit = () => child.kill('SIGTERM');
  process.once('exit', killOnExit);
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    const env = {};
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`local-s3 did not start: ${log}`));
    }, 60000);
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const at = line.indexOf('=');
      if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
      if (!env.AWS_SECRET_ACCESS_KEY) return;
      clearTimeout(timer);
      lines.close();
      resolve({
        env, dir,
        stop: async () => {
          if (child.exitCode === null) child.kill('SIGTERM');
          await exited;
          process.removeListener('exit', killOnExit);
          rmSync(dir, { recursive: true, force: true });
        },
      });
    });
    exited.then((code) => {
      clearTimeout(timer);
      process.removeListener('exit', killOnExit);
      rmSync(dir, { recursive: true, force: true });
      reject(new Error(`local-s3 exited (${code}): ${log}`));
    });
  });
}

// One signed GET of the store, through curl (which signs it; the hash header is ours to send).
function s3Get(env, path) {
  return execFileSync('curl', [
    '-sS', '--fail', '--max-time', '20', '--aws-sigv4', 'aws:amz:us-east-1:s3',
    '--user', `${env.AWS_ACCESS_KEY_ID}:${env.AWS_SECRET_ACCESS_KEY}`,
    '-H', 'x-amz-content-sha256: UNSIGNED-PAYLOAD', `${env.S3_ENDPOINT}${path}`,
  ], { maxBuffer: 64 << 20 });
}

let store;
let server;
let browser;
before(async () => {
  store = await startStore();
  server = await startServe([
    '--store', `s3://${store.env.S3_BUCKET}/browser`, '--s3-endpoint', store.env.S3_ENDPOINT,
    '--s3-path-style', '--s3-credentials', join(store.dir, 'credentials')]);
  browser = await chromium.launch({
    executablePath: findBrowser('CHROMIUM_PATH', ['chromium', 'chromium-browser']),
    headless: true,
    timeout: 30000,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0);
  await store?.stop();
});

test('a browser upload through the demo page lands in the bucket with its bytes', async () => {
  const context = await browser.newContext();
  let shown;
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    for (const [name, value] of sentFields) await page.fill(`[name=${name}]`, value);
    await page.setInputFiles('input[name=files]', attachments);
    await page.click('button[type=submit]');
    await page.waitForSelector('main#result', { timeout: 20000 });
    assertShowsWhatWasSent(await page.evaluate(readResultInPage));
    // The result page says where each file went.
    shown = await page.evaluate(() =>
      [...document.querySelectorAll('#files .file .stored')].map((e) => e.textContent));
  } finally {
    await context.close();
  }
  const listing = s3Get(store.env, `/${store.env.S3_BUCKET}?list-type=2&prefix=browser%2F`)
    .toString();
  const keys = [...listing.matchAll(/<Key>([^<]*)<\/Key>/g)].map((m) => m[1]);
  assert.equal(keys.length, attachments.length, listing);
  assert.deepEqual([...shown].sort(), keys.map((k) => `s3://${store.env.S3_BUCKET}/${k}`).sort());
  for (const file of attachments) {
    // The key ends in the file's name, made safe as --save makes it.
    const key = keys.find((k) => k.endsWith(`/${file.name}`));
    assert.ok(key, `no object for ${file.name} among ${keys}`);
    const encoded = key.split('/').map(encodeURIComponent).join('/');
    const bytes = s3Get(store.env, `/${store.env.S3_BUCKET}/${encoded}`);
    assert.equal(sha256(bytes), sha256(file.buffer), key);
  }
});
