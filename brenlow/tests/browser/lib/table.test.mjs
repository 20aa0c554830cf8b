// TableWidget and the data-source functions.
import assert from 'node:assert/strict';
import { pageTest, until } from '../support/browser.mjs';

// A data source whose answers the test releases one by one: every query is
// recorded in `window.queries`, `window.answer(i, page)` resolves the i-th.
async function installControlledSource(page) {
  await page.evaluate(() => {
    window.queries = [];
    const waiting = [];
    window.answer = (i, result) => waiting[i].resolve(result);
    window.fail = (i) => waiting[i].reject(new Error('boom'));
    window.controlled = {
      fetchPage(query) {
        window.queries.push(query);
        return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
      },
    };
  });
}

const bodyTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.tw-root tbody tr')].map((tr) => tr.textContent));

pageTest('arrayTableDataSource filters, sorts with missing values last, and slices', async (page) => {
  const out = await page.evaluate(async () => {
    const ds = await import('/dist/datasource.js');
    const rows = [
      { name: 'Beta', n: 10, note: 'x' },
      { name: 'alpha', n: 9, note: 'findme' },
      { name: 'Gamma', n: null, note: 'y' },
      { name: 'delta', n: 100, note: 'z' },
      { name: 'epsilon', note: 'ALPHA in note' },
    ];
    const onlyName = ds.arrayTableDataSource([{ key: 'name' }, { key: 'n' }], rows);
    const noColumns = ds.arrayTableDataSource(null, rows);
    const names = (p) => p.rows.map((r) => r.name);
    return {
      asc: names(await onlyName.fetchPage({ offset: 0, limit: 10, sort: { key: 'n', dir: 'asc' } })),
      desc: names(await onlyName.fetchPage({ offset: 0, limit: 10, sort: { key: 'n', dir: 'desc' } })),
      byName: names(await onlyName.fetchPage({ offset: 0, limit: 10, sort: { key: 'name', dir: 'asc' } })),
      searchColumns: names(await onlyName.fetchPage({ offset: 0, limit: 10, search: 'ALPHA' })),
      searchFirstRowKeys: names(await noColumns.fetchPage({ offset: 0, limit: 10, search: 'ALPHA' })),
      page: await onlyName.fetchPage({ offset: 2, limit: 2 }),
      last: await onlyName.fetchPage({ offset: 4, limit: 2 }),
      objectForm: (await ds.arrayTableDataSource({ rows: [{ a: 1 }] }).fetchPage({ offset: 0, limit: 5 })).rows,
      helpers: {
        columns: ds.defaultColumns([{ a: 1 }, { b: 2, a: 3 }]),
        filtered: ds.filterRows([{ a: 'Foo' }, { a: 'bar' }], 'fO'),
        sorted: ds.sortRows([{ a: 'b' }, { a: undefined }, { a: 'a' }], { key: 'a', dir: 'desc' }),
        flat: ds.flattenTree([{ id: 1, children: [{ id: 2, children: [{ id: 3 }] }] }, { id: 4 }])
          .map((e) => [e.node.id, e.depth, e.parent?.id ?? null]),
      },
    };
  });
  assert.deepEqual(out.asc, ['alpha', 'Beta', 'delta', 'Gamma', 'epsilon']);
  assert.deepEqual(out.desc, ['delta', 'Beta', 'alpha', 'Gamma', 'epsilon']);
  assert.deepEqual(out.byName, ['alpha', 'Beta', 'delta', 'epsilon', 'Gamma']);
  assert.deepEqual(out.searchColumns, ['alpha']);
  assert.deepEqual(out.searchFirstRowKeys, ['alpha', 'epsilon']);
  assert.deepEqual(out.page.rows.map((r) => r.name), ['Gamma', 'delta']);
  assert.deepEqual([out.page.total, out.page.hasMore, out.page.nextOffset], [5, true, 4]);
  assert.deepEqual([out.last.rows.length, out.last.hasMore, out.last.nextOffset], [1, false, 5]);
  assert.deepEqual(out.objectForm, [{ a: 1 }]);
  assert.deepEqual(out.helpers, {
    columns: [{ key: 'a', title: 'a', sortable: true }, { key: 'b', title: 'b', sortable: true }],
    filtered: [{ a: 'Foo' }],
    sorted: [{ a: 'b' }, { a: 'a' }, { a: undefined }],
    flat: [[1, 0, null], [2, 1, 1], [3, 2, 2], [4, 0, null]],
  });
});

pageTest('jsonTableDataSource and jsonTreeDataSource: parameters, answers, errors', async (page, { baseUrl }) => {
  const seen = [];
  await page.route('**/api/**', async (route) => {
    const req = route.request();
    seen.push([req.method(), req.url().replace(baseUrl, ''), req.postData()]);
    const url = new URL(req.url());
    if (url.pathname === '/api/missing') return route.fulfill({ status: 404, body: 'nope' });
    if (url.pathname === '/api/bare') return route.fulfill({ contentType: 'application/json', body: '[{"a":1},{"a":2}]' });
    if (url.pathname === '/api/tree') {
      const parent = url.searchParams.get('parent');
      const body = parent === '' ? [{ id: 'r', label: 'Root', hasChildren: true }] : { nodes: [{ id: parent + '.1', label: 'Child' }] };
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(body) });
    }
    return route.fulfill({ contentType: 'application/json', body: '{"rows":[{"a":1}],"columns":[{"key":"a"}],"total":7}' });
  });
  const out = await page.evaluate(async () => {
    const ds = await import('/dist/datasource.js');
    const get = ds.jsonTableDataSource({ url: '/api/rows?x=1' });
    const post = ds.jsonTableDataSource({ url: '/api/rows', method: 'POST', params: { offset: 'skip', limit: 'take' } });
    const bare = ds.jsonTableDataSource({ url: '/api/bare' });
    const tree = ds.jsonTreeDataSource({ url: '/api/tree' });
    let error = null;
    try {
      await ds.jsonTableDataSource({ url: '/api/missing' }).fetchPage({ offset: 0, limit: 5 });
    } catch (e) {
      error = e.message;
    }
    const roots = await tree.getRoots();
    return {
      get: await get.fetchPage({ offset: 0, limit: 5, search: 'q r', sort: { key: 'a', dir: 'desc' } }),
      post: await post.fetchPage({ offset: 5, limit: 5 }),
      bare: await bare.fetchPage({ offset: 0, limit: 2 }),
      roots,
      children: await tree.getChildren(roots[0]),
      error,
    };
  });
  assert.deepEqual(seen.slice(0, 1), [['GET', '/api/missing?offset=0&limit=5', null]]);
  assert.deepEqual(seen.slice(1, 3), [['GET', '/api/tree?parent=', null], ['GET', '/api/rows?x=1&offset=0&limit=5&search=q+r&sort=a&dir=desc', null]]);
  assert.deepEqual(seen[3], ['POST', '/api/rows', '{"skip":5,"take":5}']);
  assert.deepEqual(out.get, { rows: [{ a: 1 }], columns: [{ key: 'a' }], total: 7, hasMore: true, nextOffset: 1 });
  assert.deepEqual([out.post.hasMore, out.post.nextOffset], [true, 6]);
  assert.deepEqual(out.bare, { rows: [{ a: 1 }, { a: 2 }], hasMore: true, nextOffset: 2 });
  assert.deepEqual(out.roots, [{ id: 'r', label: 'Root', hasChildren: true }]);
  assert.deepEqual(out.children, [{ id: 'r.1', label: 'Child' }]);
  assert.equal(out.error, 'HTTP 404 for /api/missing');
});

pageTest('TableWidget: pages, footer text, load more, row numbers, renderers and row clicks', async (page) => {
  const out = await page.evaluate(async () => {
    const { TableWidget, arrayTableDataSource } = await import('/dist/table.js');
    const rows = Array.from({ length: 7 }, (_, i) => ({ id: i + 1, name: i === 2 ? null : `n${i + 1}`, secret: 's' }));
    window.clicks = [];
    window.t = new TableWidget('#host', {
      dataSource: arrayTableDataSource(null, rows),
      columns: [
        { key: 'id', title: 'ID', align: 'right', render: (v) => `<b>#${v}</b>` },
        { key: 'name', title: 'Name' },
        { key: 'secret', title: 'Secret', hidden: true },
      ],
      pageSize: 5,
      showRowNumbers: true,
      infiniteScroll: false,
      onRowClick: (row, index) => window.clicks.push([row.id, index]),
    });
    return null;
  });
  assert.equal(out, null);
  await until(page, () => document.querySelectorAll('.tw-root tbody tr').length === 5);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.tw-root th')].map((th) => th.textContent)), ['#', 'ID', 'Name']);
  assert.equal(await page.innerHTML('.tw-root tbody tr:first-child td:nth-child(2)'), '<b>#1</b>');
  assert.deepEqual((await bodyTexts(page)).slice(0, 3), ['1#1n1', '2#2n2', '3#3—']);
  assert.equal(await page.textContent('.tw-count'), '5 / 7 rows');
  assert.equal(await page.textContent('.tw-more'), 'Load more');
  await page.click('.tw-more');
  await until(page, () => document.querySelector('.tw-count').textContent === '7 / 7 rows');
  assert.equal(await page.isVisible('.tw-more'), false);
  await page.click('.tw-root tbody tr:nth-child(6)');
  const api = await page.evaluate(() => [window.clicks, t.getRows().length, t.getColumns().map((c) => c.key), t.getTotal()]);
  assert.deepEqual(api, [[[6, 5]], 7, ['id', 'name', 'secret'], 7]);

  // Unknown total: the footer shows the count alone; the columns come from the rows.
  await page.evaluate(async () => {
    const { TableWidget } = await import('/dist/table.js');
    document.querySelector('#host').replaceChildren();
    window.t2 = new TableWidget('#host', {
      dataSource: { fetchPage: async () => ({ rows: [{ a: 1, b: { c: 2 } }, { a: 2 }], hasMore: false }) },
    });
  });
  await until(page, () => document.querySelectorAll('.tw-root tbody tr').length === 2);
  assert.equal(await page.textContent('.tw-count'), '2 rows');
  assert.deepEqual(await bodyTexts(page), ['1{"c":2}', '2—']);

  await page.evaluate(() => t2.clear());
  assert.deepEqual([await page.textContent('.tw-count'), (await bodyTexts(page)).length], ['0 rows', 0]);
});

pageTest('TableWidget: search waits for typing to pause; sort cycles asc, desc, none', async (page) => {
  // The page's timers follow a clock that only the test moves, so a slow
  // machine cannot make a pause between two keystrokes.
  const start = Date.parse('2026-01-01T00:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 3600 * 1000);
  await installControlledSource(page);
  await page.evaluate(async () => {
    const { TableWidget } = await import('/dist/table.js');
    window.t = new TableWidget('#host', {
      dataSource: window.controlled,
      columns: [{ key: 'name', title: 'Name', sortable: true }, { key: 'n', title: 'N' }],
      searchable: true,
      pageSize: 10,
    });
  });
  assert.equal(await page.getAttribute('.tw-search', 'placeholder'), 'Search…');
  const queries = () => page.evaluate(() => window.queries);
  await page.type('.tw-search', 'a');
  await page.clock.runFor(150);
  await page.type('.tw-search', 'bc');
  // Typing went on before the pause was over: nothing searched yet, not
  // even just short of a whole pause after the last keystroke.
  await page.clock.runFor(199);
  assert.deepEqual(await queries(), [{ offset: 0, limit: 10 }]);
  await page.clock.runFor(1);
  await until(page, () => window.queries.length === 2);
  assert.deepEqual(await queries(), [{ offset: 0, limit: 10 }, { offset: 0, limit: 10, search: 'abc' }]);

  const header = () => page.textContent('.tw-root th[data-key="name"]');
  await page.click('.tw-root th[data-key="name"]');
  assert.equal(await header(), 'Name ▲');
  await page.click('.tw-root th[data-key="name"]');
  assert.equal(await header(), 'Name ▼');
  await page.click('.tw-root th[data-key="name"]');
  assert.equal(await header(), 'Name');
  await page.click('.tw-root th[data-key="n"]'); // not sortable
  await until(page, () => window.queries.length >= 5);
  assert.deepEqual((await queries()).slice(2), [
    { offset: 0, limit: 10, search: 'abc', sort: { key: 'name', dir: 'asc' } },
    { offset: 0, limit: 10, search: 'abc', sort: { key: 'name', dir: 'desc' } },
    { offset: 0, limit: 10, search: 'abc' },
  ]);
});

pageTest('TableWidget: answers to superseded requests are discarded; errors offer Retry', async (page) => {
  await installControlledSource(page);
  await page.evaluate(async () => {
    const { TableWidget } = await import('/dist/table.js');
    window.loads = [];
    window.t = new TableWidget('#host', { dataSource: window.controlled, onLoad: (p) => window.loads.push(p.rows.length) });
    t.refresh();
  });
  assert.equal(await page.textContent('.tw-status'), 'Loading…');
  await page.evaluate(() => {
    window.answer(1, { rows: [{ v: 'new' }], total: 1, hasMore: false });
    window.answer(0, { rows: [{ v: 'old' }, { v: 'old' }], total: 2, hasMore: false });
  });
  await until(page, () => window.loads.length === 1);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await bodyTexts(page), ['new']);
  assert.deepEqual(await page.evaluate(() => window.loads), [1]);
  assert.equal(await page.textContent('.tw-count'), '1 / 1 rows');

  await page.evaluate(() => { t.refresh(); window.fail(2); });
  await until(page, () => document.querySelector('.tw-status.tw-error'));
  assert.equal(await page.textContent('.tw-status'), 'Failed to load dataRetry');
  await page.click('.tw-retry');
  await page.evaluate(() => window.answer(3, { rows: [], total: 0, hasMore: false }));
  await until(page, () => document.querySelector('.tw-status.tw-empty'));
  assert.equal(await page.textContent('.tw-status'), 'No rows');
});

pageTest('TableWidget: infinite scrolling fills the view, then loads near the bottom', async (page) => {
  await page.evaluate(async () => {
    const { TableWidget, arrayTableDataSource } = await import('/dist/table.js');
    const rows = Array.from({ length: 200 }, (_, i) => ({ i }));
    window.t = new TableWidget('#host', { dataSource: arrayTableDataSource([{ key: 'i' }], rows), pageSize: 3 });
  });
  // 3 rows do not fill the 360 px view: pages follow until they do.
  await until(page, () => {
    const s = document.querySelector('.tw-scroll');
    return s.scrollHeight > s.clientHeight + 4 && !t.loading;
  });
  const filled = await page.evaluate(() => t.getRows().length);
  assert.ok(filled > 3 && filled < 200, String(filled));
  await page.evaluate(() => { const s = document.querySelector('.tw-scroll'); s.scrollTop = s.scrollHeight; });
  await until(page, (n) => t.getRows().length > n, filled);
});
