// How the operator pages look at an ordinary window: the sessions table
// keeps to its pane at 1280 px, and times read in the pages' language even
// when the browser itself speaks English.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ARTIFACTS, haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
const LONG = 'Здравствуйте, у меня вопрос про заказ https://shop.example/orders/0123456789abcdef0123456789abcdef0123456789 '
  + 'и ещё про доставку в другой город, '.repeat(6);
const WINDOW = { viewport: { width: 1280, height: 800 }, locale: 'en-US' };
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  stack = await startStack({
    extraFiles: { 'config/agents/customer-support-desk-agent/agent.yaml': 'name: customer-support-desk-agent\ninstructions: Help.\n' },
  });
  ({ server, browser } = stack);
  for (const [i, model] of ['assistant', 'customer-support-desk-agent', 'trace-agent'].entries()) {
    const res = await fetch(`${server.base}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ model, messages: [{ role: 'user', content: LONG }], stream: true, session: `layout-${i}` }),
    });
    assert.equal(res.status, 200);
    assert.match(await res.text(), /event: done/);
  }
});

after(async () => {
  await stack?.close();
});

async function tableFit(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector('.tw-scroll');
    const pane = document.querySelector('.pane.center');
    return {
      scroll: scroller.scrollWidth,
      client: scroller.clientWidth,
      table: document.querySelector('.tw-table').getBoundingClientRect().width,
      pane: pane.getBoundingClientRect().width,
      headers: [...document.querySelectorAll('.tw-table thead th')].map((th) => th.textContent),
    };
  });
}

test('sessions: the table fits its pane at 1280 px; the other columns come with the toggle', { skip }, async () => {
  await withPage(browser, 'layout-sessions', async (page, errors) => {
    await page.goto(`${server.base}/sessions`);
    await page.locator('#status-text', { hasText: '3 активных · 0 завершённых' }).waitFor();
    await page.locator('.tw-table tbody tr').nth(2).waitFor();
    const fit = await tableFit(page);
    assert.ok(fit.scroll <= fit.client, `table ${fit.scroll} px in a ${fit.client} px pane`);
    assert.ok(fit.table <= fit.pane, `table ${fit.table} px in a ${fit.pane} px pane`);
    assert.deepEqual(fit.headers, ['Сессия', 'Агент', 'Статус', 'Состояние', 'Активность', 'Последнее сообщение']);
    // The long message is cut to its cell, the long agent name wraps in its own.
    const row = page.locator('.tw-table tbody tr', { hasText: 'layout-1' });
    assert.match(await row.innerText(), /customer-support-desk-agent|customer-/);

    const toggle = page.locator('#columns-toggle');
    await toggle.click();
    assert.equal(await toggle.textContent(), 'Меньше столбцов');
    const all = await tableFit(page);
    assert.deepEqual(all.headers, ['Сессия', 'Агент', 'Статус', 'Состояние', 'Пользователь', 'Создана', 'Активность',
      'Бюджет', 'Стоимость', 'Инструменты', 'Ходы', 'Сообщения', 'Последнее сообщение']);
    assert.equal(await page.locator('.tw-table tbody tr').count(), 3);
    await toggle.click();
    assert.equal(await toggle.textContent(), 'Все столбцы');
    assert.equal((await tableFit(page)).headers.length, 6);
    assert.deepEqual(errors, []);
  }, { base: server.base, loggedIn: true, context: WINDOW });
});

const TIME = /\b\d\d:\d\d:\d\d$/;
const TWELVE_HOURS = /\b\d{1,2}:\d\d(:\d\d)?\s?[AP]M\b/;

test('times: an English browser still reads the pages\' times in 24 hours', { skip }, async () => {
  await withPage(browser, 'layout-times', async (page) => {
    // The browser would write 12-hour times here.
    assert.match(await page.evaluate(() => new Date(2024, 0, 1, 13, 49, 51).toLocaleTimeString()), TWELVE_HOURS);

    await page.goto(`${server.base}/sessions`);
    await page.locator('#status-text', { hasText: 'активных' }).waitFor();
    assert.match(await page.locator('#status-text').textContent(), TIME);
    await page.locator('.tw-table tbody tr', { hasText: 'layout-0' }).click();
    await page.locator('#viewer .events').waitFor();
    assert.doesNotMatch(await page.locator('#viewer').innerText(), TWELVE_HOURS);

    await page.goto(`${server.base}/agents/assistant`);
    await page.locator('#status', { hasText: 'процессов' }).waitFor();
    assert.match(await page.locator('#status').textContent(), TIME);
    await page.locator('.tab', { hasText: 'Сессии' }).click();
    await page.locator('#sessions-list .srow').first().waitFor();
    const sessions = await page.locator('#pane-sessions').innerText();
    assert.doesNotMatch(sessions, TWELVE_HOURS);
    assert.match(sessions, /\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d/);

    for (const path of ['/dashboard', '/budgets', '/cron', '/workflows']) {
      await page.goto(`${server.base}${path}`);
      await page.locator('#status-text', { hasText: /\d\d:\d\d:\d\d/ }).waitFor();
      assert.doesNotMatch(await page.locator('body').innerText(), TWELVE_HOURS, path);
    }
  }, { base: server.base, loggedIn: true, context: WINDOW });
});

// Last: it adds sessions and ends some, which the tests above do not expect.
test('sessions: fifteen rows show in the pane without an inner scroll box; ended ones show their last message', { skip }, async () => {
  const ids = [];
  for (let i = 0; i < 12; i++) {
    const id = `rows-${String(i).padStart(2, '0')}`;
    ids.push(id);
    const res = await fetch(`${server.base}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ model: 'assistant', messages: [{ role: 'user', content: `вопрос номер ${i}` }], stream: true, session: id }),
    });
    assert.match(await res.text(), /event: done/);
  }
  await withPage(browser, 'layout-rows', async (page) => {
    const ended = ids.slice(0, 5);
    for (const id of ended) {
      const r = await page.context().request.post(`${server.base}/v1/sessions/${id}`, { headers: { origin: server.base } });
      assert.equal(r.status(), 200, await r.text());
    }
    await page.goto(`${server.base}/sessions`);
    await page.locator('#status-text', { hasText: '10 активных · 5 завершённых' }).waitFor();
    await page.locator('.tw-table tbody tr').nth(14).waitFor();
    const box = await page.evaluate(() => {
      const scroller = document.querySelector('#table .tw-scroll');
      const rows = [...document.querySelectorAll('.tw-table tbody tr')];
      const last = rows[rows.length - 1].getBoundingClientRect();
      const clip = scroller.getBoundingClientRect();
      return { rows: rows.length, scroll: scroller.scrollHeight, client: scroller.clientHeight, lastBottom: last.bottom, clipBottom: clip.bottom };
    });
    assert.equal(box.rows, 15);
    assert.ok(box.scroll <= box.client + 1, `the table scrolls inside its box: ${box.scroll} px in ${box.client} px`);
    assert.ok(box.lastBottom <= box.clipBottom + 1, 'the last row lies inside the table');
    await page.screenshot({ path: `${ARTIFACTS}/layout-rows.png`, fullPage: true });

    await page.locator('.chip', { hasText: 'Завершённые' }).click();
    for (const id of ended) {
      const row = page.locator('.tw-table tbody tr', { hasText: id });
      assert.match(await row.innerText(), new RegExp(`вопрос номер ${Number(id.slice(5))}`), id);
    }
    await page.screenshot({ path: `${ARTIFACTS}/layout-rows-ended.png` });
  }, { base: server.base, loggedIn: true, context: WINDOW });
});
