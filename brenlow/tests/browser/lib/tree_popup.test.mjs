// TreeWidget and ChatPopup.
import assert from 'node:assert/strict';
import { pageTest, until } from '../support/browser.mjs';

pageTest('TreeWidget: children load once on first expansion; search marks and filters', async (page) => {
  await page.evaluate(async () => {
    const { TreeWidget, arrayTreeDataSource } = await import('/dist/tree.js');
    const base = arrayTreeDataSource([
      { id: 'a', label: 'Animals', children: [{ id: 'a1', label: 'Cat' }, { id: 'a2', label: 'Dog' }] },
      { id: 'p', label: 'Plants', children: [{ id: 'p1', label: 'Oak <tree>' }] },
      { id: 'x', label: 'Empty' },
    ]);
    window.childCalls = [];
    window.toggles = [];
    window.clicked = [];
    const dataSource = {
      getRoots: () => base.getRoots(),
      getChildren: (node) => { window.childCalls.push(node.id); return base.getChildren(node); },
    };
    window.tree = new TreeWidget('#host', {
      dataSource,
      searchable: true,
      expandedIds: ['p'],
      onToggle: (node, open) => window.toggles.push([node.id, open]),
    });
  });
  const visibleLabels = () => page.evaluate(() => [...document.querySelectorAll('.trw-label')]
    .filter((l) => l.offsetParent !== null).map((l) => l.textContent));
  await until(page, () => document.querySelectorAll('.trw-label').length === 4);
  assert.deepEqual(await visibleLabels(), ['Animals', 'Plants', 'Oak <tree>', 'Empty']);

  const animals = '.trw-node[data-id="a"] > .trw-row .trw-toggle';
  await page.click(animals);
  await until(page, () => document.querySelectorAll('.trw-label').length === 6);
  await page.click(animals);
  await page.click(animals);
  assert.deepEqual(await page.evaluate(() => [window.childCalls, window.toggles]), [['p', 'a'], [['a', true], ['a', false], ['a', true]]]);
  assert.deepEqual(await visibleLabels(), ['Animals', 'Cat', 'Dog', 'Plants', 'Oak <tree>', 'Empty']);

  await page.fill('.trw-search', 'OA');
  await until(page, () => document.querySelector('.trw-label mark'));
  assert.deepEqual(await visibleLabels(), ['Plants', 'Oak <tree>']);
  assert.equal(await page.innerHTML('.trw-node[data-id="p1"] .trw-label'), '<mark>Oa</mark>k &lt;tree&gt;');

  await page.fill('.trw-search', 'zebra');
  await until(page, () => document.querySelector('.trw-status.trw-empty'));
  assert.equal(await page.textContent('.trw-root > .trw-body > .trw-status'), 'Nothing found');
});

pageTest('TreeWidget: a failing source shows the error text', async (page) => {
  await page.evaluate(async () => {
    const { TreeWidget } = await import('/dist/tree.js');
    new TreeWidget('#host', { dataSource: { getRoots: async () => { throw new Error('x'); } } });
  });
  await until(page, () => document.querySelector('.trw-status.trw-error'));
  assert.equal(await page.textContent('.trw-status.trw-error'), 'Failed to load dataRetry');
});

pageTest('ChatPopup: button opens the panel with its widget; calls are forwarded', async (page) => {
  await page.evaluate(async () => {
    const { ChatPopup } = await import('/dist/popup.js');
    window.sent = [];
    window.popup = new ChatPopup({ theme: 'emerald', onSend: (text) => window.sent.push(text) });
    window.labelled = new ChatPopup({ buttonLabel: 'Help', title: 'Support', container: '#host' });
  });
  const button = 'body > .cw-popup .cw-popup-btn';
  assert.equal(await page.getAttribute(button, 'aria-label'), 'Open chat');
  assert.equal(await page.isVisible('body > .cw-popup .cw-popup-panel'), false);
  assert.equal(await page.textContent('#host .cw-popup-btn'), 'Help');
  assert.equal(await page.textContent('#host .cw-popup-title'), 'Support');

  await page.click(button);
  assert.equal(await page.textContent('body > .cw-popup .cw-popup-title'), 'Chat');
  const body = await page.evaluate(() => [...document.querySelector('body > .cw-popup .cw-popup-body').classList]);
  assert.deepEqual(body, ['cw-popup-body', 'cw-root', 'cw-emerald', 'cw-consumer']);
  await page.click('body > .cw-popup .cw-popup-close');
  assert.equal(await page.isVisible('body > .cw-popup .cw-popup-panel'), false);

  await page.evaluate(() => popup.beginMessage('hello'));
  assert.equal(await page.isVisible('body > .cw-popup .cw-popup-panel'), true, 'beginMessage opens the panel');
  assert.equal(await page.evaluate(() => popup.isBusy), true);
  await page.evaluate(() => { popup.feedToken('H'); popup.feedToken('i'); popup.finalize(); });
  const state = await page.evaluate(() => [popup.isBusy, document.querySelector('body > .cw-popup .cw-assistant .cw-content').textContent]);
  assert.deepEqual(state, [false, 'Hi']);
  await page.evaluate(() => { popup.setBusy(true); popup.setTheme('sunset'); });
  const themed = await page.evaluate(() => [popup.isBusy, document.querySelector('body > .cw-popup .cw-popup-body').classList.contains('cw-sunset')]);
  assert.deepEqual(themed, [true, true]);
  await page.evaluate(() => popup.clearAll());
  assert.equal(await page.evaluate(() => document.querySelectorAll('body > .cw-popup .cw-message').length), 0);
});
