// The agent page: an administrator and a one-template operator in the real
// server, the login redirect, and the embedded widget.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ARTIFACTS, haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
const DESK = { username: 'desk', password: 'desk-pass' };
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  stack = await startStack({ userLines: [`${DESK.username}: {password: ${DESK.password}, templates: [trace-agent]}`] });
  ({ server, browser } = stack);
  // One chat, so that the assistant has a process and a session.
  const res = await fetch(`${server.base}/v1/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-user-id': 'agent-e2e' },
    body: JSON.stringify({ model: 'assistant', messages: [{ role: 'user', content: 'Привет' }], stream: true,
      session: 'agent-page-session' }),
  });
  assert.equal(res.status, 200);
  await res.text();
});

after(async () => {
  await stack?.close();
});

async function loginAs(page, user) {
  const r = await page.context().request.post(`${server.base}/login`, { data: user });
  assert.ok(r.ok(), `login ${user.username}: ${r.status()}`);
}

test('agent page: without login the page goes to the login page', { skip }, async () => {
  await withPage(browser, 'agent-login', async (page) => {
    await page.goto(`${server.base}/agents/assistant`);
    await page.waitForURL((url) => url.pathname === '/login');
    assert.equal(new URL(page.url()).searchParams.get('next'), '/agents/assistant');
  });
});

test('agent page: an administrator sees the agent, its panes and the widget', { skip }, async () => {
  await withPage(browser, 'agent-admin', async (page, errors) => {
    await page.goto(`${server.base}/agents/assistant`);
    assert.equal(await page.title(), 'Corvane — Агент');
    await page.locator('#crumb-name', { hasText: 'assistant' }).waitFor();
    // In the order of GET /v1/templates.
    const listed = (await (await page.context().request.get(`${server.base}/v1/templates`)).json()).templates;
    assert.deepEqual(await page.locator('#agents .row').allTextContents(), listed.map((t) => t.name));
    assert.equal(listed.length, 2);
    assert.equal(await page.locator('#agents .row.current').textContent(), 'assistant');
    assert.deepEqual(await page.locator('.tab').allTextContents(),
      ['Обзор', 'Сессии', 'Конфигурация', 'Инструменты', 'Аналитика', 'Бенчмарки', 'Тест-чат']);
    const overview = page.locator('#pane-overview');
    await overview.getByText('Активные процессы').waitFor();
    await overview.getByText('Живые процессы').waitFor();
    assert.match(await overview.locator('table').textContent(), /assistant/);
    assert.match(await page.locator('#status').textContent(), /процессов · \d+ сессий · /);

    await page.locator('.tab', { hasText: 'Конфигурация' }).click();
    assert.match(await page.locator('#pane-config').textContent(),
      /Правится в config\/agents\/assistant\/agent\.yaml — live reload подхватит изменения без рестарта\./);
    assert.match(await page.locator('#pane-config').textContent(), /Здравствуйте! Я помогу с заказами\./);
    await page.locator('.tab', { hasText: 'Инструменты' }).click();
    await page.locator('#pane-tools').getByText('Инструменты (1)').waitFor();
    assert.match(await page.locator('#pane-tools').textContent(), /report/);
    await page.locator('.tab', { hasText: 'Аналитика' }).click();
    await page.locator('#pane-analytics').getByText('Довольность').waitFor();
    await page.locator('.tab', { hasText: 'Сессии' }).click();
    await page.locator('#sessions-list .srow').first().click();
    await page.locator('#session-detail').getByText('Сообщения').waitFor();

    const frame = page.locator('#chat-frame');
    assert.equal(await frame.getAttribute('src'), '/widget?model=assistant');
    assert.deepEqual(errors, []);
  }, { base: server.base, loggedIn: true });
});

test('agent page: activity that falls into one bucket is one narrow bar between a token and a time axis', { skip }, async () => {
  await withPage(browser, 'agent-activity', async (page) => {
    const detail = await (await page.context().request.get(`${server.base}/v1/agents/assistant`)).json();
    assert.equal(detail.series.length, 1);
    const sum = detail.series[0].prompt_tokens + detail.series[0].completion_tokens;
    await page.goto(`${server.base}/agents/assistant`);
    const activity = page.locator('#pane-overview .activity');
    await activity.waitFor();
    assert.deepEqual(await activity.locator('.y-axis span').allTextContents(), [String(sum), String(Math.round(sum / 2)), '0']);
    const times = await activity.locator('.x-axis span').allTextContents();
    assert.equal(times.length, 5);
    for (const t of times) assert.match(t, /^\d\d:\d\d$/);
    assert.equal(await activity.locator('line.axis').count(), 1);
    const bars = activity.locator('rect.bar');
    assert.equal(await bars.count(), 1);
    const chart = await activity.locator('svg.chart').boundingBox();
    const bar = await bars.first().boundingBox();
    assert.ok(bar.width < chart.width / 50, `a bar of ${bar.width} px in a chart of ${chart.width} px`);
    assert.ok(bar.height > chart.height / 2, 'the one bucket is the tallest');
    await activity.screenshot({ path: `${ARTIFACTS}/agent-activity.png` });
  }, { base: server.base, loggedIn: true });
});

test('agent page: an operator sees its template only and is refused another', { skip }, async () => {
  await withPage(browser, 'agent-operator', async (page) => {
    await loginAs(page, DESK);
    await page.goto(`${server.base}/agents/trace-agent`);
    await page.locator('#crumb-name', { hasText: 'trace-agent' }).waitFor();
    assert.deepEqual(await page.locator('#agents .row').allTextContents(), ['trace-agent']);
    await page.locator('#pane-overview').getByText('Живые процессы').waitFor();

    await page.goto(`${server.base}/agents/assistant`);
    await page.locator('#pane-overview').getByText('Нет доступа к этому агенту.').waitFor();
    assert.equal(await page.locator('#dot').getAttribute('class'), 'dot bad');
  });
});
