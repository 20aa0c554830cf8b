import {
  UNLIMITED, api, bar, clock, el, esc, fmtDateTime, fmtInt, fmtMicros, fmtTokens, frame, overlay, poll, setStatus,
} from '/dist/console.js';

let data = null;
let selectedId = null;
let previous = new Map();  // key -> { spent, at } of the previous poll
let rates = new Map();     // key -> tokens per minute, when known

// Live rate of `key`: the growth of spent_total since the previous poll, per
// minute; nothing on the first poll, after a decrease or without elapsed time.
function measure(next, key, spent, at) {
  const before = previous.get(key);
  next.set(key, { spent: Number(spent) || 0, at });
  if (!before) return;
  const secs = (at - before.at) / 1000;
  const grown = (Number(spent) || 0) - before.spent;
  if (secs <= 0 || grown < 0) return;
  rates.set(key, Math.round((grown / secs) * 60));
}

function userKey(group, user) {
  return 'u:' + group.label + '\u0000' + user.user_key;
}

function usersOf(group) {
  return group.users || (group.per_user && group.per_user.users) || [];
}

function measureAll(d) {
  const at = Date.now();
  const next = new Map();
  rates = new Map();
  for (const g of d.groups || []) {
    measure(next, 'g:' + g.id, g.spent_total, at);
    for (const u of usersOf(g)) measure(next, userKey(g, u), u.spent_total, at);
  }
  for (const p of d.processes || []) measure(next, 'p:' + p.pid, p.spent_total, at);
  previous = next;
}

function rate(key) {
  return rates.has(key) ? fmtInt(rates.get(key)) : '—';
}

function limit(max) {
  return max === null || max === undefined ? '∞' : fmtTokens(max);
}

// Tokens left in a bucket against its capacity.
function bucketBar(tokens, capacity) {
  const cap = Number(capacity);
  const left = Math.max(0, Number(tokens) || 0);
  const pct = !cap || cap >= UNLIMITED ? 100 : Math.min(100, (left / cap) * 100);
  const cls = pct < 10 ? 'full' : pct < 25 ? 'warn' : 'ok';
  return `<div class="bar ${cls}"><span style="width:${pct.toFixed(1)}%"></span></div>`;
}

function statePill(exhausted) {
  return exhausted ? '<span class="pill red">исчерпана</span>' : '<span class="pill green">ok</span>';
}

function renderGroups() {
  const groups = data.groups || [];
  if (!groups.length) {
    el('groups').innerHTML = '<div class="empty">Групп нет</div>';
    return;
  }
  el('groups').innerHTML = groups.map((g) => `
    <div class="group-row${g.id === selectedId ? ' active' : ''}" data-id="${esc(g.id)}">
      <strong>${esc(g.label)}</strong>${statePill(g.exhausted)}
      <div class="bars"><span>бакет</span>${bucketBar(g.bucket_tokens, g.bucket_capacity)}
        <span>всего</span>${bar(g.spent_total, g.max_total)}</div>
      <div class="meta">процессов: ${esc(fmtInt(g.processes))} · ${esc(fmtTokens(g.spent_total))} / ${esc(limit(g.max_total))}</div>
    </div>`).join('');
}

el('groups').addEventListener('click', (e) => {
  const row = e.target.closest('.group-row');
  if (!row) return;
  selectedId = row.getAttribute('data-id');
  renderGroups();
  renderDetail();
});

function kv(rows) {
  return '<dl class="kv">' + rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${v}</dd>`).join('') + '</dl>';
}

function layerTemplate(cfg) {
  return `пополнение ${esc(fmtTokens(cfg.refill_per_sec))}/с · бакет ${esc(fmtTokens(cfg.max_bucket))} · лимит ${esc(limit(cfg.max_total))}`;
}

function accountRows(rows) {
  if (!rows.length) return '<div class="muted">счетов пока нет</div>';
  return '<table class="grid"><thead><tr><th></th><th>Бакет</th><th>Всего</th><th class="num">Δ ток/мин</th></tr></thead><tbody>' +
    rows.map((r) => `<tr><td class="mono">${esc(r.name)}${r.exhausted ? ' <span class="pill red">исчерпан</span>' : ''}</td>
      <td>${esc(fmtTokens(r.bucket_tokens))} / ${esc(fmtTokens(r.bucket_capacity))}${bucketBar(r.bucket_tokens, r.bucket_capacity)}</td>
      <td>${esc(fmtTokens(r.spent_total))} / ${esc(limit(r.max_total))}${bar(r.spent_total, r.max_total)}</td>
      <td class="num">${esc(rate(r.key))}</td></tr>`).join('') + '</tbody></table>';
}

function renderDetail() {
  const g = (data.groups || []).find((x) => x.id === selectedId);
  if (!g) {
    el('detail').innerHTML = '<div class="muted">Бюджетных групп нет.</div>';
    return;
  }
  const rows = [
    ['Состояние', statePill(g.exhausted)],
    ['Процессы', esc(fmtInt(g.processes))],
  ];
  if (g.max_per_turn !== undefined && g.max_per_turn !== null && Number(g.max_per_turn) < UNLIMITED) {
    rows.push(['Лимит на ход', esc(fmtTokens(g.max_per_turn))]);
  }
  rows.push(
    ['Токены за окно', esc(fmtTokens(g.rate_tokens_per_window))],
    ['Δ ток/мин', esc(rate('g:' + g.id))],
    ['Бакет', `${esc(fmtTokens(g.bucket_tokens))} / ${esc(fmtTokens(g.bucket_capacity))}` + bucketBar(g.bucket_tokens, g.bucket_capacity)],
    ['Пополнение', `${esc(fmtTokens(g.refill_per_sec))}/с · ${esc(fmtTokens((Number(g.refill_per_sec) || 0) * 60))}/мин`],
    ['За всё время', `${esc(fmtTokens(g.spent_total))} / ${esc(limit(g.max_total))}` + bar(g.spent_total, g.max_total)],
    ['Считается с', g.since ? esc(fmtDateTime(g.since)) + (g.spending_kept ? '' : ' (запуска сервера)') : '—'],
    ['prompt / completion / cached', `${esc(fmtTokens(g.prompt_tokens))} / ${esc(fmtTokens(g.completion_tokens))} / ${esc(fmtTokens(g.cached_tokens))}`],
  );
  let perUser = '<div class="muted">выключен</div>';
  if (g.per_user) {
    perUser = `<div class="tpl">${layerTemplate(g.per_user)}</div>` + accountRows(usersOf(g).map((u) => ({
      name: u.user_key, key: userKey(g, u), exhausted: u.exhausted, bucket_tokens: u.bucket_tokens,
      bucket_capacity: u.bucket_capacity, spent_total: u.spent_total, max_total: u.max_total,
    })));
  }
  let perSession = '<div class="muted">выключен</div>';
  if (g.per_session) {
    const procs = (data.processes || []).filter((p) => p.group === g.label)
      .sort((a, b) => (Number(b.spent_total) || 0) - (Number(a.spent_total) || 0));
    perSession = `<div class="tpl">${layerTemplate(g.per_session)}</div>` + accountRows(procs.map((p) => ({
      name: p.name + ' · ' + String(p.pid).slice(0, 8), key: 'p:' + p.pid, exhausted: false,
      bucket_tokens: p.bucket_tokens, bucket_capacity: p.bucket_capacity, spent_total: p.spent_total, max_total: p.max_total,
    })));
  }
  el('detail').innerHTML = `<h3 class="group-title">${esc(g.label)} <span class="mono muted">${esc(g.id)}</span></h3>` + kv(rows) +
    `<div class="layer"><h3>1. На пользователя</h3>${perUser}</div>` +
    `<div class="layer"><h3>2. На сессию</h3>${perSession}</div>`;
}

function renderProcesses() {
  const procs = data.processes || [];
  if (!procs.length) {
    el('processes').innerHTML = '<div class="empty">Процессов нет</div>';
    return;
  }
  const head = ['PID', 'Имя', 'Состояние', 'Группа', 'Бакет', 'Пополнение', 'Потрачено / лимит', 'Prompt', 'Completion',
    'Cached', 'Стоимость', 'Инструменты', 'Токены за окно', 'Δ ток/мин'];
  const numeric = new Set([4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
  el('processes').innerHTML = '<table class="grid"><thead><tr>' +
    head.map((h, i) => `<th class="${numeric.has(i) ? 'num' : ''}">${esc(h)}</th>`).join('') + '</tr></thead><tbody>' +
    procs.map((p) => '<tr>' + [
      `<span class="mono">${esc(String(p.pid).slice(0, 8))}</span>`,
      esc(p.name),
      esc(p.state),
      esc(p.group ?? '—'),
      `${esc(fmtTokens(p.bucket_tokens))} / ${esc(fmtTokens(p.bucket_capacity))}`,
      `${esc(fmtTokens(p.refill_per_sec))}/с`,
      `${esc(fmtTokens(p.spent_total))} / ${esc(limit(p.max_total))}`,
      esc(fmtTokens(p.prompt_tokens)),
      esc(fmtTokens(p.completion_tokens)),
      esc(fmtTokens(p.cached_tokens)),
      esc(fmtMicros(p.cost_micros, 4)),
      esc(fmtInt(p.tool_calls)),
      esc(fmtTokens(p.rate_tokens_per_window)),
      esc(rate('p:' + p.pid)),
    ].map((c, i) => `<td class="${numeric.has(i) ? 'num' : ''}">${c}</td>`).join('') + '</tr>').join('') +
    '</tbody></table>';
}

async function refresh() {
  try {
    data = await api('/v1/budgets');
    measureAll(data);
    const groups = data.groups || [];
    if (!groups.some((g) => g.id === selectedId)) selectedId = groups.length ? groups[0].id : null;
    renderGroups();
    renderDetail();
    renderProcesses();
    setStatus(true, 'обновлено ' + clock() + ' · окно скорости: ' + Math.round((Number(data.window_secs) || 0) / 60) + ' мин');
  } catch (err) {
    setStatus(false, 'ошибка: ' + (err && err.message ? err.message : String(err)));
  }
}

function help() {
  const box = document.createElement('div');
  box.className = 'dialog help';
  box.innerHTML = `<h3>Как работают лимиты</h3>
    <p>Каждый вызов модели списывает токены с нескольких счетов сразу, в таком порядке: счёт группы, счёт пользователя в
    группе (слой «на пользователя») и счёт самой сессии (слой «на сессию»). Ход останавливается, как только любой из них
    исчерпан.</p>
    <p><b>Бакет</b> — токены, доступные прямо сейчас; он пополняется с заданной скоростью до своей ёмкости и сглаживает
    всплески. <b>Всего</b> — сколько потрачено за всё время против общего лимита; без лимита показывается ∞.</p>
    <p>Слой показан как «выключен», если у группы нет такого шаблона счёта. <b>Токены за окно</b> — расход по событиям
    за последнее окно, <b>Δ ток/мин</b> — скорость расхода между двумя последними обновлениями страницы.</p>
    <div class="actions"><button class="primary" id="help-close">Понятно</button></div>`;
  const close = overlay(box);
  box.querySelector('#help-close').addEventListener('click', close);
}

frame({ path: '/budgets', onRefresh: () => refresh(), help });
poll(refresh, 5000);
