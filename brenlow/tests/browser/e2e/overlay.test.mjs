// The demo overlay: sites of config/demo.yaml under a tab bar, each with
// the agent that the widget on top talks to.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
// Addresses the fetch proxy refuses to fetch: the frame shows its answer,
// and nothing leaves the machine.
const SHOP = 'http://127.0.0.1/shop?q=a&b="1"';
const TRACES = 'http://127.0.0.1/traces';
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  stack = await startStack({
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
  ({ server, browser } = stack);
});

after(async () => {
  await stack?.close();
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
    await site.locator('body', { hasText: '127.0.0.1' }).waitFor();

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

    // A link in the answer opens in the site frame, through the proxy.
    const sent = page.waitForRequest((r) => r.url().endsWith('/v1/chat/completions'));
    await chat.locator('.cw-field').fill('Открой http://127.0.0.1/docs');
    await chat.locator('.cw-field').press('Enter');
    assert.equal((await sent).postDataJSON().model, 'trace-agent');
    // The answer streams in and is drawn once more when it ends: click the finished one.
    await chat.locator('.cw-root:not(.cw-busy)').waitFor();
    const link = chat.locator('.cw-message.cw-assistant a[href="http://127.0.0.1/docs"]');
    const logged = page.waitForEvent('console', (m) => m.text().startsWith('Agent navigated to:'));
    await link.click();
    assert.equal((await logged).text(), 'Agent navigated to: http://127.0.0.1/docs');
    assert.equal(await page.locator('#frame').getAttribute('src'), proxied('http://127.0.0.1/docs'));
    assert.equal(page.context().pages().length, 1); // no new tab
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
