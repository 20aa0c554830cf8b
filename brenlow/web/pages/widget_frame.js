import { ChatWidget } from '/dist/widget.js';

const root = document.getElementById('cw');
// The agent of the widget section of server.yaml, written into the page.
const DEFAULT_MODEL = root.dataset.defaultModel || '';
const costSlot = document.getElementById('cw-cost');
const modelSlot = document.getElementById('cw-model');
const SESSION_KEY = 'cw_session_';
const TOKEN_KEY = 'cw_user_token';

let widget = null;      // built once /health answered
let messages = null;    // the widget's message list
let model = '';
let sessionId = null;
let inflight = null;    // AbortController of the running chat request
let cost = 0;
let pending = [];       // texts sent by the host page before the widget was built

const store = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      /* storage unavailable: the value lives for this page only */
    }
  },
};

// A version-4 UUID; randomUUID exists only in secure contexts.
function uuid() {
  if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The host page's CORVANE_MODEL, when the host is of this origin and sets it.
function parentModel() {
  try {
    if (window.parent === window) return '';
    const m = window.parent.CORVANE_MODEL;
    return typeof m === 'string' ? m : '';
  } catch (e) {
    return '';
  }
}

function pickModel() {
  return parentModel() || new URLSearchParams(location.search).get('model') || DEFAULT_MODEL;
}

function newSession() {
  sessionId = uuid();
  store.set(SESSION_KEY + model, sessionId);
}

// Closes the dialogue's session on the server, once. A beacon carries no
// headers: the user's token, when there is one, goes in its body, since the
// server closes a signed user's session only for that user.
function endSession() {
  if (!sessionId) return;
  try {
    const token = store.get(TOKEN_KEY);
    const url = '/v1/sessions/' + encodeURIComponent(sessionId);
    if (token) navigator.sendBeacon(url, JSON.stringify({ user_token: token }));
    else navigator.sendBeacon(url);
  } catch (e) {
    /* nothing to do */
  }
  sessionId = null;
}

function abortInflight() {
  if (inflight) inflight.abort();
  inflight = null;
}

function showModel() {
  modelSlot.textContent = model;
  modelSlot.title = model;
}

function clearMessages() {
  widget.clear();
  if (messages) messages.replaceChildren();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function showWelcome() {
  const forModel = model;
  try {
    const res = await fetch('/v1/templates?model=' + encodeURIComponent(forModel));
    const data = await res.json();
    const found = (data.templates || []).find((t) => t && t.name === forModel);
    const text = found && typeof found.welcome === 'string' ? found.welcome : '';
    if (!text) return;
    await sleep(300);
    if (model !== forModel || !messages) return;
    messages.querySelectorAll('.cw-welcome').forEach((n) => n.remove());
    const bubble = document.createElement('div');
    bubble.className = 'cw-message cw-system cw-welcome';
    bubble.textContent = text;
    messages.insertBefore(bubble, messages.firstChild);
  } catch (e) {
    /* no welcome */
  }
}

function switchModel(next) {
  if (!next || next === model) return;
  endSession();
  model = next;
  newSession();
  abortInflight();
  clearMessages();
  showModel();
  showWelcome();
}

function newDialog(afterClose) {
  abortInflight();
  clearMessages();
  endSession();
  newSession();
  if (afterClose) showWelcome();
}

function authHeaders(token) {
  const headers = { 'Content-Type': 'application/json', 'x-user-id': widget.browserId };
  if (token) headers['x-user-token'] = token;
  return headers;
}

async function userToken() {
  const cached = store.get(TOKEN_KEY);
  if (cached) return cached;
  try {
    const res = await fetch('/v1/user-ticket', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-user-id': widget.browserId },
      body: '{}',
    });
    const data = await res.json();
    const token = data && typeof data.token === 'string' ? data.token : '';
    if (token) store.set(TOKEN_KEY, token);
    return token;
  } catch (e) {
    return '';
  }
}

// 17, 950, 1.2K, 12K: whole tokens below a thousand.
function tokenCount(total) {
  const n = Math.max(0, Number(total) || 0);
  if (n < 1000) return String(Math.round(n));
  if (n < 10000) return (n / 1000).toFixed(1).replace(/\.0$/, '') + 'K';
  return Math.round(n / 1000) + 'K';
}

function showCost(total) {
  costSlot.textContent = '$' + cost.toFixed(4) + ' | ' + tokenCount(total) + ' tokens';
}

// Streamed text is typed one character at a time through feedToken, so
// that every later token still joins the same answer; the answer is
// finalised only when the stream has ended and the typing has caught up.
// Other events first write out what is still queued, keeping their order
// with the text around them.
const TYPE_DELAY_MS = 6;

function createTypist(signal) {
  let queue = [];
  let timer = null;
  let idle = null;
  const step = () => {
    timer = null;
    if (signal.aborted) queue = [];
    if (!queue.length) {
      if (idle) idle();
      idle = null;
      return;
    }
    widget.feedToken(queue.shift());
    timer = setTimeout(step, TYPE_DELAY_MS + Math.random() * (TYPE_DELAY_MS / 2));
  };
  return {
    type(text) {
      queue.push(...Array.from(text));
      if (!timer) step();
    },
    flush() {
      clearTimeout(timer);
      timer = null;
      const rest = queue.join('');
      queue = [];
      if (rest && !signal.aborted) widget.renderAnswer(rest);
    },
    drained() {
      if (!timer && !queue.length) return Promise.resolve();
      return new Promise((resolve) => {
        idle = resolve;
      });
    },
  };
}

// Acts on one event of the stream; true for the end of the answer.
function onEvent(name, data, typist) {
  switch (name) {
    case 'token': {
      const text = typeof data.content === 'string' ? data.content : '';
      if (data.final) {
        typist.flush();
        widget.renderAnswer(text);
      } else if (text.length > 1) typist.type(text);
      else if (text.length === 1) {
        typist.flush();
        widget.feedToken(text);
      }
      return false;
    }
    case 'tool_call':
      typist.flush();
      widget.toolCall(data.name, data.body);
      return false;
    case 'tool_result':
      typist.flush();
      widget.toolResult(data.name, data.body);
      return false;
    case 'tool_progress':
      typist.flush();
      widget.toolProgress(data.name, data.body);
      return false;
    case 'result_blocks':
      typist.flush();
      widget.resultBlocks(data.name, Array.isArray(data.blocks) ? data.blocks : []);
      return false;
    case 'budget': {
      const spent = parseFloat(String(data.cost || '').slice(1));
      if (Number.isFinite(spent)) cost += spent;
      showCost(data.total);
      return false;
    }
    case 'done':
      return true;
    case 'error':
      // The answer is not whole (or was not kept): what came of it stays
      // shown, and the error says why it ends there.
      typist.flush();
      widget.finalize();
      throw new Error(typeof data.error === 'string' ? data.error : 'The answer could not be completed.');
    default:
      return false;
  }
}

// Ends the answer once its text is typed out. An answer that rendered
// nothing leaves the widget busy after finalize, so it is released here.
async function finishAnswer(typist, ctrl) {
  await typist.drained();
  if (ctrl.signal.aborted) return;
  widget.finalize();
  if (widget.isBusy) widget.setBusy(false);
}

async function readStream(res, ctrl, typist) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let event = null;
  // A final "Error: …" token waits for what follows: the `error` that ends
  // the stream with the same text shows it once, in its error bubble.
  let held = null;
  const release = () => {
    if (held !== null) onEvent('token', { content: held, final: true }, typist);
    held = null;
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (ctrl.signal.aborted) return;
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (const raw of lines) {
      const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
      if (line.startsWith('event: ')) {
        event = line.slice(7);
        continue;
      }
      if (!line.startsWith('data: ')) continue;
      const name = event;
      event = null;
      let data;
      try {
        data = JSON.parse(line.slice(6));
      } catch (e) {
        continue;
      }
      if (data === null || typeof data !== 'object') continue;
      if (name === 'token' && data.final && typeof data.content === 'string' && data.content.startsWith('Error: ')) {
        release();
        held = data.content;
        continue;
      }
      if (name === 'error' && held !== null && data.error === held.slice('Error: '.length)) held = null;
      release();
      if (onEvent(name, data, typist)) {
        await finishAnswer(typist, ctrl);
        return;
      }
    }
  }
  release();
  // Every answer ends with `done`: a body that ends before it was cut off.
  throw new Error('The answer was cut off before its end.');
}


function clockTime() {
  const d = new Date();
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

function showError(err, text) {
  widget.clear();
  const assistants = messages.querySelectorAll('.cw-message.cw-assistant');
  const last = assistants[assistants.length - 1];
  if (last) {
    const content = last.querySelector('.cw-content');
    if (content && !content.textContent.trim() && !content.children.length) last.remove();
  }
  const bubble = document.createElement('div');
  bubble.className = 'cw-message cw-error';
  const body = document.createElement('div');
  body.textContent = '⚠️ ' + ((err && err.message) || 'Network error');
  const actions = document.createElement('div');
  actions.className = 'cw-error-actions';
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.textContent = '🔄 Retry';
  retry.addEventListener('click', () => send(text));
  const fresh = document.createElement('button');
  fresh.type = 'button';
  fresh.textContent = '🆕 New dialog';
  fresh.addEventListener('click', () => newDialog(false));
  actions.append(retry, fresh);
  const time = document.createElement('div');
  time.className = 'cw-error-time';
  time.textContent = clockTime();
  bubble.append(body, actions, time);
  messages.appendChild(bubble);
  messages.scrollTop = messages.scrollHeight;
}

async function send(text) {
  const wanted = parentModel();
  if (wanted && wanted !== model) switchModel(wanted);
  abortInflight();
  const ctrl = new AbortController();
  inflight = ctrl;
  widget.beginMessage(text);
  const typist = createTypist(ctrl.signal);
  try {
    const token = await userToken();
    if (ctrl.signal.aborted) return;
    const res = await fetch('/v1/chat/completions', {
      method: 'POST',
      headers: authHeaders(token),
      signal: ctrl.signal,
      body: JSON.stringify({ model, messages: [{ role: 'user', content: text }], stream: true, session: sessionId }),
    });
    if (!res.ok) throw new Error(await res.text());
    await readStream(res, ctrl, typist);
  } catch (err) {
    typist.flush();
    if (!ctrl.signal.aborted) showError(err, text);
  } finally {
    if (inflight === ctrl) inflight = null;
  }
}

// Details of a vote as the widget reports them, by either spelling.
function detail(d, camel, snake) {
  if (!d) return null;
  if (d[camel] !== undefined) return d[camel];
  return d[snake] !== undefined ? d[snake] : null;
}

function sendFeedback(value, d) {
  const body = {
    value: value === undefined ? null : value,
    message_id: detail(d, 'messageId', 'message_id'),
    user_text: detail(d, 'userText', 'user_text'),
    answer_text: detail(d, 'answerText', 'answer_text'),
    session: sessionId,
    widget_session_id: widget.sessionId,
    template: model,
    timestamp: detail(d, 'timestamp', 'timestamp') || new Date().toISOString(),
  };
  fetch('/v1/feedback', { method: 'POST', headers: authHeaders(store.get(TOKEN_KEY)), body: JSON.stringify(body) })
    .catch(() => {});
}

function toParent(message) {
  if (window.parent !== window) window.parent.postMessage(message, '*');
}

window.addEventListener('message', (e) => {
  if (e.source !== window.parent || window.parent === window) return;
  const data = e.data;
  if (!data || typeof data.type !== 'string') return;
  if (data.type === 'corvane:send' && typeof data.text === 'string') {
    if (widget) send(data.text);
    else pending.push(data.text);
  } else if (data.type === 'corvane:close') {
    if (widget) newDialog(true);
  } else if (data.type === 'corvane:model') {
    if (widget) switchModel(typeof data.model === 'string' && data.model ? data.model : DEFAULT_MODEL);
  }
});

// Links in the chat open in the host page (the demo overlay shows them in its frame).
root.addEventListener('click', (e) => {
  const link = e.target.closest && e.target.closest('a[href]');
  if (!link || !link.getAttribute('href').startsWith('http')) return;
  e.preventDefault();
  e.stopPropagation();
  toParent({ type: 'corvane:navigate', url: link.href });
}, true);

async function start() {
  try {
    await fetch('/health', { cache: 'no-store' });
  } catch (e) {
    return;
  }
  model = pickModel();
  sessionId = store.get(SESSION_KEY + model);
  if (!sessionId) newSession();
  showModel();
  widget = new ChatWidget(root, {
    hljs: window.hljs,
    theme: 'light',
    placeholder: 'Message Corvane…',
    feedback: true,
    onSend: (text) => send(text),
    onStop: () => abortInflight(),
    onFeedback: (value, d) => sendFeedback(value, d),
    onClose: () => toParent({ type: 'corvane:close' }),
  });
  messages = root.querySelector('.cw-messages');
  showWelcome();
  const queued = pending;
  pending = [];
  for (const text of queued) send(text);
}

start();
