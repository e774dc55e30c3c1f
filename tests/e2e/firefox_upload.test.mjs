// Debian's Firefox ESR, headless, driven through WebDriver BiDi by puppeteer-core, uses the
// demo page as a person would: fills the form, attaches files from disk (one whose name holds
// '"', ';' and non-ASCII characters), watches the progress bar while the script uploads, and
// reads the result page that replaces the form. Screenshots go to the artifacts folder.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import { startServe } from './serve.mjs';
import {
  assertShowsTheLimitCrossed, assertShowsWhatWasSent, attachments, findBrowser, limitArgs,
  readLimitPageInPage, readResultInPage, sentFields, watchProgressInPage,
} from './upload_page.mjs';

const artifacts = process.env.CORVANE_E2E_ARTIFACTS || tmpdir();


// The text file gets the name that is hard to carry in a Content-Disposition header.
const files = attachments.map((a, i) => (i === 1 ? { ...a, name: 'report "final"; Zoë ✓.txt' } : a));
// Browsers put a file name in the body with '"' as %22 (HTML's form encoding); ';' and UTF-8 as
// they are.
const sentName = (name) => name.replaceAll('"', '%22');

let server;
let browser;
let folder;
before(async () => {
  server = await startServe();
  mkdirSync(artifacts, { recursive: true });
  folder = mkdtempSync(join(tmpdir(), 'corvane-firefox-'));
  for (const f of files) writeFileSync(join(folder, f.name), f.buffer);
  // A new, empty profile per launch, made and removed by puppeteer.
  browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: findBrowser('FIREFOX_PATH', ['firefox-esr', 'firefox']),
    headless: true,
    timeout: 60000,
    // Nothing may reach out of loopback: updates, telemetry and the like stay off.
    extraPrefsFirefox: {
      'app.update.enabled': false,
      'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false,
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false,
    },
  });
});
after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
  assert.equal(await server?.stop(), 0);
});

test('firefox: the upload shows its progress and the result replaces the form', async () => {
  const page = await browser.newPage();
  try {
    await page.setViewport({ width: 1000, height: 900 });
    await page.goto(`${server.url}/`);
    await page.screenshot({ path: join(artifacts, 'firefox-form.png'), fullPage: true });
    for (const [name, value] of sentFields) await page.type(`[name=${name}]`, value);
    const input = await page.$('input[name=files]');
    await input.uploadFile(...files.map((f) => join(folder, f.name)));
    await page.evaluate(watchProgressInPage);
    await page.click('button[type=submit]');
    await page.waitForSelector('main#result', { timeout: 20000 });
    // The script posted by XMLHttpRequest: the address is still the form's.
    assert.equal(new URL(page.url()).pathname, '/');
    const progress = await page.evaluate(() => window.progressSeen);
    assert.equal(progress.at(-1), 100, `progress seen: ${progress}`);
    assertShowsWhatWasSent(await page.evaluate(readResultInPage), files, sentName);
    await page.screenshot({ path: join(artifacts, 'firefox-result.png'), fullPage: true });
  } finally {
    await page.close();
  }
});

test('firefox: a form past a limit: the headline names the limit and its value', async () => {
  const limited = await startServe(limitArgs);
  const page = await browser.newPage();
  try {
    await page.goto(`${limited.url}/`);
    const input = await page.$('input[name=files]');
    // The files under their own names (the text file's differs in the other test).
    const own = join(folder, 'limit');
    mkdirSync(own, { recursive: true });
    await input.uploadFile(...attachments.map((a) => {
      writeFileSync(join(own, a.name), a.buffer);
      return join(own, a.name);
    }));
    await page.click('button[type=submit]');
    await page.waitForSelector('main#result', { timeout: 20000 });
    assertShowsTheLimitCrossed(await page.evaluate(readLimitPageInPage));
    await page.screenshot({ path: join(artifacts, 'firefox-limit.png'), fullPage: true });
  } finally {
    await page.close();
    assert.equal(await limited.stop(), 0);
  }
});
