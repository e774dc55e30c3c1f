// Headless Chromium (Debian's, driven by playwright-core) uses the demo page as a person
// would: fills the form, attaches files, submits, and the test reads the result page. With
// scripts on, the upload goes by XMLHttpRequest with a progress bar and the result replaces
// the form; with scripts off it is a plain form post. Screenshots go to the artifacts folder.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { startServe } from './serve.mjs';
import {
  assertShowsTheLimitCrossed, assertShowsWhatWasSent, attachments, findBrowser, limitArgs,
  readLimitPageInPage, readResultInPage, sentFields, watchProgressInPage,
} from './upload_page.mjs';

const artifacts = process.env.CORVANE_E2E_ARTIFACTS || tmpdir();


async function fillAndSubmit(page, beforeSubmit = async () => {}) {
  await page.goto(`${server.url}/`);
  for (const [name, value] of sentFields) await page.fill(`[name=${name}]`, value);
  await page.setInputFiles('input[name=files]', attachments);
  await beforeSubmit();
  await page.click('button[type=submit]');
  await page.waitForSelector('main#result', { timeout: 20000 });
}

let server;
let browser;
before(async () => {
  server = await startServe();
  mkdirSync(artifacts, { recursive: true });
  // Each launch runs on a new, empty profile (user-data-dir) that Playwright makes and removes.
  browser = await chromium.launch({
    executablePath: findBrowser('CHROMIUM_PATH', ['chromium', 'chromium-browser']),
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

const readResult = (page) => page.evaluate(readResultInPage);
const watchProgress = (page) => page.evaluate(watchProgressInPage);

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

test('a form past a limit: the headline names the limit and its value', async () => {
  const limited = await startServe(limitArgs);
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${limited.url}/`);
    await page.setInputFiles('input[name=files]', attachments);
    await page.click('button[type=submit]');
    await page.waitForSelector('main#result', { timeout: 20000 });
    assertShowsTheLimitCrossed(await page.evaluate(readLimitPageInPage));
    await page.screenshot({ path: join(artifacts, 'browser-limit.png'), fullPage: true });
  } finally {
    await context.close();
    assert.equal(await limited.stop(), 0);
  }
});
