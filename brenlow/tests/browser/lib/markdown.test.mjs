// The streaming markdown renderer: escaping, inline rules, line rules,
// tables held back one line, tool cards, and the end-of-stream flush.
import assert from 'node:assert/strict';
import { pageTest } from '../support/browser.mjs';

// Runs `fn` in the page with the markdown module as its argument.
function inPage(page, fn, arg) {
  return page.evaluate(async ([source, a]) => {
    const md = await import('/dist/markdown.js');
    // eslint-disable-next-line no-new-func
    return new Function('md', 'arg', `return (${source})(md, arg);`)(md, a);
  }, [fn.toString(), arg]);
}

pageTest('escape and inline rendering', async (page) => {
  const out = await inPage(page, (md) => ({
    escaped: md.escapeHtml(`<a href="x">&</a>`),
    inline: [
      'a **bold** and `x<y` code',
      'see [docs](https://example.com/d) now',
      '![logo](/img/l.png)',
      'visit https://example.com/p?q=1.',
      '[bad](javascript:alert(1))',
      '`**not bold**`',
    ].map(md.renderInline),
  }));
  assert.equal(out.escaped, '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.deepEqual(out.inline, [
    'a <strong>bold</strong> and <code>x&lt;y</code> code',
    'see <a href="https://example.com/d" target="_blank" rel="noopener noreferrer">docs</a> now',
    '<img src="/img/l.png" alt="logo">',
    'visit <a href="https://example.com/p?q=1" target="_blank" rel="noopener noreferrer">https://example.com/p?q=1</a>.',
    '[bad](javascript:alert(1))',
    '<code>**not bold**</code>',
  ]);
});

// Showing an answer fetches nothing from another host: an image is shown
// only from the page's own server, any other becomes a link to it.
pageTest('an image from another host becomes a link', async (page) => {
  const out = await inPage(page, (md) => [
    '![chart](http://any.host/leak.png?d=SECRET)',
    '![](https://any.host/x.png)',
    '![s](//any.host/x.png)',
    '![b](/\\any.host/x.png)',
    '![t](\t//any.host/x.png)',
    '![own](/files/chart.png)',
    '![rel](chart.png)',
  ].map(md.renderInline));
  const link = (href, label) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  assert.deepEqual(out, [
    link('http://any.host/leak.png?d=SECRET', 'chart'),
    link('https://any.host/x.png', 'https://any.host/x.png'),
    link('//any.host/x.png', 's'),
    link('/\\any.host/x.png', 'b'),
    '![t](\t//any.host/x.png)',
    '<img src="/files/chart.png" alt="own">',
    '<img src="chart.png" alt="rel">',
  ]);
});

// Model text is untrusted: whatever it nests, no markup of its own may come
// alive once the line is put into the page.
pageTest('hostile inline text stays text', async (page) => {
  const out = await page.evaluate(async () => {
    const md = await import('/dist/markdown.js');
    const lines = [
      '[x](http://a![y](x/autofocus/onfocus=window.__xss=1//))',
      '![y](http://a`"x`)',
      '<img src=x onerror="window.__xss=1">',
      '[a" onmouseover="window.__xss=1](https://e.com/"x)',
    ];
    const html = lines.map(md.renderInline);
    const host = document.createElement('div');
    host.innerHTML = html.join('<br>');
    document.body.append(host);
    host.querySelector('a')?.focus();
    await new Promise((r) => setTimeout(r, 100));
    const handlers = [...host.querySelectorAll('*')].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith('on')));
    return { html, handlers, xss: window.__xss, text: host.textContent };
  });
  assert.equal(out.xss, undefined);
  assert.deepEqual(out.handlers, []);
  const link = (url) => `<a href="${url}" target="_blank" rel="noopener noreferrer">${url}</a>`;
  assert.deepEqual(out.html, [
    `[x](${link('http://a')}<img src="x/autofocus/onfocus=window.__xss=1//" alt="y">)`,
    `![y](${link('http://a')}<code>&quot;x</code>)`,
    '&lt;img src=x onerror=&quot;window.__xss=1&quot;&gt;',
    '<a href="https://e.com/&quot;x" target="_blank" rel="noopener noreferrer">a&quot; onmouseover=&quot;window.__xss=1</a>',
  ]);
  assert.ok(out.text.includes('<img src=x onerror="window.__xss=1">'));
});

pageTest('line classification and the line renderer', async (page) => {
  const out = await inPage(page, (md) => {
    const state = md.createLineState();
    const lines = ['# Title', '###### Six', '- item', '* star', '2. second', '---', '> quoted', '', 'plain *text*'];
    return {
      kinds: ['[TOOL] **search**...', '[TOOL] **search**..', '[RESULT] **search**: 3 hits', 'text'].map((l) => md.classifyLine(l)),
      html: lines.map((l) => md.renderLine(state, l).map((c) => c.html).join('')),
    };
  });
  assert.deepEqual(out.kinds, [
    { kind: 2, name: 'search', text: '' },
    { kind: 2, name: 'search', text: '' },
    { kind: 3, name: 'search', text: '3 hits' },
    { kind: 1, text: 'text' },
  ]);
  assert.deepEqual(out.html, [
    '<h1>Title</h1>', '<h6>Six</h6>', '<ul><li>item</li></ul>', '<ul><li>star</li></ul>',
    '<ol start="2"><li>second</li></ol>', '<hr>', '<blockquote>quoted</blockquote>', '<br>', '<p>plain *text*</p>',
  ]);
});

pageTest('table rows are emitted one line late; a header without separator ends as a paragraph', async (page) => {
  const out = await inPage(page, (md) => {
    const r = new md.StreamRenderer();
    const steps = ['| a | b |\n', '|---|:-:|\n', '| 1 | 2 |\n', '| 3 | 4 |\n', 'after\n'].map((t) => r.push(t));
    const lastHeader = new md.StreamRenderer();
    const early = lastHeader.push('Intro\n| x | y |');
    const flushed = md.flushStream(lastHeader);
    const withNewline = new md.StreamRenderer();
    withNewline.push('| x | y |\n');
    return { steps, early, flushed, flushedNl: md.flushStream(withNewline) };
  });
  const types = (cs) => cs.filter((c) => c.type !== 'update_html').map((c) => c.type + (c.table ? ':' + c.table : ''));
  assert.deepEqual(out.steps.map(types), [
    [],
    ['add_block'],
    [],
    ['append_table_row:1'],
    ['append_table_row:1', 'add_block'],
  ]);
  assert.match(out.steps[1][0].html, /<thead><tr><th>a<\/th><th>b<\/th><\/tr><\/thead><tbody data-table="1"><\/tbody>/);
  assert.equal(out.steps[3][0].html, '<tr><td>1</td><td>2</td></tr>');
  assert.equal(out.steps[4][1].html, '<p>after</p>');

  assert.deepEqual(out.early.map((c) => c.html), ['<p>Intro</p>', '| x | y |']);
  assert.deepEqual(out.flushed.map((c) => [c.type, c.html]), [
    ['add_block', '<p>| x | y |</p>'], ['update_html', ''], ['finish_message', undefined],
  ]);
  assert.deepEqual(out.flushedNl.map((c) => c.type), ['add_block', 'finish_message']);
  assert.equal(out.flushedNl[0].html, '<p>| x | y |</p>');
});

pageTest('a tool call with its result within five blocks becomes one result card', async (page) => {
  const out = await inPage(page, (md) => {
    const cards = (cs) => cs.filter((c) => c.html && c.html.includes('tool-card') || c.type.startsWith('update_tool'));
    const near = new md.StreamRenderer();
    const nearCmds = near.push('[TOOL] **search**...\na\nb\nc\nd\n[RESULT] **search**: 3 hits\n');
    const far = new md.StreamRenderer();
    const farCmds = far.push('[TOOL] **search**...\na\nb\nc\nd\ne\n[RESULT] **search**: 3 hits\n');
    const stepwise = new md.StreamRenderer();
    const stepCmds = [...stepwise.push('[TOOL] **fetch**...\n'), ...stepwise.push('[RESULT] **fetch**: \n')];
    const api = new md.StreamRenderer();
    const apiCmds = [...api.push('half a line'), ...api.toolCall('db', 'querying'), ...api.toolProgress('db', '50%'),
      ...api.toolResult('db', 'done: 4 rows')];
    return { near: cards(nearCmds), far: cards(farCmds), step: cards(stepCmds), api: apiCmds };
  });
  assert.equal(out.near.length, 1);
  assert.equal(out.near[0].html,
    '<div class="tool-card tool-result" data-name="search"><span class="tool-icon">✔</span><span class="tool-label">3 hits</span></div>');
  assert.deepEqual(out.far.map((c) => c.type), ['add_block', 'update_tool_card']);
  assert.match(out.far[0].html, /tool-call.*⚙.*Running\.\.\./);
  assert.match(out.far[1].html, /✔.*3 hits/);
  // A result without text is labelled with the tool's name.
  assert.deepEqual(out.step.map((c) => c.type), ['add_block', 'update_tool_card']);
  assert.match(out.step[1].html, /tool-label">fetch</);
  // Calls made through the API flush the unfinished line first.
  assert.deepEqual(out.api.map((c) => c.type),
    ['update_html', 'add_block', 'add_block', 'update_html', 'update_tool_card_progress', 'update_tool_card']);
  assert.equal(out.api[1].html, '<p>half a line</p>');
  assert.match(out.api[2].html, /tool-call" data-name="db".*querying/);
  assert.equal(out.api[4].html, '50%');
});

pageTest('a result\'s line marks become line breaks on its card, its text stays text', async (page) => {
  const out = await inPage(page, (md) => {
    const called = new md.StreamRenderer();
    const waiting = [...called.toolCall('lookup', 'looking'), ...called.toolResult('lookup', '{ ↵   "a": 1 ↵ } <b>')];
    const alone = new md.StreamRenderer().toolResult('lookup', 'one ↵ two');
    return { update: waiting[waiting.length - 1], alone: alone[alone.length - 1].html, label: md.toolLabelHtml('a↵b ↵ c') };
  });
  assert.equal(out.update.type, 'update_tool_card');
  assert.equal(out.update.html,
    '<span class="tool-icon">✔</span><span class="tool-label">{<br>  &quot;a&quot;: 1<br>} &lt;b&gt;</span>');
  assert.match(out.alone, /tool-label">one<br>two</);
  // Only the mark with its two spaces is a break.
  assert.equal(out.label, 'a↵b<br>c');
});

pageTest('code fences: lines appended verbatim, highlight requested per batch', async (page) => {
  const out = await inPage(page, (md) => {
    const r = new md.StreamRenderer();
    return [r.push('```js\nlet a = 1 < 2;\n'), r.push('| not | a table |\n```\n'), r.push('```\nx\n```\n')];
  });
  assert.deepEqual(out[0], [
    { type: 'add_block', html: '<pre><code class="language-js"></code></pre>' },
    { type: 'append_code_line', html: 'let a = 1 &lt; 2;\n' },
    { type: 'apply_highlight', language: 'js' },
  ]);
  assert.deepEqual(out[1], [
    { type: 'append_code_line', html: '| not | a table |\n' },
    { type: 'apply_highlight', language: 'js' },
  ]);
  assert.equal(out[2][0].html, '<pre><code></code></pre>');
});
