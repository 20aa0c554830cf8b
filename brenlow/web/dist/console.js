// What the operator console pages share: the top bar, reading the API (401
// goes to the login page), the status line, polling and number formats.

export const UNLIMITED = 4294967295;

const PAGES = [
  ['/dashboard', 'Дашборд'],
  ['/sessions', 'Сессии'],
  ['/budgets', 'Бюджеты'],
  ['/cron', 'Cron'],
  ['/workflows', 'Workflows'],
];

let dot = null;
let statusText = null;

export function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

export function el(id) {
  return document.getElementById(id);
}

// Sends the browser to the login page, to come back here afterwards.
export function toLogin() {
  location.href = '/login?next=' + encodeURIComponent(location.pathname);
}

// A promise that never settles: the page is being left.
function leaving() {
  return new Promise(() => {});
}

// GET `path` as JSON. 401 leaves for the login page; any other non-2xx fails
// with "HTTP " + status (the error carries `status`).
export async function api(path) {
  const res = await fetch(path, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
  if (res.status === 401) {
    toLogin();
    return leaving();
  }
  if (!res.ok) {
    const err = new Error('HTTP ' + res.status);
    err.status = res.status;
    throw err;
  }
  return res.json();
}

// A request that changes something: { ok, error, data }. It failed when the
// status is not 2xx or the answer says ok: false; the message is the
// answer's error, else "HTTP " + status.
export async function change(method, path, body) {
  const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { ok: false, error: e.message || String(e), data: null };
  }
  if (res.status === 401) {
    toLogin();
    return leaving();
  }
  let data = null;
  try {
    data = await res.json();
  } catch (e) {
    data = null;
  }
  if (res.ok && !(data && data.ok === false)) return { ok: true, error: null, data };
  const error = data && data.error;
  let message = 'HTTP ' + res.status;
  if (typeof error === 'string' && error) message = error;
  else if (error && typeof error.message === 'string' && error.message) message = error.message;
  return { ok: false, error: message, data };
}

// The top bar: mark, crumb, links to the other pages, logout, status, the
// help button (when `help` is given) and refresh now.
export function frame({ path, onRefresh, help }) {
  const current = PAGES.find((p) => p[0] === path);
  document.title = 'Corvane — ' + (current ? current[1] : '');
  const bar = document.createElement('header');
  bar.className = 'topbar';
  const links = PAGES.filter((p) => p[0] !== path)
    .map((p) => `<a href="${p[0]}">${esc(p[1])}</a>`)
    .join('');
  bar.innerHTML =
    '<span class="mark">🕹️ Corvane</span>' +
    `<span class="crumb">/ ${esc(current ? current[1] : '')}</span>` +
    `<nav>${links}<a href="/login" id="logout">Выйти</a></nav>` +
    '<span class="spacer"></span>' +
    '<span class="status"><span class="dot" id="status-dot"></span><span id="status-text">загрузка…</span></span>' +
    (help ? '<button id="help-btn" title="Справка">?</button>' : '') +
    '<button id="refresh-btn" title="Обновить">↻</button>';
  document.body.prepend(bar);
  dot = el('status-dot');
  statusText = el('status-text');
  el('logout').addEventListener('click', (e) => {
    e.preventDefault();
    fetch('/logout', { method: 'POST', credentials: 'same-origin' })
      .catch(() => {})
      .finally(() => {
        location.href = '/login';
      });
  });
  if (help) el('help-btn').addEventListener('click', help);
  el('refresh-btn').addEventListener('click', () => onRefresh && onRefresh());
  sayWhenNoAgent();
}

const NO_AGENT_TEXT =
  'Этому входу не открыт ни один агент: в auth.users (или auth.admin_tokens) у него нет templates. ' +
  'Администратора задаёт краткая запись «имя: пароль».';

// An operator limited to no template sees nothing on any page: instead of
// empty tables and charts the page says why. The body's data-access tells
// the outcome: "none" (the notice is shown) or "some".
async function sayWhenNoAgent() {
  let me = null;
  try {
    const res = await fetch('/v1/me', { credentials: 'same-origin', headers: { Accept: 'application/json' } });
    if (res.ok) me = await res.json();
  } catch (e) {
    me = null;
  }
  const none = me && me.role === 'operator' && Array.isArray(me.templates) && !me.templates.length;
  document.body.dataset.access = none ? 'none' : 'some';
  if (!none) return;
  const notice = document.createElement('div');
  notice.className = 'notice';
  notice.id = 'no-agent';
  notice.textContent = NO_AGENT_TEXT;
  document.body.classList.add('no-agent');
  const main = document.querySelector('main');
  if (main) main.prepend(notice);
  else document.body.append(notice);
}

// The status line: live with `text`, or dead with `text`.
export function setStatus(live, text) {
  if (!dot) return;
  dot.classList.toggle('live', live);
  dot.classList.toggle('dead', !live);
  statusText.textContent = text;
}

// The time of day now, as the pages write times (24 hours), whatever the
// browser's own locale.
export function clock() {
  return fmtTimeOfDay(new Date());
}

export function refreshed(extra) {
  setStatus(true, 'обновлено ' + clock() + (extra || ''));
}

export function failed(err) {
  setStatus(false, 'ошибка: ' + (err && err.message ? err.message : String(err)));
}

// Runs `task` now and every `ms`; a tick is skipped while the previous one
// still runs. Returns the function that runs it now.
export function poll(task, ms) {
  let running = false;
  const tick = async () => {
    if (running) return;
    running = true;
    try {
      await task();
    } finally {
      running = false;
    }
  };
  tick();
  setInterval(tick, ms);
  return tick;
}

const grouping = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 });

function absent(n) {
  return n === null || n === undefined || (typeof n === 'number' && !Number.isFinite(n));
}

// A count, rounded and grouped in the Russian style.
export function fmtInt(n) {
  return absent(n) ? '—' : grouping.format(Math.round(Number(n)));
}

// A token count; the largest 32-bit value and beyond mean unlimited.
export function fmtTokens(n) {
  if (absent(n)) return '—';
  if (Number(n) >= UNLIMITED) return '∞';
  return fmtInt(n);
}

// Money given in micro-units, as dollars with `digits` decimals.
export function fmtMicros(micros, digits) {
  return absent(micros) ? '—' : '$' + (Number(micros) / 1e6).toFixed(digits);
}

export function fmtUsd(value, digits) {
  return absent(value) ? '—' : '$' + Number(value).toFixed(digits);
}

// 1000 and more as "k": 1500 -> "1.5k", 25000 -> "25k".
export function fmtK(n) {
  if (absent(n)) return '—';
  const v = Number(n);
  if (v >= UNLIMITED) return '∞';
  if (Math.abs(v) < 1000) return String(Math.round(v));
  const k = v / 1000;
  return (Math.abs(k) >= 10 ? Math.round(k) : Math.round(k * 10) / 10) + 'k';
}

// A time stamp: RFC 3339, or the database form without a zone (read as UTC).
export function parseTime(text) {
  if (!text) return null;
  let s = String(text).trim().replace(' ', 'T');
  if (!/(Z|[+-]\d\d:?\d\d)$/i.test(s)) s += 'Z';
  const d = new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

export function fmtTimeOfDay(d) {
  return d ? `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` : '—';
}

// Day, month and time of a time stamp, local time.
export function fmtDateTime(text) {
  const d = parseTime(text);
  if (!d) return text ? String(text) : '—';
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)} ${fmtTimeOfDay(d)}`;
}

// Seconds as "12 с" or "3 мин 5 с".
export function fmtSeconds(secs) {
  if (absent(secs)) return '—';
  const s = Math.max(0, Math.round(Number(secs)));
  if (s < 60) return s + ' с';
  return Math.floor(s / 60) + ' мин ' + (s % 60) + ' с';
}

// The time from one stamp to another (or to now), as fmtSeconds.
export function fmtDuration(start, end) {
  const a = parseTime(start);
  if (!a) return '—';
  const b = end ? parseTime(end) : new Date();
  if (!b) return '—';
  return fmtSeconds((b - a) / 1000);
}

// A bar of `value` against `max`; no max: empty, or a thin sliver once
// anything was spent.
export function bar(value, max) {
  const v = Number(value) || 0;
  let pct;
  if (absent(max) || Number(max) >= UNLIMITED) pct = v > 0 ? 1.5 : 0;
  else if (Number(max) <= 0) pct = v > 0 ? 100 : 0;
  else pct = Math.min(100, (v / Number(max)) * 100);
  const cls = pct >= 100 ? 'full' : pct >= 80 ? 'warn' : '';
  return `<div class="bar ${cls}"><span style="width:${pct.toFixed(1)}%"></span></div>`;
}

// Shows `node` as a modal overlay, closed by a click on the backdrop or
// Escape; returns the function that closes it.
export function overlay(node) {
  const back = document.createElement('div');
  back.className = 'overlay';
  back.appendChild(node);
  const close = () => {
    back.remove();
    document.removeEventListener('keydown', onKey);
  };
  const onKey = (e) => {
    if (e.key === 'Escape') close();
  };
  back.addEventListener('click', (e) => {
    if (e.target === back) close();
  });
  document.addEventListener('keydown', onKey);
  document.body.appendChild(back);
  return close;
}
