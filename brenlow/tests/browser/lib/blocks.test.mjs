// Result blocks inside an answer: plain and interactive tables, continued
// tables, file downloads and charts.
import assert from 'node:assert/strict';
import { pageTest, until } from '../support/browser.mjs';

// Starts an answer in `window.w` and hands it the blocks.
async function showBlocks(page, blocks, options = {}) {
  await page.evaluate(async ([b, opts]) => {
    const { ChatWidget } = await import('/dist/widget.js');
    window.w = new ChatWidget('#chat', opts);
    w.beginMessage('show me');
    w.resultBlocks('report', b);
  }, [blocks, options]);
}

const rows = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `row ${i + 1}` }));

pageTest('a table of 25 rows without options is plain HTML', async (page) => {
  const block = {
    type: 'table',
    title: 'People',
    columns: [{ key: 'id', title: 'ID', align: 'right' }, { key: 'name', title: 'Name' }, { key: 'meta', title: 'Meta' }],
    rows: [{ id: 1, name: null, meta: { a: 1 } }, ...rows(24).map((r) => ({ ...r, id: r.id + 1 }))],
  };
  await showBlocks(page, [block]);
  const table = await page.evaluate(() => {
    const wrap = document.querySelector('.cw-assistant .cw-table-block');
    return {
      title: wrap.querySelector('.cw-table-title').textContent,
      head: [...wrap.querySelectorAll('th')].map((th) => [th.textContent, th.style.textAlign]),
      count: wrap.querySelectorAll('tbody tr').length,
      first: [...wrap.querySelectorAll('tbody tr:first-child td')].map((td) => td.textContent),
      widget: Boolean(document.querySelector('.tw-root')),
    };
  });
  assert.deepEqual(table, {
    title: 'People',
    head: [['ID', 'right'], ['Name', ''], ['Meta', '']],
    count: 25,
    first: ['1', '—', '{"a":1}'],
    widget: false,
  });
});

pageTest('a table of 26 rows mounts the interactive table, 20 rows a page', async (page) => {
  await showBlocks(page, [{ type: 'table', title: 'Many', rows: rows(26) }], { theme: 'light' });
  await until(page, () => document.querySelectorAll('.cw-assistant .tw-root tbody tr').length > 0);
  const first = await page.evaluate(() => ({
    rows: document.querySelectorAll('.tw-root tbody tr').length,
    head: [...document.querySelectorAll('.tw-root th')].map((th) => th.textContent),
    title: document.querySelector('.tw-title').textContent,
    footer: document.querySelector('.tw-count').textContent,
    more: !document.querySelector('.tw-more').hidden,
    theme: document.querySelector('.tw-root').classList.contains('tw-light'),
    search: Boolean(document.querySelector('.tw-search')),
    plain: Boolean(document.querySelector('.cw-table-block')),
  }));
  assert.deepEqual(first, {
    rows: 20, head: ['id', 'name'], title: 'Many', footer: '20 / 26 rows', more: true, theme: true, search: false, plain: false,
  });
  await page.click('.tw-more');
  await until(page, () => document.querySelector('.tw-count').textContent === '26 / 26 rows');
  assert.equal(await page.isVisible('.tw-more'), false);
});

pageTest('table options make a small table interactive', async (page) => {
  await showBlocks(page, [{ type: 'table', rows: rows(3), options: { searchable: true, sortable: true } }]);
  await until(page, () => document.querySelectorAll('.tw-root tbody tr').length === 3);
  assert.equal(await page.isVisible('.tw-search'), true);
  await page.click('.tw-root th[data-key="id"]');
  await page.click('.tw-root th[data-key="id"]');
  await until(page, () => document.querySelector('.tw-root tbody td').textContent === '3');
  assert.equal(await page.textContent('.tw-root th[data-key="id"]'), 'id ▼');
});

pageTest('a continued table fetches parts until the page is full; an answer without a table ends the chain', async (page) => {
  const posted = [];
  await page.route('**/v1/continuations', async (route) => {
    const { id } = route.request().postDataJSON();
    posted.push(id);
    const parts = {
      'c-1': { blocks: [{ type: 'table', rows: rows(10).map((r) => ({ ...r, id: r.id + 5 })), continuation: { id: 'c-2' }, page_info: { total: 40 } }] },
      'c-2': { blocks: [{ type: 'text', markdown: 'no more tables' }] },
    };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(parts[id]) });
  });
  await showBlocks(page, [{ type: 'table', rows: rows(5), continuation: { id: 'c-1' } }]);
  await until(page, () => document.querySelector('.tw-count')?.textContent === '15 / 40 rows');
  assert.deepEqual(posted, ['c-1', 'c-2']);
  assert.equal(await page.isVisible('.tw-more'), false);
  const ids = await page.evaluate(() => [...document.querySelectorAll('.tw-root tbody tr td:first-child')].map((td) => td.textContent));
  assert.deepEqual(ids, Array.from({ length: 15 }, (_, i) => String(i + 1)));
});

pageTest('continuation data source: paging over parts, errors carry the status', async (page) => {
  let calls = 0;
  await page.route('**/v1/continuations', async (route) => {
    calls += 1;
    const { id } = route.request().postDataJSON();
    if (id === 'broken') return route.fulfill({ status: 503, body: 'down' });
    const n = Number(id.slice(1));
    const next = n < 3 ? { id: 'p' + (n + 1) } : {};
    return route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ blocks: [{ type: 'text', markdown: 'x' }, { type: 'table', rows: [{ n: n * 10 + 1 }, { n: n * 10 + 2 }], continuation: next }] }),
    });
  });
  const out = await page.evaluate(async () => {
    const { continuationTableDataSource } = await import('/dist/widget.js');
    const cols = [{ key: 'n' }];
    const ds = continuationTableDataSource([{ n: 0 }], 'p1', cols);
    const [a, b] = await Promise.all([ds.fetchPage({ offset: 0, limit: 2 }), ds.fetchPage({ offset: 2, limit: 2 })]);
    const c = await ds.fetchPage({ offset: 4, limit: 10 });
    let error = null;
    try {
      await continuationTableDataSource([], 'broken', cols).fetchPage({ offset: 0, limit: 5 });
    } catch (e) {
      error = e.message;
    }
    return { a, b, c, error };
  });
  assert.deepEqual(out.a, { rows: [{ n: 0 }, { n: 11 }], columns: [{ key: 'n' }], total: undefined, hasMore: true, nextOffset: 2 });
  assert.deepEqual(out.b.rows, [{ n: 12 }, { n: 21 }]);
  assert.deepEqual(out.c, { rows: [{ n: 22 }, { n: 31 }, { n: 32 }], columns: [{ key: 'n' }], total: undefined, hasMore: false, nextOffset: 7 });
  assert.equal(out.error, 'HTTP 503');
  assert.equal(calls, 4, 'each part is fetched once');
});

pageTest('a file block without a type downloads as application/octet-stream', async (page) => {
  const data = Buffer.from('col1,col2\n1,2\n').toString('base64');
  await showBlocks(page, [
    { type: 'file', name: 'report.csv', data },
    { type: 'file', name: 'note.txt', mime: 'text/plain', data: Buffer.from('hi').toString('base64') },
  ]);
  const files = await page.evaluate(async () => Promise.all([...document.querySelectorAll('.cw-assistant a.cw-file')].map(async (a) => {
    const blob = await (await fetch(a.href)).blob();
    return { text: a.textContent, download: a.download, type: blob.type, body: await blob.text() };
  })));
  assert.deepEqual(files, [
    { text: '📄 report.csv', download: 'report.csv', type: 'application/octet-stream', body: 'col1,col2\n1,2\n' },
    { text: '📄 note.txt', download: 'note.txt', type: 'text/plain', body: 'hi' },
  ]);
  const download = page.waitForEvent('download');
  await page.click('a.cw-file');
  assert.equal((await download).suggestedFilename(), 'report.csv');
});

pageTest('charts: numbers read from text, series styling, pie as doughnut, options merged', async (page) => {
  await showBlocks(page, [
    {
      type: 'chart',
      spec: {
        type: 'bar', title: 'Sales', labels: ['a', 'b', 'c'],
        series: [{ name: 'one', values: ['1 234,5', 7, 'n/a'] }],
        options: { plugins: { legend: { display: true } }, scales: { x: { display: false } } },
      },
    },
    { type: 'chart', spec: { type: 'pie', labels: ['x', 'y'], series: [{ name: 's', values: [1, 2] }, { name: 'ignored', values: [3, 4] }] } },
    { type: 'chart', spec: { type: 'scatter', labels: [1, 2], series: [{ name: 'p', values: [1, 2] }, { name: 'q', values: [2, 1] }] } },
  ]);
  await until(page, () => document.querySelectorAll('.cw-chart canvas').length === 3 && window.Chart &&
    [...document.querySelectorAll('.cw-chart canvas')].every((c) => window.Chart.getChart(c)));
  const charts = await page.evaluate(() => [...document.querySelectorAll('.cw-chart')].map((el) => {
    const chart = window.Chart.getChart(el.querySelector('canvas'));
    const { type, data, options } = chart.config;
    return {
      title: el.querySelector('.cw-chart-title')?.textContent ?? null,
      type,
      data: data.datasets.map((d) => ({
        label: d.label, data: d.data, color: d.backgroundColor, border: d.borderColor, fill: d.fill,
        tension: d.tension, pointRadius: d.pointRadius, showLine: d.showLine, borderWidth: d.borderWidth,
      })),
      legend: options.plugins.legend.display,
      legendPosition: options.plugins.legend.position,
      beginAtZero: options.scales?.y?.beginAtZero,
      xShown: options.scales?.x?.display,
    };
  }));
  assert.deepEqual(charts[0], {
    title: 'Sales', type: 'bar',
    data: [{ label: 'one', data: [12345, 7, 0], color: '#4e79a7', border: '#4e79a7', fill: false, tension: 0.2, pointRadius: 2, showLine: true, borderWidth: undefined }],
    legend: true, legendPosition: undefined, beginAtZero: true, xShown: false,
  });
  assert.equal(charts[1].type, 'doughnut');
  assert.deepEqual(charts[1].data, [{ label: 's', data: [1, 2], color: ['#4e79a7', '#f28e2b'], border: '#ffffff', fill: undefined, tension: undefined, pointRadius: undefined, showLine: undefined, borderWidth: 2 }]);
  assert.equal(charts[1].legendPosition, 'bottom');
  assert.equal(charts[2].type, 'line');
  assert.deepEqual(charts[2].data.map((d) => [d.color, d.pointRadius, d.showLine]), [['#4e79a7', 4, false], ['#f28e2b', 4, false]]);
  assert.equal(charts[2].legend, true);
  assert.equal(charts[2].beginAtZero, false);
});

pageTest('without the chart module a chart shows its title, or "Chart"', async (page) => {
  await page.route('**/dist/chart.js', (route) => route.abort());
  await showBlocks(page, [
    { type: 'chart', spec: { type: 'line', title: 'Visitors', labels: [], series: [] } },
    { type: 'chart', spec: { type: 'line', labels: [], series: [] } },
  ]);
  const texts = await until(page, () => {
    const charts = [...document.querySelectorAll('.cw-chart')];
    return charts.every((c) => !c.querySelector('canvas')) && charts.map((c) => c.textContent);
  });
  assert.deepEqual(texts, ['Visitors', 'Chart']);
});
