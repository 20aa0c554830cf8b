// The chat widget on a host page, talking to an agent of the real server
// that is backed by the fake model service.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { ADMIN, haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  // Prices high enough that the costs of one turn show in four decimals.
  stack = await startStack({
    providerLines: ['pricing:', '  prompt_per_million: 1000', '  completion_per_million: 2000'],
  });
  ({ server, browser } = stack);
});

after(async () => {
  await stack?.close();
});

async function operatorSessions() {
  const login = await fetch(`${server.base}/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(ADMIN),
  });
  assert.equal(login.status, 200);
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const res = await fetch(`${server.base}/v1/sessions`, { headers: { cookie } });
  assert.equal(res.status, 200);
  return res.json();
}

test('widget: a report answer with its tool card, table and file; a reload resumes the session, closing ends it', { skip }, async () => {
  await withPage(browser, 'widget-report', async (page) => {
    await page.goto(`${server.base}/demo`);
    const frameBox = page.locator('#corvane-widget iframe');
    await page.locator('#corvane-btn').waitFor();
    assert.equal(await frameBox.isVisible(), false);
    await page.click('#corvane-btn');
    await frameBox.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#corvane-btn').isVisible(), false);

    const chat = page.frameLocator('#corvane-widget iframe');
    await chat.locator('.cw-welcome', { hasText: 'Здравствуйте! Я помогу с заказами.' }).waitFor();
    assert.equal(await chat.locator('#cw-model').textContent(), 'assistant');

    const sent = page.waitForRequest((r) => r.url().endsWith('/v1/chat/completions'));
    await chat.locator('.cw-field').fill('Покажи отчёт');
    await chat.locator('.cw-field').press('Enter');
    const session = (await sent).postDataJSON().session;
    assert.match(session, /^[0-9a-f-]{36}$/);

    const answer = chat.locator('.cw-message.cw-assistant').last();
    await answer.locator('.cw-content', { hasText: 'Ответ на: Покажи отчёт' }).waitFor();
    await chat.locator('.cw-send', { hasText: 'Send' }).waitFor();

    // Consumer mode: the card is there but hidden until the answer is expanded.
    const card = answer.locator('.tool-card[data-name="report"]');
    assert.equal(await card.count(), 1);
    assert.equal(await card.isVisible(), false);
    await answer.locator('.cw-status').click();
    await card.waitFor({ state: 'visible' });
    assert.equal(await card.locator('.tool-label').textContent(), '3 cities, 64 orders');

    const table = answer.locator('.cw-table-block');
    assert.equal(await table.locator('.cw-table-title').textContent(), 'Заказы по городам');
    assert.deepEqual(await table.locator('th').allTextContents(), ['city', 'orders']);
    assert.deepEqual(await table.locator('tbody tr').allInnerTexts(), ['Москва\t42', 'Казань\t17', 'Пермь\t5']);

    const file = answer.locator('a.cw-file');
    assert.equal(await file.textContent(), '📄 orders.csv');
    assert.equal(await file.evaluate(async (a) => (await (await fetch(a.href)).blob()).type), 'text/csv');
    const [download] = await Promise.all([page.waitForEvent('download'), file.click()]);
    assert.equal(download.suggestedFilename(), 'orders.csv');
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'city,orders\nМосква,42\n');

    // Two turns of the model: 120 + 8 and 200 + 40 tokens at the test prices.
    assert.equal(await chat.locator('#cw-cost').textContent(), '$0.4160 | 368 tokens');

    // A vote carries the answer's details.
    const vote = page.waitForRequest((r) => r.url().endsWith('/v1/feedback'));
    await answer.locator('.cw-like').click();
    const voted = await vote;
    assert.equal((await voted.response()).status(), 200);
    const feedback = voted.postDataJSON();
    assert.equal(feedback.value, 'like');
    assert.equal(feedback.session, session);
    assert.equal(feedback.template, 'assistant');
    assert.equal(feedback.user_text, 'Покажи отчёт');
    assert.match(feedback.answer_text, /Ответ на: Покажи отчёт/);
    assert.match(feedback.message_id, /^[0-9a-f-]{36}$/);

    // A reload keeps the dialogue's session; the host page sends through Corvane.send.
    await page.reload();
    const again = page.waitForRequest((r) => r.url().endsWith('/v1/chat/completions'));
    await page.click('#hero-ask');
    assert.equal(await page.locator('#toast').textContent(), '💬 Отправлено: Расскажи о своих возможностях');
    await frameBox.waitFor({ state: 'visible' });
    assert.equal((await again).postDataJSON().session, session);
    await chat.locator('.cw-message.cw-assistant .cw-content', { hasText: 'Ответ на: Расскажи о своих возможностях' })
      .waitFor();

    let list = await operatorSessions();
    const row = list.sessions.find((s) => s.session_id === session);
    assert.ok(row, `session ${session} not among ${JSON.stringify(list.sessions.map((s) => s.session_id))}`);
    assert.equal(row.template, 'assistant');
    assert.equal(row.last_user_message, 'Расскажи о своих возможностях');
    assert.equal(row.tool_call_count, 1);

    // Closing the widget ends the dialogue's session.
    const ended = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith(`/v1/sessions/${session}`));
    await chat.locator('.banner .cw-close').click();
    await frameBox.waitFor({ state: 'hidden' });
    await page.locator('#corvane-btn').waitFor({ state: 'visible' });
    // The session belongs to the widget's signed user: the beacon proves it.
    const beacon = JSON.parse((await ended).postData() || '{}');
    assert.equal(typeof beacon.user_token, 'string');
    assert.ok(beacon.user_token.length > 0);
    for (let i = 0; i < 50 && list.sessions.some((s) => s.session_id === session); i++) {
      await new Promise((r) => setTimeout(r, 100));
      list = await operatorSessions();
    }
    assert.equal(list.sessions.some((s) => s.session_id === session), false);
    assert.ok(list.history.some((s) => s.session_id === session && s.status !== 'active'));
  });
});

// The server sends an answer's text in one final token; a streaming model
// behind it may send many pieces. A fake fetch in the widget frame plays
// such a stream with pauses longer than the typing of each piece.
const FAKE_STREAM = `
(() => {
  const realFetch = window.fetch.bind(window);
  window.__streams = [];
  window.fetch = (url, init) => {
    if (!String(url).endsWith('/v1/chat/completions')) return realFetch(url, init);
    const events = window.__streams.shift() || [];
    if (!Array.isArray(events)) return Promise.resolve(new Response(events.body, { status: events.status }));
    const encoder = new TextEncoder();
    const body = new ReadableStream({
      async start(controller) {
        for (const [name, data, pause] of events) {
          await new Promise((r) => setTimeout(r, pause || 0));
          controller.enqueue(encoder.encode('event: ' + name + '\\ndata: ' + JSON.stringify(data) + '\\n\\n'));
        }
        controller.close();
      },
    });
    return Promise.resolve(new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } }));
  };
})();
`;

test('widget page: streamed pieces make one answer; an empty answer and a refused request end the busy state', { skip }, async () => {
  await withPage(browser, 'widget-stream', async (page) => {
    await page.addInitScript(FAKE_STREAM);
    await page.goto(`${server.base}/widget`);
    await page.locator('.cw-field').waitFor();
    await page.evaluate(() => {
      window.__streams.push([
        ['token', { content: 'Первая строка,', final: false }, 10],
        ['token', { content: ' ещё текст\n', final: false }, 150],
        ['tool_call', { name: 'lookup', body: 'Ищу' }, 150],
        ['tool_result', { name: 'lookup', body: 'Нашёл ↵ две строки' }, 10],
        ['token', { content: 'Вторая строка.', final: false }, 10],
        ['budget', { cached: 0, completion: 5, cost: '$0.0001', prompt: 12, tokens: 17, total: 17 }, 10],
        ['done', {}, 150],
      ]);
      window.__streams.push([['done', {}, 10]]);
      window.__streams.push({ status: 400, body: '{"error":"messages must not be empty"}' });
      window.__streams.push([['token', { content: 'Снова здесь', final: true }, 10], ['done', {}, 10]]);
      window.__streams.push([
        ['token', { content: '{"cities":[', final: true }, 10],
        ['token', { content: "Error: the answer was cut at the model's length limit", final: true }, 10],
        ['error', { error: "the answer was cut at the model's length limit" }, 10],
      ]);
    });

    await page.locator('.cw-field').fill('Расскажи');
    await page.locator('.cw-field').press('Enter');
    const answer = page.locator('.cw-message.cw-assistant').last();
    await page.locator('.cw-send', { hasText: 'Send' }).waitFor();
    const content = answer.locator('.cw-content');
    assert.deepEqual(await content.locator('p').allTextContents(), ['Первая строка, ещё текст', 'Вторая строка.']);
    assert.equal(await content.locator('.tool-card.tool-result[data-name="lookup"]').count(), 1);
    // The result's line mark is a line break again; a small count is shown whole.
    assert.equal(await content.locator('.tool-card.tool-result .tool-label').innerHTML(), 'Нашёл<br>две строки');
    assert.equal(await page.locator('#cw-cost').textContent(), '$0.0001 | 17 tokens');
    assert.equal(await answer.locator('.cw-cursor').count(), 0);
    assert.equal(await answer.locator('.cw-like').count(), 1);

    await page.locator('.cw-field').fill('Ещё');
    await page.locator('.cw-field').press('Enter');
    await page.locator('.cw-send', { hasText: 'Send' }).waitFor();
    assert.equal(await page.locator('.cw-field').isEnabled(), true);
    assert.equal(await page.locator('.cw-message.cw-assistant').count(), 2);

    // A refused request: the server's text in an error bubble instead of the empty answer.
    await page.locator('.cw-field').fill('Третий');
    await page.locator('.cw-field').press('Enter');
    const error = page.locator('.cw-message.cw-error');
    await error.waitFor();
    assert.match(await error.innerText(), /^⚠️ \{"error":"messages must not be empty"\}/);
    assert.equal(await page.locator('.cw-message.cw-assistant').count(), 2);
    assert.equal(await page.locator('.cw-field').isEnabled(), true);
    assert.equal(await page.locator('.cw-cursor').count(), 0);
    await error.locator('button', { hasText: '🔄 Retry' }).click();
    await page.locator('.cw-message.cw-assistant .cw-content', { hasText: 'Снова здесь' }).waitFor();
    assert.deepEqual(await page.locator('.cw-message.cw-user .cw-content').allTextContents(),
      ['Расскажи', 'Ещё', 'Третий', 'Третий']);

    // An answer the provider cut: what came stays, its failure shows once, in the error bubble.
    await page.locator('.cw-field').fill('JSON');
    await page.locator('.cw-field').press('Enter');
    const cut = page.locator('.cw-message.cw-error').last();
    await page.locator('.cw-message.cw-error', { hasText: 'length limit' }).waitFor();
    assert.match(await cut.innerText(), /^⚠️ the answer was cut at the model's length limit/);
    const kept = page.locator('.cw-message.cw-assistant').last();
    assert.equal((await kept.locator('.cw-content').innerText()).trim(), '{"cities":[');
    assert.equal(await page.locator('.cw-message', { hasText: 'Error: ' }).count(), 0);
  });
});
