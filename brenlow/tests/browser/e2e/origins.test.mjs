// What a page of the server reaches and what reaches it from other origins:
// an answer's outside image makes the widget fetch nothing from the other
// host; the widget and the operator pages run under their content security
// policy without a violation; a page of another origin on the same machine
// cannot act with the login cookie, the server's own pages can.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { haveBrowser, launchBrowser, login, startFakeModel, startServer, withPage } from './harness.mjs';

const skip = haveBrowser() ? false : 'no chromium or no fixture program';
let model;
let server;
let browser;
let outside;

// A host of another origin (another port of 127.0.0.1): it counts what it is
// asked for, serves `page` at /page.html and, once given one, a copy of the
// widget loader at /widget.js.
async function startOutside() {
  const hits = [];
  let page = '';
  let loader = null;
  const srv = http.createServer((req, res) => {
    if (req.url === '/page.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
      return;
    }
    if (req.url === '/widget.js' && loader !== null) {
      res.writeHead(200, { 'content-type': 'application/javascript; charset=utf-8' }).end(loader);
      return;
    }
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' }).end();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${srv.address().port}`;
  return {
    base,
    hits,
    setPage: (html) => { page = html; },
    setLoader: (text) => { loader = text; },
    close: () => new Promise((r) => srv.close(r)),
  };
}

before(async () => {
  if (skip) return;
  outside = await startOutside();
  const host = outside.base.replace('http:', '');
  model = await startFakeModel({
    answer: () => [
      'Отчёт готов.',
      '',
      `![chart](${outside.base}/leak.png?d=SECRET)`,
      `![](${host}/scheme-relative.png)`,
      `![slash](/\\${host.slice(2)}/backslash.png)`,
      '![icon](/favicon.ico)',
      '',
    ].join('\n'),
  });
  server = await startServer({
    modelUrl: model.baseUrl,
    extraFiles: {
      'config/cron.yaml': [
        'jobs:',
        '  - name: tea',
        '    template: assistant',
        '    interval_secs: 86400',
        '    prompt: Напомни о чае.',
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
  await outside?.close();
});

// Reports every policy violation of the page's documents as a page error.
async function watchPolicy(page) {
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      setTimeout(() => { throw new Error(`csp violation: ${e.violatedDirective} ${e.blockedURI}`); });
    });
  });
}

test('widget: an outside image in an answer is a link, and nothing is fetched from its host', { skip }, async () => {
  await withPage(browser, 'origins-widget-image', async (page, errors) => {
    const requested = [];
    page.context().on('request', (r) => requested.push(r.url()));
    await watchPolicy(page);
    const res = await page.goto(`${server.base}/widget?model=assistant`);
    const policy = res.headers()['content-security-policy'] || '';
    assert.match(policy, /img-src 'self' data:;/);
    assert.match(policy, /script-src 'self';/);

    await page.locator('.cw-welcome').waitFor();
    await page.locator('.cw-field').fill('Покажи график');
    await page.locator('.cw-field').press('Enter');
    const answer = page.locator('.cw-message.cw-assistant').last();
    await answer.locator('.cw-content', { hasText: 'Отчёт готов.' }).waitFor();
    await page.locator('.cw-send', { hasText: 'Send' }).waitFor();
    // The own image is shown and loaded: the page has done its fetching.
    await answer.locator('img[src="/favicon.ico"]').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.cw-content img')].every((i) => i.complete));

    const links = await answer.locator('.cw-content a').evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
    const host = outside.base.replace('http:', '');
    assert.deepEqual(links, [
      ['chart', `${outside.base}/leak.png?d=SECRET`],
      [`${host}/scheme-relative.png`, `${host}/scheme-relative.png`],
      ['slash', `/\\${host.slice(2)}/backslash.png`],
    ]);
    assert.equal(await answer.locator('img').count(), 1);
    assert.deepEqual(outside.hits, []);
    const foreign = requested.filter((u) => new URL(u).origin !== server.base);
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
  });
});

function directive(policy, name) {
  return policy.split(';').map((d) => d.trim()).find((d) => d.split(' ')[0] === name);
}

test('pages: the widget, the operator and the demo pages run under their policy without a violation', { skip }, async () => {
  await withPage(browser, 'origins-page-policy', async (page, errors) => {
    await watchPolicy(page);
    // Each page with what only its scripts put there.
    const pages = [
      ['/widget?model=assistant', '.cw-welcome', 'Здравствуйте!'],
      ['/dashboard', '#status-text', 'обновлено '],
      ['/sessions', '#status-text', ' активных · '],
      ['/budgets', '#status-text', 'обновлено '],
      ['/cron', '#status-text', 'обновлено '],
      ['/workflows', '#status-text', 'обновлено '],
      ['/agents/assistant', '#crumb-name', 'assistant'],
      ['/demo', '#snippet-origin', server.base],
      ['/demo/overlay', '#notice', 'Вкладки не настроены'],
      ['/login', '#submit', 'Sign in'],
    ];
    for (const [path, slot, text] of pages) {
      const res = await page.goto(server.base + path);
      assert.equal(res.status(), 200, path);
      const policy = res.headers()['content-security-policy'] || '';
      assert.equal(directive(policy, 'script-src'), "script-src 'self'", path);
      assert.equal(directive(policy, 'img-src'), "img-src 'self' data:", path);
      await page.locator(slot, { hasText: text }).first().waitFor({ state: 'attached' });
      if (path.startsWith('/demo')) await page.locator('#corvane-btn').waitFor();
    }
    assert.deepEqual(errors, []);
  }, { base: server.base, loggedIn: true });
});

async function cronRuns(cookie) {
  const res = await fetch(`${server.base}/v1/cron`, { headers: { cookie } });
  assert.equal(res.status, 200);
  const body = await res.json();
  return body.jobs.find((j) => j.name === 'tea').last_run;
}

test('login cookie: a page of another origin cannot run a cron job with it; the server\'s own pages can', { skip }, async () => {
  const target = `${server.base}/v1/cron/tea/run`;
  outside.setPage([
    '<!DOCTYPE html><html><body>',
    '<iframe name="sink"></iframe>',
    `<form id="f" method="post" enctype="text/plain" action="${target}" target="sink">`,
    '<input name="x" value="1"></form>',
    '<script>',
    `fetch(${JSON.stringify(target)}, { method: 'POST', mode: 'no-cors', credentials: 'include',`,
    "  headers: { 'content-type': 'text/plain' }, body: 'x' }).finally(() => document.getElementById('f').submit());",
    '</script></body></html>',
  ].join('\n'));
  const context = await browser.newContext();
  try {
    await login(context, server.base);
    const cookie = (await context.cookies(server.base)).map((c) => `${c.name}=${c.value}`).join('; ');
    assert.match(cookie, /corvane_session=/);
    assert.equal((await context.cookies(server.base))[0].sameSite, 'Strict');
    const page = await context.newPage();
    const answers = [];
    const both = new Promise((resolve) => {
      page.on('response', (r) => {
        if (r.url() !== target) return;
        answers.push(r.status());
        if (answers.length === 2) resolve();
      });
    });
    await page.goto(`${outside.base}/page.html`);
    await both;
    assert.deepEqual(answers, [403, 403]);
    assert.equal(await cronRuns(cookie), null);

    // From the server's own page the same request runs the job.
    await page.goto(`${server.base}/cron`);
    const status = await page.evaluate(async (url) => (await fetch(url, { method: 'POST' })).status, target);
    assert.equal(status, 200);
    const deadline = Date.now() + 60000;
    while ((await cronRuns(cookie)) === null) {
      assert.ok(Date.now() < deadline, 'the job did not run');
      await new Promise((r) => setTimeout(r, 100));
    }
  } finally {
    await context.close();
  }
});

// A shop's page on its own host that only includes the loader from the
// server: the chat opens from the server, and talks to it.
test('widget loader: on another site\'s page the frame and the chat come from the loader\'s server', { skip }, async () => {
  outside.setPage([
    '<!DOCTYPE html><html><head><title>Shop</title></head><body><h1>Shop</h1>',
    `<script src="${server.base}/widget.js" data-model="assistant"></script>`,
    '</body></html>',
  ].join('\n'));
  await withPage(browser, 'origins-loader-elsewhere', async (page, errors) => {
    const requested = [];
    page.context().on('request', (r) => requested.push(r.url()));
    const before = outside.hits.length;
    await page.goto(`${outside.base}/page.html`);
    await page.locator('#corvane-btn').waitFor();
    const src = await page.locator('#corvane-widget iframe').getAttribute('src');
    assert.equal(src, `${server.base}/widget?model=assistant`);
    await page.click('#corvane-btn');
    const chat = page.frameLocator('#corvane-widget iframe');
    await chat.locator('.cw-welcome').waitFor();
    await chat.locator('.cw-field').fill('Покажи график');
    await chat.locator('.cw-field').press('Enter');
    await chat.locator('.cw-message.cw-assistant .cw-content', { hasText: 'Отчёт готов.' }).waitFor();
    await chat.locator('.cw-send', { hasText: 'Send' }).waitFor();
    // The frame's close button closes the widget on the host page.
    await chat.locator('.cw-close').click();
    await page.locator('#corvane-btn').waitFor({ state: 'visible' });

    // Nothing of the widget was asked of the shop's host (the browser asks
    // it for the page's own icon).
    assert.deepEqual(outside.hits.slice(before).filter((u) => u !== '/favicon.ico'), []);
    const api = requested.filter((u) => /\/(health|v1\/)/.test(new URL(u).pathname));
    assert.ok(api.some((u) => u === `${server.base}/v1/chat/completions`), api.join('\n'));
    assert.deepEqual(api.filter((u) => new URL(u).origin !== server.base), []);
    assert.deepEqual(errors, []);
  });
});

// CORVANE_BASE_URL still names the server, whatever host the loader came from.
test('widget loader: CORVANE_BASE_URL names the server over the loader\'s own address', { skip }, async () => {
  outside.setLoader(await (await fetch(`${server.base}/widget.js`)).text());
  outside.setPage([
    '<!DOCTYPE html><html><body>',
    `<script>window.CORVANE_BASE_URL = ${JSON.stringify(server.base + '/')}; window.CORVANE_MODEL = 'assistant';</script>`,
    '<script src="/widget.js"></script>',
    '</body></html>',
  ].join('\n'));
  await withPage(browser, 'origins-loader-base-url', async (page, errors) => {
    await page.goto(`${outside.base}/page.html`);
    await page.locator('#corvane-btn').waitFor();
    const src = await page.locator('#corvane-widget iframe').getAttribute('src');
    assert.equal(src, `${server.base}/widget?model=assistant`);
    await page.evaluate(() => window.Corvane.open());
    await page.frameLocator('#corvane-widget iframe').locator('.cw-welcome').waitFor();
    assert.deepEqual(errors, []);
  });
});
