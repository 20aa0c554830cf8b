// ChatWidget: construction, sending, one exchange with its status line,
// render commands, highlighting, typing, Stop and feedback.
import assert from 'node:assert/strict';
import { pageTest, until } from '../support/browser.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Builds `window.w` on #chat; every callback is recorded in `window.log`.
async function makeWidget(page, options = {}) {
  await page.evaluate(async (opts) => {
    const { ChatWidget } = await import('/dist/widget.js');
    window.log = [];
    const rec = (name) => (...args) => window.log.push([name, ...args]);
    const hljs = {
      getLanguage: (l) => (l === 'js' ? { name: 'JavaScript' } : undefined),
      highlight: (code, { language }) => ({
        value: `<span class="stub-${language}">${code.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</span>`,
      }),
    };
    window.w = new ChatWidget('#chat', {
      hljs,
      onSend: rec('send'),
      onBusySend: rec('busySend'),
      onStop: rec('stop'),
      onFeedback: rec('feedback'),
      onClose: rec('close'),
      onCommand: (c) => window.log.push(['cmd', c.type]),
      ...opts,
    });
  }, options);
}

const log = (page, kind) => page.evaluate((k) => window.log.filter((e) => e[0] === k), kind);
const assistant = '#chat .cw-message.cw-assistant:last-of-type';

pageTest('construction: classes, close button, placeholder, identifiers', async (page) => {
  await makeWidget(page, { theme: 'light' });
  const state = await page.evaluate(async () => {
    const { ChatWidget } = await import('/dist/widget.js');
    const other = new ChatWidget(document.querySelector('#host'), { devMode: true, inputEnabled: false });
    return {
      classes: [...document.querySelector('#chat').classList],
      otherClasses: [...document.querySelector('#host').classList],
      otherHasInput: Boolean(document.querySelector('#host .cw-input')),
      placeholder: document.querySelector('#chat .cw-field').placeholder,
      close: [document.querySelector('.banner .cw-close').textContent, document.querySelector('.banner .cw-close').title],
      stored: localStorage.getItem('cw_browser_id'),
      ids: [w.browserId, w.sessionId, other.browserId, other.sessionId],
    };
  });
  assert.deepEqual(state.classes, ['cw-root', 'cw-light', 'cw-consumer']);
  assert.deepEqual(state.otherClasses, ['cw-root', 'cw-dev']);
  assert.equal(state.otherHasInput, false);
  assert.equal(state.placeholder, 'Type a message…');
  assert.deepEqual(state.close, ['×', 'Close']);
  const [browserId, sessionId, otherBrowser, otherSession] = state.ids;
  for (const id of state.ids) assert.match(id, UUID_V4);
  assert.equal(state.stored, browserId);
  assert.equal(otherBrowser, browserId);
  assert.notEqual(otherSession, sessionId);

  await page.click('.banner .cw-close');
  assert.deepEqual(await log(page, 'close'), [['close']]);
});

pageTest('sending: trimmed text with identifiers, busy state, Shift+Enter and empty text', async (page) => {
  await makeWidget(page, { placeholder: 'Message Corvane…' });
  assert.equal(await page.getAttribute('.cw-field', 'placeholder'), 'Message Corvane…');
  await page.fill('.cw-field', '   ');
  await page.press('.cw-field', 'Enter');
  await page.fill('.cw-field', 'line one');
  await page.press('.cw-field', 'Shift+Enter');
  assert.deepEqual(await log(page, 'send'), []);

  await page.fill('.cw-field', '  hello there  ');
  await page.press('.cw-field', 'Enter');
  const ids = await page.evaluate(() => ({ sessionId: w.sessionId, browserId: w.browserId }));
  assert.deepEqual(await log(page, 'send'), [['send', 'hello there', ids]]);
  const busy = await page.evaluate(() => ({
    field: document.querySelector('.cw-field').value,
    disabled: document.querySelector('.cw-field').disabled,
    button: document.querySelector('.cw-send').textContent,
    stopClass: document.querySelector('.cw-send').classList.contains('cw-stop'),
    rootBusy: document.querySelector('#chat').classList.contains('cw-busy'),
    isBusy: w.isBusy,
  }));
  assert.deepEqual(busy, { field: '', disabled: true, button: 'Stop', stopClass: true, rootBusy: true, isBusy: true });
});

pageTest('one exchange: bubbles, status line, tool cards in consumer and developer mode', async (page) => {
  await makeWidget(page);
  await page.evaluate(() => w.beginMessage('Hi <b>there</b>'));
  const user = await page.evaluate(() => {
    const u = document.querySelector('.cw-message.cw-user');
    return [u.querySelector('.cw-content').innerHTML, u.querySelector('.cw-time').textContent];
  });
  assert.equal(user[0], 'Hi &lt;b&gt;there&lt;/b&gt;');
  assert.match(user[1], /^\d\d:\d\d$/);
  assert.equal(await page.textContent(`${assistant} .cw-cursor`), '|');
  await until(page, (sel) => /^Думаю\.{1,3}$/.test(document.querySelector(sel + ' .cw-status').textContent), assistant);

  await page.evaluate(() => w.toolCall('search', 'Searching the docs'));
  assert.equal(await page.getAttribute(`${assistant} .cw-status`, 'data-state'), 'running');
  assert.equal(await page.textContent(`${assistant} .cw-status`), 'Searching the docs');
  assert.equal(await page.isVisible(`${assistant} .tool-card`), false, 'consumer mode hides cards');
  await page.click(`${assistant} .cw-status`);
  assert.equal(await page.isVisible(`${assistant} .tool-card.tool-call`), true, 'expanded answer shows cards');

  await page.evaluate(() => w.toolResult('search', 'found 3 pages'));
  const done = await page.evaluate((sel) => {
    const s = document.querySelector(sel + ' .cw-status');
    return [s.dataset.state, s.textContent, s.title];
  }, assistant);
  assert.deepEqual(done, ['done', '✓found 3 pages', 'found 3 pages · показать все действия']);
  assert.equal(await page.textContent(`${assistant} .tool-card.tool-result .tool-label`), 'found 3 pages');
  await until(page, (sel) => document.querySelector(sel + ' .cw-status').dataset.state === 'thinking', assistant);

  await page.evaluate(() => w.setDevMode(true));
  assert.equal(await page.isVisible(`${assistant} .cw-status`), true, 'developer mode shows thinking');
  await page.click(`${assistant} .cw-status`); // collapse: cards stay visible in developer mode
  assert.equal(await page.isVisible(`${assistant} .tool-card`), true);

  await page.evaluate(() => w.renderAnswer('The answer.'));
  assert.equal(await page.getAttribute(`${assistant} .cw-status`, 'data-state'), 'done', 'text ends thinking');
  assert.equal(await page.isVisible(`${assistant} .cw-status`), false, 'developer mode shows only thinking');
  await page.evaluate(() => w.finalize());
  const end = await page.evaluate((sel) => ({
    cursor: Boolean(document.querySelector(sel + ' .cw-cursor')),
    busy: w.isBusy,
    text: document.querySelector(sel + ' .cw-content').textContent,
  }), assistant);
  assert.deepEqual(end, { cursor: false, busy: false, text: '✔found 3 pagesThe answer.' });
});

// Users and models write what these slots show: none of it may become markup.
pageTest('hostile texts in every slot of an exchange stay text', async (page) => {
  await makeWidget(page, { devMode: true });
  const evil = '<img src=x onerror="window.__xss=1">';
  await page.evaluate((bad) => {
    w.beginMessage(bad);
    w.toolCall(bad, bad);
    w.toolProgress(bad, bad);
    w.toolResult(bad, bad);
    w.renderAnswer(`${bad}\n[x](http://a![y](x/autofocus/onfocus=window.__xss=1//))\n| ${bad} |\n|---|\n| ${bad} |\n`);
    w.resultBlocks(bad, [
      { type: 'text', markdown: bad },
      { type: 'table', title: bad, columns: [{ key: 'a', title: bad }], rows: [{ a: bad }] },
      { type: 'table', title: bad, columns: [{ key: 'a', title: bad }], rows: [{ a: bad }], options: { sortable: true } },
      { type: 'file', name: bad, mime: 'text/html', data: btoa('<script>window.__xss=1</script>') },
      { type: 'chart', spec: { type: 'bar', title: bad, labels: [bad], series: [{ name: bad, values: [1] }] } },
    ]);
    w.finalize();
  }, evil);
  // The interactive table and the chart mount on their own time; a busy
  // machine may take a while.
  const slots = '.cw-assistant .tool-label, .cw-text-block, .cw-table-title, .tw-title, th, td, .cw-chart-title';
  await until(page, (sel) => document.querySelector('#chat .tw-table td') &&
    document.querySelector('#chat .cw-chart-title') &&
    document.querySelector('#chat').querySelectorAll(sel).length >= 10, slots);
  // Give a handler that slipped through time to run.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  const shown = await page.evaluate((sel) => {
    const root = document.querySelector('#chat');
    const file = root.querySelector('a.cw-file');
    return {
      xss: window.__xss,
      images: root.querySelectorAll('img').length,
      handlers: [...root.querySelectorAll('*')].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith('on'))),
      user: root.querySelector('.cw-user .cw-content').textContent,
      file: [file.textContent, file.getAttribute('download'), file.href.startsWith('blob:')],
      texts: [...root.querySelectorAll(sel)].map((e) => e.textContent.replace(/ [▲▼]$/, '')),
    };
  }, slots);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(shown.xss, undefined);
  assert.deepEqual(shown.handlers, []);
  assert.equal(shown.images, 1, 'only the model\'s markdown image, as an image');
  assert.equal(shown.user, evil);
  assert.deepEqual(shown.file, ['📄 ' + evil, evil, true]);
  assert.ok(shown.texts.length >= 10, shown.texts.join(' | '));
  for (const t of shown.texts) assert.equal(t, evil);
});

pageTest('render commands reach onCommand in the order they were applied', async (page) => {
  await makeWidget(page);
  const dom = await page.evaluate(() => {
    w.beginMessage('q');
    w.renderAnswer('# T\n```js\nx\n```\n| a |\n|---|\n| 1 |\ntail');
    w.resultBlocks('tool', [{ type: 'text', markdown: '  note  \n\nend' }]);
    w.finalize();
    const content = document.querySelector('.cw-assistant .cw-content');
    return {
      rows: [...content.querySelectorAll('tbody[data-table="1"] tr')].map((r) => r.textContent),
      block: content.querySelector('.cw-block').innerHTML,
      last: content.lastElementChild.outerHTML,
    };
  });
  assert.deepEqual((await log(page, 'cmd')).map((e) => e[1]), [
    'begin_bubble', 'add_block', 'add_block', 'append_code_line', 'apply_highlight', 'add_block', 'update_html',
    'add_block', 'append_table_row', 'add_block', 'update_html', 'finish_message',
  ]);
  assert.deepEqual(dom.rows, ['1']);
  assert.equal(dom.block, '<p>note</p><br><p>end</p>');
  assert.equal(dom.last, '<p>tail</p>');
});

pageTest('code fences are highlighted by the given highlighter when it knows the language', async (page) => {
  await makeWidget(page);
  const codes = await page.evaluate(() => {
    w.beginMessage('code please');
    w.renderAnswer('```js\nif (a < b) {\n');
    w.renderAnswer('  go();\n}\n```\n```py\nprint(1)\n```\nafter\n');
    return [...document.querySelectorAll('.cw-assistant pre > code')].map((c) => [c.className, c.innerHTML]);
  });
  assert.deepEqual(codes, [
    ['language-js hljs', '<span class="stub-js">if (a &lt; b) {\n  go();\n}\n</span>'],
    ['language-py', 'print(1)\n'],
  ]);
});

pageTest('typed answers finalise when the queue runs empty', async (page) => {
  await makeWidget(page, { feedback: true });
  await page.evaluate(() => {
    w.beginMessage('q');
    w.streamResponse('ab\n', 1);
    w.streamResponse('cd', 1);
  });
  await until(page, () => !w.isBusy);
  const state = await page.evaluate(() => ({
    html: document.querySelector('.cw-assistant .cw-content').innerHTML,
    feedback: document.querySelectorAll('.cw-assistant .cw-feedback button').length,
    cursor: Boolean(document.querySelector('.cw-assistant .cw-cursor')),
  }));
  assert.deepEqual(state, { html: '<p>ab</p><p>cd</p>', feedback: 2, cursor: false });
});

pageTest('Stop keeps the partial answer and re-enables the input', async (page) => {
  await makeWidget(page);
  await page.fill('.cw-field', 'tell me a story');
  await page.press('.cw-field', 'Enter');
  await page.evaluate(() => {
    w.beginMessage('tell me a story');
    w.streamResponse('Once upon a time '.repeat(40), 15);
  });
  await until(page, () => document.querySelector('.cw-assistant').textContent.includes('Once upon'));
  await page.click('.cw-send');
  const after = await page.evaluate(() => ({
    text: document.querySelector('.cw-assistant .cw-content').textContent,
    live: document.querySelector('.cw-assistant .cw-live').textContent,
    cursor: Boolean(document.querySelector('.cw-assistant .cw-cursor')),
    disabled: document.querySelector('.cw-field').disabled,
    button: document.querySelector('.cw-send').textContent,
    busy: w.isBusy,
  }));
  assert.ok(after.text.startsWith('Once upon'), after.text);
  assert.ok(after.text.length < 'Once upon a time '.repeat(40).trim().length);
  assert.deepEqual({ ...after, text: undefined }, { text: undefined, live: '', cursor: false, disabled: false, button: 'Send', busy: false });
  assert.deepEqual(await log(page, 'stop'), [['stop']]);
  await page.waitForTimeout(150);
  assert.equal(await page.textContent('.cw-assistant .cw-content'), after.text, 'typing was cancelled');
});

pageTest('feedback buttons toggle like, dislike and withdrawal', async (page) => {
  await makeWidget(page, { feedback: true });
  await page.evaluate(() => {
    w.beginMessage('What is 2+2?');
    w.renderAnswer('It is **4**.');
    w.finalize();
  });
  const meta = await page.evaluate(() => [...document.querySelector('.cw-assistant .cw-meta').children].map((c) => c.className));
  assert.deepEqual(meta, ['cw-feedback', 'cw-time']);
  assert.equal(await page.getAttribute('.cw-like', 'title'), 'Like');
  assert.equal(await page.getAttribute('.cw-dislike', 'title'), 'Dislike');

  const active = () => page.evaluate(() => [...document.querySelectorAll('.cw-feedback .cw-active')].map((b) => b.textContent));
  await page.click('.cw-like');
  assert.deepEqual(await active(), ['👍']);
  await page.click('.cw-like');
  assert.deepEqual(await active(), []);
  await page.click('.cw-dislike');
  assert.deepEqual(await active(), ['👎']);
  await page.click('.cw-like');
  assert.deepEqual(await active(), ['👍']);

  const reports = await log(page, 'feedback');
  assert.deepEqual(reports.map((r) => r[1]), ['like', null, 'dislike', 'like']);
  const details = reports[0][2];
  const ids = await page.evaluate(() => [w.sessionId, w.browserId]);
  assert.deepEqual([details.sessionId, details.browserId], ids);
  assert.match(details.messageId, UUID_V4);
  assert.equal(details.userText, 'What is 2+2?');
  assert.equal(details.answerText, 'It is 4.');
  assert.ok(!Number.isNaN(Date.parse(details.timestamp)) && details.timestamp.endsWith('Z'));
  assert.ok(reports.every((r) => r[2].messageId === details.messageId));
});

pageTest('a new message finalises the previous answer in place; clearAll empties the list', async (page) => {
  await makeWidget(page);
  await page.evaluate(() => {
    w.beginMessage('first');
    w.streamResponse('partial line that is long enough to still be typing', 30);
  });
  await until(page, () => document.querySelector('.cw-assistant .cw-live').textContent.length > 0);
  await page.evaluate(() => w.beginMessage('second'));
  const state = await page.evaluate(() => ({
    bubbles: [...document.querySelectorAll('.cw-message')].map((m) => m.className),
    first: document.querySelector('.cw-assistant .cw-content').textContent,
    firstCursor: Boolean(document.querySelector('.cw-assistant').querySelector('.cw-cursor')),
    busy: w.isBusy,
  }));
  assert.deepEqual(state.bubbles, ['cw-message cw-user', 'cw-message cw-assistant', 'cw-message cw-user', 'cw-message cw-assistant']);
  assert.ok(state.first.length > 0 && 'partial line that is long enough'.startsWith(state.first), state.first);
  assert.equal(state.firstCursor, false);
  assert.equal(state.busy, true);

  await page.evaluate(() => w.clearAll());
  assert.equal(await page.evaluate(() => [document.querySelectorAll('.cw-message').length, w.isBusy].join()), '0,false');
});

pageTest('text given while an answer is being typed keeps its order', async (page) => {
  await makeWidget(page);
  await page.evaluate(() => {
    w.beginMessage('q');
    w.streamResponse('Hello', 5);
    w.feedToken('!');
    w.streamResponse(' more', 5);
  });
  await until(page, () => !w.isBusy);
  assert.equal(await page.textContent('.cw-assistant .cw-content'), 'Hello! more');

  await page.evaluate(() => {
    w.beginMessage('again');
    w.streamResponse('typed part, ', 50);
    w.renderAnswer('whole rest');
    w.finalize();
  });
  assert.equal(await page.textContent('.cw-message.cw-assistant:last-child .cw-content'), 'typed part, whole rest');
});

pageTest('scroll following pauses when the reader scrolls up and resumes at the bottom', async (page) => {
  await makeWidget(page);
  const atBottom = () => page.evaluate(() => {
    const m = document.querySelector('.cw-messages');
    return m.scrollHeight - m.scrollTop - m.clientHeight <= 1;
  });
  await page.evaluate(() => {
    w.beginMessage('long');
    w.renderAnswer('line\n'.repeat(80));
  });
  assert.equal(await atBottom(), true);
  await page.hover('.cw-messages');
  await page.mouse.wheel(0, -300);
  await until(page, () => document.querySelector('.cw-messages').scrollTop > 0 &&
    document.querySelector('.cw-messages').scrollHeight - document.querySelector('.cw-messages').scrollTop - document.querySelector('.cw-messages').clientHeight > 1);
  await page.evaluate(() => w.renderAnswer('more\n'.repeat(5)));
  assert.equal(await atBottom(), false, 'new text does not pull the reader down');
  await page.evaluate(() => { const m = document.querySelector('.cw-messages'); m.scrollTop = m.scrollHeight; });
  await until(page, () => w.following);
  await page.evaluate(() => w.renderAnswer('end\n'.repeat(5)));
  assert.equal(await atBottom(), true);
});
