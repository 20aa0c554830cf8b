// One headless Chromium per test file, a fresh page per test, and a
// screenshot of the page when a test fails.
import { after, before, test } from 'node:test';
import { existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { nodeModules, startServer } from './server.mjs';

export const chromiumPath = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
const artifacts = process.env.CORVANE_TEST_ARTIFACTS || path.join(os.tmpdir(), 'corvane-browser-artifacts');
const haveChromium = existsSync(chromiumPath);

let browser;
let server;

before(async () => {
  if (!haveChromium) return;
  const require = createRequire(path.join(nodeModules, 'index.js'));
  const { chromium } = require('playwright-core');
  server = await startServer();
  browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function artifactName(name) {
  return name.replace(/[^\p{L}\p{N}]+/gu, '_').slice(0, 80) + '.png';
}

// Declares a test that gets a page already showing the harness.
export function pageTest(name, fn) {
  test(name, { skip: haveChromium ? false : `no chromium at ${chromiumPath}` }, async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    try {
      await page.goto(server.url + '/harness.html');
      await fn(page, { baseUrl: server.url, errors });
      if (errors.length) throw errors[0];
    } catch (error) {
      mkdirSync(artifacts, { recursive: true });
      const file = path.join(artifacts, artifactName(name));
      await page.screenshot({ path: file, fullPage: true }).catch(() => {});
      error.message += `\n(screenshot: ${file})`;
      throw error;
    } finally {
      await context.close();
    }
  });
}

// Polls a page function until it returns a truthy value; returns that value.
export async function until(page, fn, arg) {
  // The bound only ends a test whose event never comes; a busy machine may
  // take many seconds to get there.
  const handle = await page.waitForFunction(fn, arg, { timeout: 60000 });
  return handle.jsonValue();
}
