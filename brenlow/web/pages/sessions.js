import {
  UNLIMITED, api, bar, change, clock, el, esc, fmtDateTime, fmtInt, fmtK, fmtMicros, fmtTimeOfDay, fmtTokens,
  frame, parseTime, poll, setStatus,
} from '/dist/console.js';

let list = null;        // the last answer of /v1/sessions
let agent = null;       // selected agent template, or all
let chip = 'all';       // all | active | ended
let selected = null;    // session id shown in the viewer
let table = null;
let shownKey = '';      // the rows the table holds, apart from their activity age

function short(text, n) {
  return text ? String(text).slice(0, n) : '—';
}

function statusText(status) {
  if (status === 'active') return 'активна';
  if (status === 'closed' || status === 'session_closed') return 'завершена';
  if (status === 'expired' || status === 'session_expired') return 'истекла';
  return status || '—';
}

function statusPill(status) {
  const cls = status === 'active' ? 'green' : status === 'expired' || status === 'session_expired' ? 'yellow' : '';
  return `<span class="pill ${cls}">${esc(statusText(status))}</span>`;
}

function stateClass(state) {
  const s = String(state || '');
  if (s.startsWith('running')) return 'st-running';
  if (s.startsWith('ready')) return 'st-ready';
  if (s.startsWith('blocked')) return 'st-blocked';
  return 'st-dead';
}

function statePill(state) {
  return `<span class="pill ${stateClass(state)}">${esc(state || '—')}</span>`;
}

function created(text) {
  const d = parseTime(text);
  if (!d) return text ? String(text) : '—';
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  if (d.toDateString() === now.toDateString()) return pad(d.getHours()) + ':' + pad(d.getMinutes());
  return pad(d.getDate()) + '.' + pad(d.getMonth() + 1);
}

function ago(secs) {
  if (secs === null || secs === undefined) return '—';
  const s = Number(secs);
  if (s < 5) return 'сейчас';
  if (s < 60) return Math.floor(s) + ' с назад';
  if (s < 3600) return Math.floor(s / 60) + ' мин назад';
  if (s < 86400) return Math.floor(s / 3600) + ' ч назад';
  return Math.floor(s / 86400) + ' д назад';
}

function budgetCell(spent, max) {
  return `<div class="budget-cell">${bar(spent, max)}<span class="muted">${esc(fmtK(spent ?? 0))} / ${esc(
    max === null || max === undefined ? '∞' : fmtK(max))}</span></div>`;
}

// The columns the pane shows by default fit it at a 1280 px window; the
// others (`extra`) come in with the "Все столбцы" toggle.
const columns = [
  { key: 'session_id', title: 'Сессия', sortable: true, render: (v) => `<span class="mono">${esc(short(v, 12))}</span>` },
  { key: 'template', title: 'Агент', sortable: true, render: (v) => `<div class="cell-wrap">${esc(v || '—')}</div>` },
  { key: 'status', title: 'Статус', sortable: true, render: (v) => statusPill(v) },
  { key: 'state', title: 'Состояние', sortable: true, render: (v) => `<span class="${stateClass(v)}">${esc(v || '—')}</span>` },
  { key: 'user_id', title: 'Пользователь', sortable: true, extra: true, render: (v) => `<span class="mono">${esc(short(v, 8))}</span>` },
  { key: 'created_at', title: 'Создана', sortable: true, extra: true, render: (v) => esc(created(v)) },
  { key: 'last_active_age_secs', title: 'Активность', sortable: true, align: 'right', render: (v) => esc(ago(v)) },
  { key: 'spent_total', title: 'Бюджет', sortable: true, extra: true, render: (v, row) => budgetCell(v, row.max_total) },
  { key: 'monetary_micros', title: 'Стоимость', sortable: true, extra: true, align: 'right', render: (v) => esc(fmtMicros(v ?? 0, 6)) },
  { key: 'tool_call_count', title: 'Инструменты', sortable: true, extra: true, align: 'right', render: (v) => esc(fmtInt(v)) },
  { key: 'turns', title: 'Ходы', sortable: true, extra: true, align: 'right', render: (v) => esc(fmtInt(v)) },
  { key: 'messages', title: 'Сообщения', sortable: true, extra: true, align: 'right', render: (v) => esc(fmtInt(v)) },
  { key: 'last_user_message', title: 'Последнее сообщение', render: (v) => `<div class="cell-clip">${esc(v || '—')}</div>` },
];
let allColumns = false;
for (const c of columns) c.hidden = Boolean(c.extra);

function showAllColumns(on) {
  allColumns = on;
  for (const c of columns) c.hidden = Boolean(c.extra) && !on;
  const button = el('columns-toggle');
  button.textContent = on ? 'Меньше столбцов' : 'Все столбцы';
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  if (!table) return;
  table.renderHeader();  // the table holds these same column objects
  refillTable(true);
}

// Active and ended sessions that the agent and the chip let through.
function filteredRows() {
  if (!list) return [];
  const rows = [...(list.sessions || []), ...(list.history || [])];
  return rows.filter((r) => {
    if (agent !== null && r.template !== agent) return false;
    if (chip === 'active') return r.status === 'active';
    if (chip === 'ended') return r.status !== 'active';
    return true;
  });
}

function none(v) {
  return v === null || v === undefined || v === '';
}

// Ascending or descending by `key`; missing values always last.
function sortRows(rows, key, dir) {
  return rows.slice().sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (none(x) || none(y)) return none(x) === none(y) ? 0 : none(x) ? 1 : -1;
    const c = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y), 'ru');
    return dir === 'desc' ? -c : c;
  });
}

// The table's data source over the filtered rows held by the page.
const source = {
  async fetchPage(query) {
    let rows = filteredRows();
    const needle = (query.search || '').trim().toLowerCase();
    if (needle) {
      rows = rows.filter((r) => ['session_id', 'template', 'status', 'state', 'user_id', 'last_user_message']
        .some((k) => String(r[k] ?? '').toLowerCase().includes(needle)));
    }
    if (query.sort && query.sort.key) rows = sortRows(rows, query.sort.key, query.sort.dir);
    const offset = query.offset || 0;
    const limit = query.limit || 100;
    const page = rows.slice(offset, offset + limit);
    return { rows: page, total: rows.length, hasMore: offset + page.length < rows.length, nextOffset: offset + page.length };
  },
};

function refillTable(force) {
  const key = JSON.stringify([agent, chip, filteredRows().map((r) => {
    const { last_active_age_secs: _age, ...rest } = r;
    return rest;
  })]);
  if (!force && key === shownKey) return;
  shownKey = key;
  table.refresh();
}

function counts(active, total) {
  return active === total ? fmtInt(total) : fmtInt(active) + ' / ' + fmtInt(total);
}

function renderAgents() {
  const agents = (list && list.agents) || [];
  const active = ((list && list.sessions) || []).length;
  const all = active + ((list && list.history) || []).length;
  const rows = [`<div class="row${agent === null ? ' active' : ''}" data-agent=""><span class="grow">Все агенты</span>` +
    `<span class="count">${counts(active, all)}</span></div>`];
  for (const a of agents) {
    rows.push(`<div class="row${agent === a.name ? ' active' : ''}" data-agent="${esc(a.name)}">` +
      `<span class="grow">${esc(a.name)}</span><span class="count">${counts(a.sessions, a.total)}</span>` +
      `<a href="/agents/${encodeURIComponent(a.name)}" title="Страница агента">↗</a></div>`);
  }
  el('agents').innerHTML = rows.join('');
}

el('agents').addEventListener('click', (e) => {
  if (e.target.closest('a')) return;
  const row = e.target.closest('.row');
  if (!row) return;
  const name = row.getAttribute('data-agent');
  agent = name === '' ? null : name;
  renderAgents();
  refillTable(false);
});

el('chips').addEventListener('click', (e) => {
  const c = e.target.closest('.chip');
  if (!c) return;
  chip = c.getAttribute('data-chip');
  el('chips').querySelectorAll('.chip').forEach((x) => x.classList.toggle('active', x === c));
  refillTable(false);
});

el('columns-toggle').addEventListener('click', () => showAllColumns(!allColumns));

function section(title, body) {
  return `<div class="section"><h3>${esc(title)}</h3>${body}</div>`;
}

function kv(rows) {
  return '<dl class="kv">' + rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${v}</dd>`).join('') + '</dl>';
}

function pretty(value) {
  if (typeof value === 'string') {
    try {
      return JSON.stringify(JSON.parse(value), null, 2);
    } catch (e) {
      return value;
    }
  }
  return JSON.stringify(value, null, 2);
}

function renderMessage(m) {
  let calls = '';
  if (Array.isArray(m.tool_calls)) {
    calls = m.tool_calls.map((c) => `<div class="call"><span class="pill blue">${esc(c && c.name)}</span>` +
      `<pre>${esc(pretty(c && c.arguments))}</pre></div>`).join('');
  } else if (m.tool_calls !== null && m.tool_calls !== undefined) {
    calls = `<div class="call"><pre>${esc(pretty(m.tool_calls))}</pre></div>`;
  }
  return `<div class="msg"><div class="msg-head"><span class="pill">${esc(m.role)}</span>` +
    (m.tool_call_id ? `<span class="mono muted">${esc(m.tool_call_id)}</span>` : '') +
    `</div><pre>${esc(m.content)}</pre>${calls}</div>`;
}

function renderEvent(ev) {
  let payload = JSON.stringify(ev.payload ?? null);
  if (payload.length > 400) payload = payload.slice(0, 400) + '…';
  return `<div class="ev"><span class="mono muted">${esc(fmtTimeOfDay(parseTime(ev.timestamp)))}</span>` +
    `<span>${esc(ev.event_type)}</span><span class="mono">${esc(payload)}</span></div>`;
}

function renderDetail(d) {
  const active = d.status === 'active';
  const parts = [];
  parts.push(`<div class="vhead"><div><div class="mono">${esc(d.session_id)}</div><div class="muted">${esc(d.name || '')}</div></div>` +
    (active ? '<button class="danger" id="end-session">Завершить ✕</button>' : '') + '</div>');
  parts.push(`<div class="chips">${statusPill(d.status)}${statePill(d.state)}<span class="pill">${esc(d.template || '—')}</span></div>`);

  const params = [['Создана', esc(fmtDateTime(d.created_at))]];
  if (active) {
    params.push(['Активность', esc(ago(d.last_active_age_secs))]);
  } else {
    params.push(['Завершена', esc(fmtDateTime(d.ended_at))]);
    params.push(['Как завершилась', d.end_type === 'session_expired' ? 'истекла (TTL)' : 'закрыта клиентом']);
  }
  params.push(['Пользователь', `<span class="mono">${esc(d.user_id || '—')}</span>`]);
  params.push(['Бюджетная группа', `<span class="mono">${esc(d.budget_group || '—')}</span>`]);
  params.push(['Родитель', `<span class="mono">${esc(d.parent || '—')}</span>`]);
  params.push(['Дочерние', `<span class="mono">${esc((d.children || []).join(', ') || '—')}</span>`]);
  parts.push(section('Параметры', kv(params)));

  const budget = d.budget || {};
  const cost = d.cost_tracker || {};
  if (active || Number(budget.spent_total) > 0) {
    parts.push(section('Бюджет и стоимость', kv([
      ['Потрачено', `${esc(fmtTokens(budget.spent_total))} / ${esc(budget.max_total == null ? '∞' : fmtTokens(budget.max_total))}` +
        bar(budget.spent_total, budget.max_total)],
      ['Лимит на ход', esc(fmtTokens(budget.max_per_turn))],
      ['Стоимость', esc(fmtMicros(cost.monetary_micros ?? 0, 6))],
      ['Вызовы инструментов', esc(fmtInt(cost.tool_call_count))],
    ])));
  }

  parts.push(section('Статистика', kv([
    ['Ходы', esc(fmtInt(d.turns))],
    ['Ошибки', esc(fmtInt(d.errors))],
    ['Предупреждения инструментов', esc(fmtInt(d.warnings))],
    ['Сбои инструментов', esc(fmtInt(d.tool_errors))],
    ['Prompt-токены', esc(fmtInt(d.prompt_tokens))],
    ['Completion-токены', esc(fmtInt(d.completion_tokens))],
  ])));

  const vars = d.template_vars && typeof d.template_vars === 'object' ? Object.entries(d.template_vars) : [];
  if (vars.length) {
    parts.push(section('Переменные шаблона', '<div class="chips">' +
      vars.map(([k, v]) => `<span class="pill"><span class="muted">${esc(k)}:</span> ${esc(v)}</span>`).join('') + '</div>'));
  }

  if (active) {
    const tools = d.tools || [];
    parts.push(section('Инструменты', tools.length
      ? '<div class="chips">' + tools.map((t) => `<span class="pill">${esc(t)}</span>`).join('') + '</div>'
      : '<span class="muted">нет</span>'));
    parts.push(section('Инструкции', `<details><summary>показать</summary><pre>${esc(d.instructions || '')}</pre></details>`));
    const ctx = d.context || {};
    const messages = ctx.messages || [];
    parts.push(section('Контекст', kv([
      ['Окно', `${esc(fmtInt(ctx.estimated_tokens))} / ${esc(fmtInt(ctx.max_tokens))}` + bar(ctx.estimated_tokens, ctx.max_tokens)],
      ['Сообщений', esc(fmtInt(messages.length))],
    ]) + (ctx.summary ? `<div class="msg"><div class="msg-head"><span class="pill yellow">сводка вытесненного контекста</span></div><pre>${esc(ctx.summary)}</pre></div>` : '') +
      messages.map(renderMessage).join('')));
  } else {
    parts.push(section('Контекст', '<span class="muted">Сессия завершена: её контекст больше не хранится в памяти.</span>'));
  }

  const events = d.events || [];
  parts.push(section('События', events.length
    ? '<div class="events">' + events.map(renderEvent).join('') + '</div>'
    : '<span class="muted">нет</span>'));

  const viewer = el('viewer');
  const top = viewer.scrollTop;
  viewer.innerHTML = parts.join('');
  viewer.scrollTop = top;
  const end = el('end-session');
  if (end) end.addEventListener('click', () => endSession(d.session_id));
}

function showEnded() {
  selected = null;
  el('viewer').innerHTML = '<div class="placeholder">Сессия завершена.</div>';
}

async function loadDetail() {
  if (!selected) return;
  const id = selected;
  try {
    const d = await api('/v1/sessions/' + encodeURIComponent(id));
    if (selected === id) renderDetail(d);
  } catch (err) {
    if (selected !== id) return;
    if (err.status === 404) showEnded();
    else throw err;
  }
}

async function endSession(id) {
  if (!confirm('Завершить сессию ' + id.slice(0, 12) + '?')) return;
  const r = await change('DELETE', '/v1/sessions/' + encodeURIComponent(id));
  if (!r.ok) {
    alert('Не удалось завершить сессию: ' + r.error);
    return;
  }
  if (list) {
    list.sessions = (list.sessions || []).filter((s) => s.session_id !== id);
    list.history = (list.history || []).filter((s) => s.session_id !== id);
  }
  if (selected === id) showEnded();
  renderAgents();
  refillTable(false);
}

function select(id) {
  selected = id;
  el('viewer').innerHTML = '<div class="placeholder">Загрузка…</div>';
  el('viewer').scrollTop = 0;
  loadDetail().catch((err) => setStatus(false, 'Ошибка: ' + err.message));
}

async function refresh() {
  try {
    list = await api('/v1/sessions');
    renderAgents();
    refillTable(false);
    await loadDetail();
    const active = (list.sessions || []).length;
    const ended = (list.history || []).length;
    setStatus(true, active + ' активных · ' + ended + ' завершённых' +
      (list.history_truncated ? ' (показаны последние)' : '') + ' · ' + (list.agents || []).length + ' агентов · ' + clock());
  } catch (err) {
    setStatus(false, 'Ошибка: ' + (err && err.message ? err.message : String(err)));
  }
}

async function start() {
  let mod;
  try {
    mod = await import('/dist/table.js');
  } catch (err) {
    setStatus(false, 'Бандл таблицы не загружен: ' + (err && err.message ? err.message : String(err)));
    el('bundle-error').classList.remove('hidden');
    return;
  }
  table = new mod.TableWidget(el('table'), {
    dataSource: source,
    columns,
    theme: 'dark',
    pageSize: 100,
    searchable: true,
    placeholder: 'Поиск по сессиям…',
    emptyText: 'Нет активных сессий',
    loadingText: 'Загрузка…',
    onRowClick: (row) => select(row.session_id),
  });
  poll(refresh, 5000);
}

frame({ path: '/sessions', onRefresh: () => table && refresh() });
start();
