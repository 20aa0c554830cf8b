// Hostile texts from configuration, chat users and the model reach the widget
// page and the operator's sessions page as text, never as markup.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
const EVIL = '<img src=x onerror="window.__xss=1">';
const EVIL_MODEL = `x'</script>${EVIL}`;
// Echoed by the fake model, so the answer carries it as markdown too.
const NESTED_LINK = '[x](http://a![y](x/autofocus/onfocus=window.__xss=1//))';
const MESSAGE = `${EVIL} ${NESTED_LINK}`;
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  stack = await startStack({
    widgetModel: EVIL_MODEL,
    extraFiles: {
      'config/agents/assistant/agent.yaml': [
        'name: assistant',
        'instructions: You answer questions about orders.',
        `welcome: ${JSON.stringify(EVIL)}`,
        '',
      ].join('\n'),
    },
  });
  ({ server, browser } = stack);
});

after(async () => {
  await stack?.close();
});

test('widget page: default model, welcome, user message and answer show as text', { skip }, async () => {
  await withPage(browser, 'injection-widget', async (page, errors) => {
    await page.goto(`${server.base}/widget`);
    await page.locator('#cw-model').waitFor();
    assert.equal(await page.locator('#cw-model').textContent(), EVIL_MODEL);
    assert.deepEqual(errors, []);

    await page.goto(`${server.base}/widget?model=assistant`);
    await page.locator('.cw-welcome').waitFor();
    assert.equal(await page.locator('.cw-welcome').textContent(), EVIL);
    await page.locator('.cw-field').fill(MESSAGE);
    await page.locator('.cw-field').press('Enter');
    const answer = page.locator('.cw-message.cw-assistant').last();
    await answer.locator('.cw-content', { hasText: 'Ответ на:' }).waitFor();
    await page.locator('.cw-send', { hasText: 'Send' }).waitFor();
    assert.equal(await page.locator('.cw-message.cw-user .cw-content').textContent(), MESSAGE);
    assert.match(await answer.locator('.cw-content').textContent(), new RegExp(`^Ответ на: ${EVIL.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\[x\\]`));
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.locator('#cw [onerror], #cw [onfocus]').count(), 0);
  });
});

test('sessions page: the hostile chat shows as text in the table and the viewer', { skip }, async () => {
  await withPage(browser, 'injection-sessions', async (page) => {
    await page.goto(`${server.base}/sessions`);
    const row = page.locator('.tw-table tbody tr', { hasText: 'onerror' });
    await row.waitFor();
    // The table shows a preview of the message: its start.
    const preview = (await row.locator('td').last().textContent()).replace(/…$/, '');
    assert.ok(preview.startsWith(EVIL) && MESSAGE.startsWith(preview), preview);
    await row.click();
    const viewer = page.locator('#viewer');
    await viewer.locator('.msg').nth(1).waitFor();
    assert.equal(await viewer.locator('.msg').nth(1).locator('pre').textContent(), MESSAGE);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.locator('main img, main [onerror], main [onfocus]').count(), 0);
  }, { base: server.base, loggedIn: true });
});
