// The demo overlay: sites of config/demo.yaml under a tab bar, each with
// the agent that the widget on top talks to.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { haveBrowser, launchBrowser, startFakeModel, startServer, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
// Hosts under .invalid never resolve: the frame shows the proxy's answer.
const SHOP = 'http://shop.invalid/?q=a&b="1"';
const TRACES = 'http://traces.invalid/';
let model;
let server;
let browser;

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  server = await startServer({
    modelUrl: model.baseUrl,
    extraFiles: {
      'config/demo.yaml': [
        'tabs:',
        '  - label: Магазин <&>',
        `    url: '${SHOP}'`,
        '    model: assistant',
        '  - label: Трассы',
        `    url: ${TRACES}`,
        '    model: trace-agent',
        '',
      ].join('\n'),
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await model?.close();
});

function proxied(url) {
  return '/proxy?url=' + encodeURIComponent(url);
}

test('overlay: tabs switch the site frame and the widget agent', { skip }, async () => {
  await withPage(browser, 'overlay-tabs', async (page) => {
    await page.goto(`${server.base}/demo/overlay`);
    const tabs = page.locator('#tabs button');
    assert.deepEqual(await tabs.allTextContents(), ['Магазин <&>', 'Трассы']);
    assert.deepEqual(await page.locator('#tabs button.active').allTextContents(), ['Магазин <&>']);
    assert.equal(await page.locator('#frame').getAttribute('src'), proxied(SHOP));
    const site = page.frameLocator('#frame');
    await site.locator('body').filter({ hasText: /\S/ }).waitFor();

    await page.click('#corvane-btn');
    const chat = page.frameLocator('#corvane-widget iframe');
    await chat.locator('.cw-welcome', { hasText: 'Здравствуйте!' }).waitFor();
    assert.equal(await chat.locator('#cw-model').textContent(), 'assistant');

    await tabs.nth(1).click();
    assert.deepEqual(await page.locator('#tabs button.active').allTextContents(), ['Трассы']);
    assert.equal(await page.locator('#frame').getAttribute('src'), proxied(TRACES));
    await chat.locator('#cw-model', { hasText: 'trace-agent' }).waitFor();
    // The widget changed agent in place: the old dialogue and its welcome are gone.
    assert.equal(await chat.locator('.cw-welcome').count(), 0);
    assert.equal(await page.evaluate(() => window.CORVANE_MODEL), 'trace-agent');
  });
});

test('overlay: the model parameter picks its tab', { skip }, async () => {
  await withPage(browser, 'overlay-model', async (page) => {
    await page.goto(`${server.base}/demo/overlay?model=trace-agent`);
    assert.deepEqual(await page.locator('#tabs button.active').allTextContents(), ['Трассы']);
    assert.equal(await page.locator('#frame').getAttribute('src'), proxied(TRACES));
    await page.click('#corvane-btn');
    await page.frameLocator('#corvane-widget iframe').locator('#cw-model', { hasText: 'trace-agent' }).waitFor();
  });
});
