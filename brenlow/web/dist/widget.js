// ChatWidget: the chat user interface (message list, input bar, streamed
// answers with tool cards and result blocks).
import { StreamRenderer, escapeHtml, flushStream, renderInline } from './markdown.js';
import { arrayTableDataSource } from './datasource.js';

const THINKING_DOTS_MS = 420;
const RESULT_SHOWN_MS = 900;
const TABLE_PAGE_SIZE = 20;
const PLAIN_TABLE_MAX_ROWS = 25;
const BROWSER_ID_KEY = 'cw_browser_id';
const CHART_COLORS = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1', '#ff9da7'];
const SCROLL_UP_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);

// Version-4 UUID. crypto.randomUUID exists only in secure contexts (HTTPS
// or localhost); the server is often reached over plain HTTP.
function newUuid() {
  if (globalThis.crypto?.randomUUID) {
    try {
      return crypto.randomUUID();
    } catch {
      // fall through
    }
  }
  const b = new Uint8Array(16);
  if (globalThis.crypto?.getRandomValues) crypto.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function storedBrowserId() {
  try {
    const known = localStorage.getItem(BROWSER_ID_KEY);
    if (known) return known;
    const id = newUuid();
    localStorage.setItem(BROWSER_ID_KEY, id);
    return id;
  } catch {
    return newUuid(); // storage unavailable: an identifier for this page only
  }
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function clockTime(date = new Date()) {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

function baseUrl() {
  const base = globalThis.CORVANE_BASE_URL;
  return typeof base === 'string' ? base.replace(/\/+$/, '') : '';
}

// A table data source that continues a table the server cut short: rows
// already shown come first; further rows are fetched by posting the
// continuation identifier, one part after another, until the requested
// page is filled or the chain ends.
export function continuationTableDataSource(rows, continuationId, columns) {
  const loaded = (rows || []).slice();
  let next = continuationId || null;
  let total;
  let queue = Promise.resolve();

  async function fetchPart() {
    const response = await fetch(baseUrl() + '/v1/continuations', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ id: next }),
    });
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const body = await response.json();
    const table = (body?.blocks || []).find((b) => b && b.type === 'table');
    if (!table) {
      next = null;
      return;
    }
    loaded.push(...(table.rows || []));
    next = table.continuation?.id || null;
    if (typeof table.page_info?.total === 'number') total = table.page_info.total;
  }

  async function page(query) {
    const offset = Math.max(0, query.offset || 0);
    const limit = query.limit ?? TABLE_PAGE_SIZE;
    while (loaded.length < offset + limit && next) await fetchPart();
    const slice = loaded.slice(offset, offset + limit);
    return {
      rows: slice,
      columns,
      total,
      hasMore: offset + slice.length < loaded.length || Boolean(next),
      nextOffset: offset + slice.length,
    };
  }

  return {
    // Pages are served one after another: two requests in flight must not
    // post the same continuation twice.
    fetchPage(query = {}) {
      const result = queue.then(() => page(query));
      queue = result.catch(() => {});
      return result;
    },
  };
}

// Numbers of a chart series: texts keep only digits, ".", "-" and "+".
function chartNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string') return 0;
  const n = Number(value.replace(/[^0-9.\-+]/g, ''));
  return Number.isFinite(n) ? n : 0;
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function mergeDeep(base, over) {
  if (!isPlainObject(over)) return base;
  const out = { ...base };
  for (const [key, value] of Object.entries(over)) {
    out[key] = isPlainObject(value) && isPlainObject(base[key]) ? mergeDeep(base[key], value) : value;
  }
  return out;
}

function withAlpha(hex, alpha) {
  return hex + alpha;
}

function chartConfig(spec) {
  const kind = String(spec?.type || 'bar').toLowerCase();
  const labels = spec?.labels || [];
  const series = Array.isArray(spec?.series) ? spec.series : [];
  let config;
  if (kind === 'pie') {
    const first = series[0] || { values: [] };
    config = {
      type: 'doughnut',
      data: {
        labels,
        datasets: [{
          label: first.name,
          data: (first.values || []).map(chartNumber),
          backgroundColor: labels.map((_, i) => CHART_COLORS[i % CHART_COLORS.length]),
          borderColor: '#ffffff',
          borderWidth: 2,
        }],
      },
      options: { responsive: true, maintainAspectRatio: false, plugins: { legend: { display: true, position: 'bottom' } } },
    };
  } else {
    const type = kind === 'area' || kind === 'scatter' ? 'line' : kind === 'bar' ? 'bar' : 'line';
    config = {
      type,
      data: {
        labels,
        datasets: series.map((s, i) => {
          const color = CHART_COLORS[i % CHART_COLORS.length];
          return {
            label: s.name,
            data: (s.values || []).map(chartNumber),
            borderColor: color,
            backgroundColor: kind === 'area' ? withAlpha(color, '55') : color,
            fill: kind === 'area',
            tension: 0.2,
            pointRadius: kind === 'scatter' ? 4 : 2,
            showLine: kind !== 'scatter',
          };
        }),
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        plugins: { legend: { display: series.length > 1 } },
        scales: { y: { beginAtZero: kind === 'bar' } },
      },
    };
  }
  config.options = mergeDeep(config.options, spec?.options);
  return config;
}

function valueText(value) {
  if (value === null || value === undefined) return '—';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function tableColumns(block) {
  if (Array.isArray(block.columns) && block.columns.length) return block.columns;
  const keys = [];
  for (const row of block.rows || []) {
    if (row && typeof row === 'object') for (const key of Object.keys(row)) if (!keys.includes(key)) keys.push(key);
  }
  return keys.map((key) => ({ key, title: key }));
}

function plainTable(host, block, columns) {
  const wrap = element('div', 'cw-table-block');
  if (block.title) wrap.append(element('div', 'cw-table-title', block.title));
  const table = element('table');
  const headRow = element('tr');
  for (const c of columns) {
    const th = element('th', '', c.title ?? c.key);
    if (c.align) th.style.textAlign = c.align;
    headRow.append(th);
  }
  const thead = element('thead');
  thead.append(headRow);
  const tbody = element('tbody');
  for (const row of block.rows || []) {
    const tr = element('tr');
    for (const c of columns) {
      const td = element('td', '', valueText(row?.[c.key]));
      if (c.align) td.style.textAlign = c.align;
      tr.append(td);
    }
    tbody.append(tr);
  }
  table.append(thead, tbody);
  wrap.append(table);
  host.replaceChildren(wrap);
}

function base64Bytes(data) {
  const text = atob(String(data || '').replace(/\s+/g, ''));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export class ChatWidget {
  constructor(container, options = {}) {
    const root = typeof container === 'string' ? document.querySelector(container) : container;
    if (!root) throw new Error('ChatWidget: container not found');
    this.root = root;
    this.options = { placeholder: 'Type a message…', feedback: false, devMode: false, inputEnabled: true, ...options };
    this.hljs = this.options.hljs || null;
    this.browserId = storedBrowserId();
    this.sessionId = newUuid();
    this.isBusy = false;
    this.theme = '';
    this.renderer = null;      // renderer of the answer being written
    this.current = null;       // {bubble, status, content, live, cursor, meta, time, messageId, userText, rendered, actions}
    this.typingQueue = [];
    this.typingTimer = null;
    this.typingDelay = 10;
    this.statusTimer = null;
    this.dotsTimer = null;
    this.expanded = false;
    this.following = true;

    root.classList.add('cw-root');
    this.setTheme(this.options.theme);
    this.setDevMode(Boolean(this.options.devMode));
    this.addCloseButton();
    this.buildMessages();
    if (this.options.inputEnabled !== false) this.buildInput();
  }

  // ----- construction -------------------------------------------------

  addCloseButton() {
    const banner = this.root.querySelector('.banner');
    if (!banner) return;
    const close = element('button', 'cw-close', '×');
    close.type = 'button';
    close.title = 'Close';
    close.addEventListener('click', () => this.options.onClose && this.options.onClose());
    banner.append(close);
  }

  buildMessages() {
    const list = element('div', 'cw-messages');
    list.tabIndex = 0;
    this.messages = list;
    const awayFromTop = () => list.scrollTop > 0;
    list.addEventListener('wheel', (e) => {
      if (e.deltaY < 0 && awayFromTop()) this.following = false;
    }, { passive: true });
    let touchY = null;
    list.addEventListener('touchstart', (e) => { touchY = e.touches[0]?.clientY ?? null; }, { passive: true });
    list.addEventListener('touchmove', (e) => {
      const y = e.touches[0]?.clientY;
      if (touchY !== null && y !== undefined && y > touchY && awayFromTop()) this.following = false;
      touchY = y ?? touchY;
    }, { passive: true });
    list.addEventListener('keydown', (e) => {
      const up = SCROLL_UP_KEYS.has(e.key) || (e.key === ' ' && e.shiftKey);
      if (up && awayFromTop()) this.following = false;
    });
    list.addEventListener('scroll', () => {
      if (list.scrollHeight - list.scrollTop - list.clientHeight <= 1) this.following = true;
    });
    list.addEventListener('click', (e) => {
      const status = e.target.closest?.('.cw-status');
      if (status && list.contains(status)) this.toggleExpanded(status.closest('.cw-message'));
    });
    this.root.append(list);
  }

  buildInput() {
    const bar = element('div', 'cw-input');
    const field = element('textarea', 'cw-field');
    field.rows = 1;
    field.placeholder = this.options.placeholder;
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        this.sendFromInput();
      }
    });
    bar.append(field);
    this.field = field;

    const Recognition = globalThis.SpeechRecognition || globalThis.webkitSpeechRecognition;
    if (Recognition) {
      const voice = element('button', 'cw-voice', '🎤');
      voice.type = 'button';
      voice.title = 'Voice input';
      voice.addEventListener('click', () => this.toggleVoice(Recognition));
      bar.append(voice);
      this.voiceButton = voice;
    }

    const send = element('button', 'cw-send', 'Send');
    send.type = 'button';
    send.addEventListener('click', () => (this.isBusy ? this.stop() : this.sendFromInput()));
    bar.append(send);
    this.sendButton = send;
    this.root.append(bar);
  }

  toggleVoice(Recognition) {
    if (this.recognition) {
      this.recognition.stop();
      return;
    }
    const rec = new Recognition();
    rec.lang = navigator.language || 'en-US';
    rec.interimResults = true;
    rec.continuous = false;
    rec.maxAlternatives = 1;
    const done = () => {
      this.recognition = null;
      if (this.voiceButton) this.voiceButton.textContent = '🎤';
    };
    rec.onresult = (event) => {
      let text = '';
      let final = false;
      for (let i = 0; i < event.results.length; i++) {
        text += event.results[i][0].transcript;
        if (event.results[i].isFinal) final = true;
      }
      this.field.value = text;
      if (final) {
        rec.stop();
        done();
        this.field.focus();
      }
    };
    rec.onerror = done;
    rec.onend = done;
    this.recognition = rec;
    this.voiceButton.textContent = '🔴';
    try {
      rec.start();
    } catch {
      done();
    }
  }

  sendFromInput() {
    if (!this.field) return;
    const text = this.field.value.trim();
    if (!text) return;
    if (this.isBusy) {
      if (this.options.onBusySend) this.options.onBusySend(text);
      return;
    }
    this.field.value = '';
    this.setBusy(true);
    if (this.options.onSend) this.options.onSend(text, { sessionId: this.sessionId, browserId: this.browserId });
  }

  // ----- state --------------------------------------------------------

  setBusy(busy) {
    this.isBusy = Boolean(busy);
    this.root.classList.toggle('cw-busy', this.isBusy);
    if (this.field) this.field.disabled = this.isBusy;
    if (this.voiceButton) this.voiceButton.disabled = this.isBusy;
    if (this.sendButton) {
      this.sendButton.textContent = this.isBusy ? 'Stop' : 'Send';
      this.sendButton.classList.toggle('cw-stop', this.isBusy);
    }
    if (!this.isBusy && this.field && document.activeElement === document.body) this.field.focus();
  }

  setTheme(theme) {
    if (this.theme) this.root.classList.remove('cw-' + this.theme);
    this.theme = theme || '';
    if (this.theme) this.root.classList.add('cw-' + this.theme);
  }

  setDevMode(on) {
    this.devMode = Boolean(on);
    this.root.classList.toggle('cw-dev', this.devMode);
    this.root.classList.toggle('cw-consumer', !this.devMode);
  }

  stop() {
    this.cancelTyping();
    this.finishCurrent();
    this.setBusy(false);
    if (this.options.onStop) this.options.onStop();
  }

  // Cancels typing, timers and the answer in progress.
  clear() {
    this.cancelTyping();
    this.clearStatusTimers();
    this.renderer = null;
    if (this.current) {
      this.current.cursor?.remove();
      this.current = null;
    }
    this.setBusy(false);
  }

  clearAll() {
    this.clear();
    this.messages.replaceChildren();
    this.following = true;
  }

  // ----- one exchange -------------------------------------------------

  beginMessage(text) {
    if (this.renderer) {
      this.cancelTyping();
      this.finishCurrent();
    }
    this.setBusy(true);
    this.expanded = false;
    this.following = true;
    const userText = String(text ?? '');
    const user = element('div', 'cw-message cw-user');
    const userContent = element('div', 'cw-content');
    userContent.innerHTML = escapeHtml(userText);
    user.append(userContent, element('div', 'cw-time', clockTime()));
    this.messages.append(user);
    this.current = { messageId: newUuid(), userText, rendered: false, actions: [] };
    this.renderer = new StreamRenderer();
    this.apply(this.renderer.begin());
    this.setStatus('thinking');
  }

  // Text that arrives while a typing stream runs goes behind it, so the
  // answer keeps its order.
  feedToken(ch) {
    if (this.typing()) this.typingQueue.push(...Array.from(String(ch ?? '')));
    else this.write(ch);
  }

  renderAnswer(text) {
    if (this.typing()) {
      const queued = this.typingQueue.join('');
      this.cancelTyping();
      this.write(queued);
    }
    this.write(text);
  }

  typing() {
    return Boolean(this.typingTimer) || this.typingQueue.length > 0;
  }

  streamResponse(text, delay = 10) {
    if (!this.renderer || !text) return;
    this.typingDelay = delay;
    this.typingQueue.push(...Array.from(String(text)));
    if (!this.typingTimer) this.typeNext();
  }

  typeNext() {
    this.typingTimer = null;
    if (!this.typingQueue.length) {
      this.finalize();
      return;
    }
    this.write(this.typingQueue.shift());
    const d = this.typingDelay;
    this.typingTimer = setTimeout(() => this.typeNext(), d + Math.random() * (d / 2));
  }

  cancelTyping() {
    clearTimeout(this.typingTimer);
    this.typingTimer = null;
    this.typingQueue = [];
  }

  finalize() {
    if (this.typing()) return; // the typing stream finalises when it ends
    if (!this.renderer) return;
    const rendered = this.finishCurrent();
    if (rendered) this.setBusy(false);
  }

  // Flushes the renderer and closes the current answer; tells whether the
  // answer had any content.
  finishCurrent() {
    const renderer = this.renderer;
    const cur = this.current;
    if (!renderer || !cur) return false;
    this.apply(flushStream(renderer));
    this.renderer = null;
    this.clearStatusTimers();
    const last = cur.actions[cur.actions.length - 1];
    if (last) this.setStatus('done', last);
    else this.setStatus('idle');
    if (this.options.feedback && cur.rendered) this.addFeedback(cur);
    return cur.rendered;
  }

  write(text) {
    if (!this.renderer || !text) return;
    if (this.statusTimer) {
      // text after a tool result: no return to the thinking state
      clearTimeout(this.statusTimer);
      this.statusTimer = null;
    }
    this.endThinking();
    this.apply(this.renderer.push(String(text)));
  }

  toolCall(name, body) {
    if (!this.renderer) return;
    this.noteAction(body || name);
    this.setStatus('running', body || name);
    this.apply(this.renderer.toolCall(name, body));
  }

  toolProgress(name, body) {
    if (!this.renderer) return;
    this.setStatus('running', body || name);
    this.apply(this.renderer.toolProgress(name, body));
  }

  toolResult(name, body) {
    if (!this.renderer) return;
    // The status line is one line: the result's line marks become spaces.
    const shown = String(body || name).replace(/ \u21B5 /g, ' ');
    this.noteAction(shown);
    this.showDoneThenThink(shown);
    this.apply(this.renderer.toolResult(name, body));
  }

  resultBlocks(name, blocks) {
    if (!this.renderer) return;
    this.noteAction(name);
    this.showDoneThenThink(name);
    this.apply(this.renderer.resultBlocks(blocks || []));
  }

  noteAction(text) {
    if (this.current && text) this.current.actions.push(String(text));
  }

  // ----- status line --------------------------------------------------

  clearStatusTimers() {
    clearTimeout(this.statusTimer);
    clearInterval(this.dotsTimer);
    this.statusTimer = null;
    this.dotsTimer = null;
  }

  setStatus(state, text = '') {
    const cur = this.current;
    if (!cur?.status) return;
    this.clearStatusTimers();
    const status = cur.status;
    status.dataset.state = state;
    status.replaceChildren();
    status.removeAttribute('title');
    if (state === 'idle') return;
    if (state === 'thinking') {
      const label = element('span', 'cw-status-text', 'Думаю');
      status.append(element('span', 'cw-spinner'), label);
      let dots = 0;
      this.dotsTimer = setInterval(() => {
        dots = (dots + 1) % 4;
        label.textContent = 'Думаю' + '.'.repeat(dots);
      }, THINKING_DOTS_MS);
    } else if (state === 'running') {
      status.append(element('span', 'cw-spinner'), element('span', 'cw-status-text', text));
    } else if (state === 'done') {
      status.append(element('span', 'cw-status-icon', '✓'), element('span', 'cw-status-text', text));
      status.title = text + ' · показать все действия';
    }
  }

  showDoneThenThink(text) {
    this.setStatus('done', text);
    this.statusTimer = setTimeout(() => {
      this.statusTimer = null;
      if (this.renderer) this.setStatus('thinking');
    }, RESULT_SHOWN_MS);
  }

  endThinking() {
    const status = this.current?.status;
    if (!status || status.dataset.state !== 'thinking') return;
    const last = this.current.actions[this.current.actions.length - 1];
    if (last) this.setStatus('done', last);
    else this.setStatus('idle');
  }

  toggleExpanded(bubble) {
    if (!bubble) return;
    const on = !bubble.classList.contains('cw-expanded');
    bubble.classList.toggle('cw-expanded', on);
    if (this.current && bubble === this.current.bubble) this.expanded = on;
  }

  // ----- render commands ----------------------------------------------

  apply(commands) {
    for (const command of commands) {
      this.applyOne(command);
      if (this.options.onCommand) this.options.onCommand(command);
    }
    if (commands.length) this.follow();
  }

  applyOne(command) {
    const cur = this.current;
    if (!cur) return;
    switch (command.type) {
      case 'begin_bubble':
        this.beginBubble();
        break;
      case 'update_html':
        cur.live.innerHTML = command.html;
        break;
      case 'add_block':
        if (command.block) this.addResultBlock(command.block);
        else cur.content.insertAdjacentHTML('beforeend', command.html);
        cur.rendered = true;
        break;
      case 'append_table_row': {
        const body = cur.content.querySelector(`tbody[data-table="${command.table}"]`);
        if (body) body.insertAdjacentHTML('beforeend', command.html);
        break;
      }
      case 'append_code_line': {
        const code = this.lastCode();
        if (code) code.insertAdjacentHTML('beforeend', command.html);
        break;
      }
      case 'apply_highlight':
        this.highlight(command.language);
        break;
      case 'update_tool_card':
      case 'update_tool_card_progress': {
        const card = this.pendingCard(command.name);
        if (!card) break;
        if (command.type === 'update_tool_card') {
          card.classList.replace('tool-call', 'tool-result');
          card.innerHTML = command.html;
        } else {
          const label = card.querySelector('.tool-label');
          if (label) label.innerHTML = command.html;
        }
        break;
      }
      case 'finish_message':
        cur.live.replaceChildren();
        cur.cursor.remove();
        break;
      default:
    }
  }

  beginBubble() {
    const cur = this.current;
    const bubble = element('div', 'cw-message cw-assistant');
    const status = element('div', 'cw-status');
    const content = element('div', 'cw-content');
    const live = element('div', 'cw-live');
    const cursor = element('span', 'cw-cursor', '|');
    const meta = element('div', 'cw-meta');
    const time = element('span', 'cw-time', clockTime());
    meta.append(time);
    bubble.append(status, content, live, cursor, meta);
    this.messages.append(bubble);
    Object.assign(cur, { bubble, status, content, live, cursor, meta, time });
  }

  lastCode() {
    const all = this.current.content.querySelectorAll('pre > code');
    return all[all.length - 1] || null;
  }

  pendingCard(name) {
    const cards = this.current.content.querySelectorAll('.tool-card.tool-call');
    for (let i = cards.length - 1; i >= 0; i--) if (cards[i].dataset.name === name) return cards[i];
    return null;
  }

  highlight(language) {
    const hljs = this.hljs;
    if (!hljs || !language || typeof hljs.getLanguage !== 'function' || !hljs.getLanguage(language)) return;
    const code = this.lastCode();
    if (!code) return;
    try {
      code.innerHTML = hljs.highlight(code.textContent, { language, ignoreIllegals: true }).value;
      code.classList.add('hljs');
    } catch {
      // keep the plain text
    }
  }

  follow() {
    if (this.following) this.messages.scrollTop = this.messages.scrollHeight;
  }

  // ----- result blocks ------------------------------------------------

  addResultBlock(block) {
    const host = element('div', 'cw-block');
    this.current.content.append(host);
    switch (block?.type) {
      case 'text':
        this.textBlock(host, block);
        break;
      case 'table':
        this.tableBlock(host, block);
        break;
      case 'file':
        this.fileBlock(host, block);
        break;
      case 'chart':
        this.chartBlock(host, block);
        break;
      default:
        host.remove();
    }
  }

  textBlock(host, block) {
    const html = String(block.markdown ?? '').split('\n').map((line) => {
      const t = line.trim();
      return t ? `<p>${renderInline(t)}</p>` : '<br>';
    });
    host.classList.add('cw-text-block');
    host.innerHTML = html.join('');
  }

  tableBlock(host, block) {
    const columns = tableColumns(block);
    const options = block.options || {};
    const rows = block.rows || [];
    const continuationId = block.continuation?.id || null;
    const interactive = options.sortable || options.searchable || options.paged ||
      continuationId || rows.length > PLAIN_TABLE_MAX_ROWS;
    if (!interactive) {
      plainTable(host, block, columns);
      return;
    }
    const theme = this.theme;
    import('./table.js').then(({ TableWidget }) => {
      const dataSource = continuationId
        ? continuationTableDataSource(rows, continuationId, columns)
        : arrayTableDataSource(columns, rows);
      host.classList.add('cw-table-widget');
      new TableWidget(host, {
        dataSource,
        columns: columns.map((c) => ({ ...c, sortable: Boolean(options.sortable) })),
        pageSize: TABLE_PAGE_SIZE,
        title: block.title || '',
        searchable: Boolean(options.searchable),
        theme,
      });
      this.follow();
    }).catch(() => {
      plainTable(host, block, columns);
      this.follow();
    });
  }

  fileBlock(host, block) {
    const name = String(block.name || 'download');
    let url;
    try {
      const blob = new Blob([base64Bytes(block.data)], { type: block.mime || 'application/octet-stream' });
      url = URL.createObjectURL(blob);
    } catch {
      host.textContent = '📄 ' + name;
      return;
    }
    const link = element('a', 'cw-file', '📄 ' + name);
    link.href = url;
    link.download = name;
    host.append(link);
  }

  chartBlock(host, block) {
    const spec = block.spec || {};
    const wrap = element('div', 'cw-chart');
    if (spec.title) wrap.append(element('div', 'cw-chart-title', spec.title));
    const frame = element('div', 'cw-chart-canvas');
    const canvas = element('canvas');
    frame.append(canvas);
    wrap.append(frame);
    host.append(wrap);
    import('./chart.js').then((module) => {
      const Chart = module.default;
      if (typeof Chart !== 'function') throw new Error('no chart class');
      new Chart(canvas, chartConfig(spec));
      this.follow();
    }).catch(() => {
      wrap.replaceChildren(element('div', 'cw-chart-title', spec.title || 'Chart'));
    });
  }

  // ----- feedback -----------------------------------------------------

  addFeedback(cur) {
    const box = element('span', 'cw-feedback');
    const like = element('button', 'cw-like', '👍');
    const dislike = element('button', 'cw-dislike', '👎');
    like.type = dislike.type = 'button';
    like.title = 'Like';
    dislike.title = 'Dislike';
    const press = (button, other, value) => {
      const active = !button.classList.contains('cw-active');
      button.classList.toggle('cw-active', active);
      if (active) other.classList.remove('cw-active');
      if (!this.options.onFeedback) return;
      this.options.onFeedback(active ? value : null, {
        sessionId: this.sessionId,
        browserId: this.browserId,
        messageId: cur.messageId,
        userText: cur.userText,
        answerText: (cur.content.innerText || cur.content.textContent || '').trim(),
        timestamp: new Date().toISOString(),
      });
    };
    like.addEventListener('click', () => press(like, dislike, 'like'));
    dislike.addEventListener('click', () => press(dislike, like, 'dislike'));
    box.append(like, dislike);
    cur.meta.insertBefore(box, cur.time);
  }
}
