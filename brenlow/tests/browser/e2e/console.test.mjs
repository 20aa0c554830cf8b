// The operator pages after login, over a server that has had one chat, and
// the way to the login page without it.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import { ADMIN, ARTIFACTS, haveBrowser, startStack, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
const PAGES = ['/dashboard', '/sessions', '/budgets', '/cron', '/workflows'];
const SESSION = randomUUID();
// A web-login user written as a mapping without templates, and one with them.
const NO_AGENT = { username: 'nobody', password: 'nobody-pass' };
const DESK = { username: 'desk', password: 'desk-pass' };
let stack;
let server;
let browser;

before(async () => {
  if (skip) return;
  stack = await startStack({
    extraFiles: { 'config/workflows/digest.yaml': 'name: digest\nsteps: []\n' },
    userLines: [`${NO_AGENT.username}: {password: ${NO_AGENT.password}}`,
      `${DESK.username}: {password: ${DESK.password}, templates: [assistant]}`],
  });
  ({ server, browser } = stack);
  // One dialogue with a tool call, as the widget would have it.
  const res = await fetch(`${server.base}/v1/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-user-id': 'e2e-user' },
    body: JSON.stringify({ model: 'assistant', messages: [{ role: 'user', content: 'Покажи отчёт' }], stream: true, session: SESSION }),
  });
  assert.equal(res.status, 200);
  assert.match(await res.text(), /event: done/);
});

after(async () => {
  await stack?.close();
});

async function statusText(page) {
  return page.locator('#status-text').textContent();
}

test('console: without login every page goes to the login page, and back after it', { skip }, async () => {
  await withPage(browser, 'console-login', async (page) => {
    for (const path of PAGES) {
      await page.goto(server.base + path);
      await page.waitForURL((url) => url.pathname === '/login');
      assert.equal(new URL(page.url()).searchParams.get('next'), path);
    }
    await page.fill('#username', ADMIN.username);
    await page.fill('#password', ADMIN.password);
    await page.click('#submit');
    await page.waitForURL((url) => url.pathname === '/workflows');
    await page.locator('#status-text', { hasText: 'обновлено ' }).waitFor();
  });
});

test('console: after login only a path of this site is followed', { skip }, async () => {
  // Another host on loopback, so that a wrong redirect leaves no trace outside.
  const cases = [
    ['/budgets?x=1', '/budgets'],
    ['/%5C127.0.0.2:9/x', '/sessions'],
    ['/%09/127.0.0.2:9/x', '/sessions'],
    ['//127.0.0.2:9/x', '/sessions'],
    ['/%2F127.0.0.2:9/x', '/sessions'],
    ['http://127.0.0.2:9/x', '/sessions'],
    ['/%0d%0a/x', '/sessions'],
    ['/javascript:alert(1)', '/sessions'],
  ];
  for (const [next, landing] of cases) {
    await withPage(browser, 'console-next', async (page) => {
      await page.goto(`${server.base}/login?next=${encodeURIComponent(next)}`);
      await page.fill('#username', ADMIN.username);
      await page.fill('#password', ADMIN.password);
      await page.click('#submit');
      await page.waitForURL((url) => url.pathname !== '/login');
      const url = new URL(page.url());
      assert.equal(url.host, new URL(server.base).host, next);
      assert.equal(url.pathname, landing, next);
    });
  }
});

test('console: a login limited to no agent is told so on every page instead of empty ones', { skip }, async () => {
  const expected = 'Этому входу не открыт ни один агент: в auth.users (или auth.admin_tokens) у него нет templates. ' +
    'Администратора задаёт краткая запись «имя: пароль».';
  await withPage(browser, 'console-no-agent', async (page) => {
    const r = await page.context().request.post(`${server.base}/login`, { data: NO_AGENT });
    assert.equal(r.status(), 200);
    for (const path of PAGES) {
      await page.goto(server.base + path);
      const notice = page.locator('#no-agent');
      await notice.waitFor();
      assert.equal(await page.locator('body').getAttribute('data-access'), 'none', path);
      assert.equal(await notice.textContent(), expected, path);
      // Nothing else of the page's body is shown: the notice is all of it.
      const shown = await page.locator('main > *').evaluateAll((nodes) =>
        nodes.filter((n) => getComputedStyle(n).display !== 'none').map((n) => n.id));
      assert.deepEqual(shown, ['no-agent'], path);
      assert.equal(await page.locator('.topbar nav a').count(), 5, path);
    }
    await page.goto(`${server.base}/dashboard`);
    await page.locator('#no-agent').waitFor();
    await page.screenshot({ path: `${ARTIFACTS}/console-no-agent.png` });
  }, { base: server.base });
  // An operator of one agent and the administrator see their pages.
  for (const user of [DESK, null]) {
    await withPage(browser, 'console-some-agent', async (page) => {
      if (user) await page.context().request.post(`${server.base}/login`, { data: user });
      await page.goto(`${server.base}/sessions`);
      await page.locator('#status-text', { hasText: 'агентов · ' }).waitFor();
      await page.locator('body[data-access="some"]').waitFor();
      assert.equal(await page.locator('#no-agent').count(), 0);
      assert.equal(await page.locator('#table').isVisible(), true);
    }, { base: server.base, loggedIn: !user });
  }
});

test('console: dashboard cards and panels show the server', { skip }, async () => {
  await withPage(browser, 'console-dashboard', async (page) => {
    await page.goto(`${server.base}/dashboard`);
    await page.locator('#status-text', { hasText: /^обновлено / }).waitFor();
    assert.equal(await page.title(), 'Corvane — Дашборд');
    const cards = page.locator('#cards .card');
    assert.deepEqual(await cards.locator('.label').allTextContents(), [
      'Процессор', 'Память', 'Активные сессии', 'Всего сессий', 'Процессы', 'Агенты', 'Бюджетные группы',
      'Потрачено токенов (live)', 'Потрачено группами (всего)', 'Uptime',
    ]);
    const value = async (label) => (await cards.filter({ hasText: label }).locator('.value').innerText()).trim();
    assert.match(await value('Процессор'), /^\d+(,\d)? %$/);
    assert.match(await value('Память'), /^\d+(,\d)? [КМГТ]?Б \/ \d+(,\d)? [КМГТ]?Б$/);
    assert.equal(await value('Активные сессии'), '1');
    assert.equal(await value('Всего сессий'), '1');
    assert.equal(await value('Агенты'), '2');
    assert.equal(await value('Потрачено токенов (live)'), '368');
    // The session's group over its life, and since when it counts.
    assert.equal(await value('Потрачено группами (всего)'), '368');
    assert.match(await cards.filter({ hasText: 'Потрачено группами' }).locator('.sub').innerText(), /^с \S/);
    assert.match(await value('Uptime'), /^\d+ (с|мин \d+ с)$/);
    const settings = await page.locator('#settings').innerText();
    assert.match(settings, /Модель\s+fake-model/);
    assert.match(settings, /Web login\s+вкл · пользователей: 3/);
    // One chat wrote token events: the token chart has data.
    assert.equal(await page.locator('#tokens-empty').isVisible(), false);
  }, { base: server.base, loggedIn: true });
});

test('console: budgets shows groups and processes', { skip }, async () => {
  await withPage(browser, 'console-budgets', async (page) => {
    await page.goto(`${server.base}/budgets`);
    await page.locator('#status-text', { hasText: /^обновлено .* · окно скорости: 60 мин$/ }).waitFor();
    // The session's own group, selected as the first one.
    const group = page.locator('#groups .group-row.active');
    assert.match(await group.innerText(), /^session-[0-9a-f-]+\s+ok[\s\S]*процессов: 1 · 368 \/ 200\s000$/);
    const detail = await page.locator('#detail').innerText();
    assert.match(detail, /За всё время\s+368 \/ 200\s000/);
    assert.match(detail, /1\. На пользователя\s+выключен/);
    const procs = page.locator('#processes tbody tr');
    assert.equal(await procs.count(), 1);
    const cells = (await procs.locator('td').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    assert.equal(cells.length, 14);
    assert.deepEqual(cells.slice(1, 4), [`assistant#${SESSION.slice(0, 12)}`, 'ready', `session-${SESSION.slice(0, 12)}`]);
    assert.deepEqual(cells.slice(6, 12), ['368 / ∞', '320', '48', '0', '$0.0000', '1']);
  }, { base: server.base, loggedIn: true });
});

test('console: cron shows its jobs; workflows list the configured workflow', { skip }, async () => {
  await withPage(browser, 'console-cron-workflows', async (page) => {
    for (const [path, title] of [['/cron', 'Cron'], ['/workflows', 'Workflows']]) {
      await page.goto(server.base + path);
      await page.locator('#status-text', { hasText: 'обновлено ' }).waitFor();
      assert.equal(await page.title(), `Corvane — ${title}`);
      assert.equal(await page.locator('.topbar .crumb').textContent(), `/ ${title}`);
      assert.equal(await page.locator('#status-dot.dead').count(), 0);
      assert.equal(await page.locator('.topbar nav a').count(), 5);
    }
    // The workflow of the configuration, no runs yet.
    await page.locator('#workflows .row[data-name="digest"]').waitFor();
    assert.equal(await page.locator('#workflows .row').count(), 2);
    assert.equal(await page.locator('#runs .empty').textContent(), 'Запусков нет');
    assert.equal(await page.locator('#pager-text').textContent(), '0 запусков');
  }, { base: server.base, loggedIn: true });
});

// Last: it ends the session that the other pages show.
test('console: sessions lists the chat, shows its context and ends it', { skip }, async () => {
  await withPage(browser, 'console-sessions', async (page) => {
    await page.goto(`${server.base}/sessions`);
    await page.locator('#status-text', { hasText: '1 активных · 0 завершённых · 2 агентов · ' }).waitFor();
    const row = page.locator('.tw-table tbody tr', { hasText: SESSION.slice(0, 12) });
    assert.match(await row.innerText(), /assistant\s+активна\s+ready/);
    assert.match(await row.innerText(), /Покажи отчёт/);
    // The page's own widget talks to the trace agent, on the server the loader came from.
    assert.equal(await page.locator('#corvane-widget iframe').getAttribute('src'), `${server.base}/widget?model=trace-agent`);
    await row.click();

    const viewer = page.locator('#viewer');
    await viewer.locator('.mono', { hasText: SESSION }).first().waitFor();
    const messages = viewer.locator('.msg');
    assert.deepEqual(await messages.locator('.msg-head .pill').allTextContents(),
      ['system', 'user', 'assistant', 'tool', 'assistant']);
    assert.match(await messages.nth(1).innerText(), /Покажи отчёт/);
    assert.match(await messages.nth(2).locator('.call').innerText(), /report\s+\{\}/);
    assert.match(await messages.nth(3).innerText(), /call_1\s+3 cities, 64 orders/);
    assert.match(await messages.nth(4).innerText(), /Ответ на: Покажи отчёт/);
    assert.match(await viewer.innerText(), /session_created/);

    // Ending it from the viewer moves it to the ended sessions.
    let asked = null;
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      dialog.accept();
    });
    await viewer.locator('#end-session').click();
    await viewer.locator('.placeholder', { hasText: 'Сессия завершена.' }).waitFor();
    assert.equal(asked, `Завершить сессию ${SESSION.slice(0, 12)}?`);
    await page.locator('#status-text', { hasText: '0 активных · 1 завершённых · 2 агентов · ' }).waitFor();
    await page.locator('.chip', { hasText: 'Завершённые' }).click();
    assert.match(await row.innerText(), /assistant\s+завершена\s+terminated/);
  }, { base: server.base, loggedIn: true });
});
