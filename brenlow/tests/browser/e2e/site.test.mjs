// The markdown site in the browser: the index, a document page with its side
// navigation and pager, a plain page, a hand-made page and the not-found
// page render without script errors or content-security-policy violations;
// a diagram block is drawn by the diagram library, served from 127.0.0.1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS, haveBrowser, startStack, withPage } from './harness.mjs';

const MERMAID = path.join(process.env.CORVANE_NODE_MODULES || '', 'mermaid', 'dist', 'mermaid.min.js');
const skip = haveBrowser() ? false : 'no chromium or no fixture program';
const skipDiagram = skip || (fs.existsSync(MERMAID) ? false : `no diagram library at ${MERMAID}`);
let stack;
let library;

const INDEX = [
  '---',
  'title: Корвейн',
  'tagline: Агенты на сервере',
  'footer: © Корвейн',
  'nav:',
  '  - {label: Главная, href: index.html}',
  '  - {label: Начало, href: doc-start.html}',
  'cards:',
  '  - {tag: Новое, title: Руководство, href: guide.html, desc: Как начать}',
  'demos:',
  '  - {icon: "🛒", title: Магазин, href: "https://shop.example.invalid/", desc: Витрина}',
  'extra_pages:',
  '  - {title: Начало, href: doc-start.html, src: docs/start.md, section: Основы}',
  '  - {title: Установка, href: doc-install.html, src: docs/install.md, section: Основы}',
  '  - {title: Схема, href: doc-diagram.html, src: docs/diagram.md, section: Устройство}',
  '---',
  'Добро пожаловать. См. [руководство](guide.md).',
  '',
].join('\n');

// Serves the diagram library's minified build, and nothing else.
async function startLibraryServer() {
  const server = http.createServer((req, res) => {
    if (req.url !== '/mermaid.min.js') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' });
    fs.createReadStream(MERMAID).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/mermaid.min.js`, close: () => new Promise((r) => server.close(r)) };
}

before(async () => {
  if (skip) return;
  if (!skipDiagram) library = await startLibraryServer();
  stack = await startStack({
    // Nothing is ever fetched from outside: without the library the address leads nowhere.
    env: { CORVANE_MERMAID_URL: library ? library.url : 'http://127.0.0.1:9/mermaid.min.js' },
    extraFiles: {
      'config/web/index.md': INDEX,
      'config/web/style.css': 'body{font-family:sans-serif;margin:0 auto;max-width:60rem}.card{display:block}',
      'config/web/pages/guide.md': '# Руководство\n\nСначала [установка](docs/install.md#шаги).\n',
      'config/web/docs/start.md': '# Начало\n\n- [x] прочитать\n- [ ] попробовать\n',
      'config/web/docs/install.md': '# Установка\n\n## Шаги\n\n| шаг | что |\n|---|---|\n| 1 | скачать |\n',
      'config/web/docs/diagram.md': '# Схема\n\n```mermaid\ngraph TD\n  A[Клиент] --> B[Сервер]\n```\n',
      'config/web/about.html': '<!DOCTYPE html><html lang="ru"><head><meta charset="UTF-8"><title>О нас</title></head><body><h1>О нас</h1></body></html>',
    },
  });
});

after(async () => {
  await stack?.close();
  await library?.close();
});

// Opens the page, collects script errors, console errors and policy
// violations, keeps a screenshot, and hands the page to `check`.
async function visit(name, target, check, { allowNotFound = false } = {}) {
  await withPage(stack.browser, `site-${name}`, async (page, errors) => {
    page.on('console', (m) => {
      if (m.type() !== 'error') return;
      if (allowNotFound && /status of 404/.test(m.text())) return;
      errors.push(m.text());
    });
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`csp violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    const response = await page.goto(`${stack.server.base}${target}`, { waitUntil: 'load' });
    await check(page, response);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, `site-${name}.png`), fullPage: true });
    assert.deepEqual(errors, []);
  });
}

test('site: the index', { skip }, async () => {
  await visit('index', '/', async (page, response) => {
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'Корвейн');
    assert.equal(await page.locator('html').getAttribute('lang'), 'ru');
    assert.equal(await page.locator('nav a.active').textContent(), 'Главная');
    assert.equal(await page.locator('.card-grid a.card h3').first().textContent(), 'Руководство');
    assert.equal(await page.locator('.intro a').getAttribute('href'), 'guide.html');
    assert.equal(await page.locator('#demos .demo-card').getAttribute('target'), '_blank');
    assert.equal(await page.locator('footer').textContent(), '© Корвейн');
  });
});

test('site: a document page with side navigation and pager', { skip }, async () => {
  await visit('doc', '/site/doc-install.html', async (page) => {
    assert.equal(await page.title(), 'Установка');
    assert.equal(await page.locator('aside.doc-nav details[open] summary').textContent(), 'Основы');
    assert.equal(await page.locator('aside.doc-nav a.active').textContent(), 'Установка');
    assert.equal(await page.locator('.doc-pager a.prev').textContent(), '← Начало');
    assert.equal(await page.locator('.doc-pager a.next').textContent(), 'Схема →');
    assert.equal(await page.locator('h2 a.anchor').getAttribute('id'), 'шаги');
    assert.equal(await page.locator('article table td').first().textContent(), '1');
  });
});

test('site: a plain page', { skip }, async () => {
  await visit('page', '/guide.html', async (page) => {
    assert.equal(await page.title(), 'Руководство');
    // The converter writes the fragment percent-encoded.
    assert.equal(await page.locator('article p a').getAttribute('href'), 'doc-install.html#' + encodeURIComponent('шаги'));
    assert.equal(await page.locator('aside.doc-nav').count(), 0);
  });
});

test('site: a hand-made page', { skip }, async () => {
  await visit('hand-made', '/about.html', async (page) => {
    assert.equal(await page.locator('h1').textContent(), 'О нас');
  });
});

test('site: the not-found page', { skip }, async () => {
  await visit('not-found', '/nothing.html', async (page, response) => {
    assert.equal(response.status(), 404);
    assert.equal(await page.locator('h1').textContent(), '404');
    assert.equal(await page.locator('a[href="/"]').textContent(), 'На главную');
  }, { allowNotFound: true });
});

test('site: a diagram block becomes a drawing', { skip: skipDiagram }, async () => {
  await visit('diagram', '/doc-diagram.html', async (page) => {
    await page.locator('article svg[id^="mermaid-"]').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('pre code.language-mermaid').count(), 0);
    assert.match(await page.locator('article svg').first().textContent(), /Клиент/);
  });
});
