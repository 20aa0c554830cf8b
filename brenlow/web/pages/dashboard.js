import { api, esc, el, fmtInt, fmtDateTime, fmtK, fmtTokens, frame, failed, poll, refreshed } from '/dist/console.js';

let last = null;

function fmtBytes(n) {
  if (n === null || n === undefined) return '—';
  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];
  let v = Number(n);
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return (i === 0 ? String(Math.round(v)) : v.toFixed(1).replace('.', ',')) + ' ' + units[i];
}

function fmtUptime(secs) {
  if (secs === null || secs === undefined) return '—';
  const s = Math.floor(Number(secs));
  if (s < 60) return s + ' с';
  if (s < 3600) return Math.floor(s / 60) + ' мин ' + (s % 60) + ' с';
  if (s < 86400) return Math.floor(s / 3600) + ' ч ' + Math.floor((s % 3600) / 60) + ' мин';
  return Math.floor(s / 86400) + ' д ' + Math.floor((s % 86400) / 3600) + ' ч';
}

function pct(v) {
  return v === null || v === undefined ? '—' : Number(v).toFixed(1).replace('.', ',') + ' %';
}

function percentBar(v) {
  const p = Math.max(0, Math.min(100, Number(v) || 0));
  const cls = p >= 90 ? 'full' : p >= 70 ? 'warn' : 'ok';
  return `<div class="bar ${cls}"><span style="width:${p.toFixed(1)}%"></span></div>`;
}

function card(label, value, extra) {
  return `<div class="card"><div class="label">${esc(label)}</div><div class="value">${value}</div>${extra || ''}</div>`;
}

// Stores that cannot write, could not be opened, or started afresh.
function renderStores(d) {
  const problems = Array.isArray(d.store_problems) ? d.store_problems : [];
  el('stores').classList.toggle('hidden', problems.length === 0);
  el('store-problems').innerHTML = problems.map((p) => `<li>${esc(p)}</li>`).join('');
}

// One failed file as a line: where, why, and what the agents run on meanwhile.
function configProblemLine(p) {
  const kind = { agent: 'агент', tool: 'инструмент', hook: 'хук' }[p.kind] || p.kind;
  const where = esc(p.file) + (p.line ? ', строка ' + esc(String(p.line)) : '');
  const agents = Array.isArray(p.agents) && p.agents.length ? ' · ' + p.agents.map((a) => esc(a)).join(', ') : '';
  const state = p.kept_previous ? 'работает прежняя версия' : 'не загружен';
  return `<li><b>${esc(kind)}</b> ${where}: ${esc(p.error)}${agents} — ${state}</li>`;
}

// Agent, tool and hook files that did not read at the last (re)load.
function renderConfig(d) {
  const problems = Array.isArray(d.config_problems) ? d.config_problems : [];
  el('config').classList.toggle('hidden', problems.length === 0);
  el('config-problems').innerHTML = problems.map(configProblemLine).join('');
}

function renderCards(d) {
  const sys = d.system || {};
  el('cards').innerHTML = [
    card('Процессор', pct(sys.cpu_percent), percentBar(sys.cpu_percent)),
    card('Память', esc(fmtBytes(sys.mem_used_bytes)) + ' <span class="muted" style="font-size:14px">/ ' +
      esc(fmtBytes(sys.mem_total_bytes)) + '</span>', `<div class="sub">${pct(sys.mem_percent)}</div>` + percentBar(sys.mem_percent)),
    card('Активные сессии', fmtInt(d.active_sessions)),
    card('Всего сессий', fmtInt(d.total_sessions)),
    card('Процессы', fmtInt(d.active_processes)),
    card('Агенты', fmtInt(d.agent_templates)),
    card('Бюджетные группы', fmtInt(d.budget_groups)),
    card('Потрачено токенов (live)', fmtTokens(d.live_spent_tokens)),
    card('Потрачено группами (всего)', fmtTokens(d.budget_spent_total),
      d.budget_spent_since ? `<div class="sub">с ${esc(fmtDateTime(d.budget_spent_since))}</div>` : ''),
    card('Uptime', esc(fmtUptime(d.uptime_secs))),
  ].join('');
}

function onOff(v) {
  return v ? 'вкл' : 'выкл';
}

function kv(rows) {
  return rows.map(([k, v]) => `<dt>${esc(k)}</dt><dd>${esc(v)}</dd>`).join('');
}

function renderPanels(d) {
  const s = d.settings || {};
  el('settings').innerHTML = kv([
    ['Версия', s.version ?? '—'],
    ['Модель', s.provider_model ?? '—'],
    ['Base URL', s.provider_base_url ?? '—'],
    ['Параллельных вызовов', fmtInt(s.concurrency_limit)],
    ['TTL сессии', s.session_ttl_secs === undefined ? '—' : fmtInt(s.session_ttl_secs) + ' с'],
    ['Live reload', onOff(s.live_reload)],
    ['Admin API auth', onOff(s.admin_auth_enabled) + ' · токенов: ' + fmtInt(s.admin_token_count ?? 0)],
    ['Web login', onOff(s.web_login_enabled) + ' · пользователей: ' + fmtInt(s.web_user_count ?? 0)],
  ]);
  const series = d.series || [];
  const bucketMin = Math.round((Number(d.series_bucket_secs) || 0) / 60);
  el('about').innerHTML = kv([
    ['Хост', location.host],
    ['Активные сессии', fmtInt(d.active_sessions)],
    ['Активные процессы', fmtInt(d.active_processes)],
    ['Шаблоны агентов', fmtInt(d.agent_templates)],
    ['Окно графиков', bucketMin + ' мин × ' + series.length],
  ]);
}

// Canvas sized to its box in device pixels; returns the context and the
// box size in CSS pixels.
function prepare(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(h * ratio));
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return { ctx, w, h };
}

function hhmm(epochSecs) {
  const d = new Date(Number(epochSecs) * 1000);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

// Axes, four grid lines and the time labels; returns the plot geometry.
function axes(ctx, w, h, max, series) {
  const left = 44;
  const right = 10;
  const top = 10;
  const bottom = 24;
  const plotW = Math.max(1, w - left - right);
  const plotH = Math.max(1, h - top - bottom);
  ctx.font = '11px system-ui, sans-serif';
  ctx.fillStyle = '#909098';
  ctx.strokeStyle = '#252530';
  ctx.lineWidth = 1;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (let i = 0; i <= 4; i++) {
    const y = Math.round(top + plotH - (plotH * i) / 4) + 0.5;
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(left + plotW, y);
    ctx.stroke();
    ctx.fillText(fmtK((max * i) / 4), left - 6, y);
  }
  const n = series.length;
  const slot = plotW / n;
  const every = Math.ceil(n / 8);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  series.forEach((b, i) => {
    if (i % every === 0 || i === n - 1) ctx.fillText(hhmm(b.bucket_start), left + slot * (i + 0.5), top + plotH + 6);
  });
  return { left, top, plotW, plotH, slot, y: (v) => top + plotH - (plotH * v) / max };
}

// A scale top whose quarters (the grid lines) are round numbers; whole
// numbers below 1000.
function niceMax(v) {
  if (v <= 0) return 4;
  const q = v / 4;
  const step = Math.pow(10, Math.floor(Math.log10(q)));
  let quarter = 10 * step;
  for (const m of [1, 2, 2.5, 3, 4, 5, 6, 8, 10]) {
    if (m * step >= q) {
      quarter = m * step;
      break;
    }
  }
  if (quarter < 1000) quarter = Math.max(1, Math.ceil(quarter));
  return quarter * 4;
}

function drawTokens(series) {
  const canvas = el('tokens-chart');
  el('tokens-empty').classList.toggle('hidden', series.length > 0);
  const { ctx, w, h } = prepare(canvas);
  if (!series.length) return;
  const max = niceMax(Math.max(...series.map((b) => (Number(b.prompt_tokens) || 0) + (Number(b.completion_tokens) || 0))));
  const g = axes(ctx, w, h, max, series);
  const barW = Math.max(1, g.slot * 0.7);
  series.forEach((b, i) => {
    const x = g.left + g.slot * i + (g.slot - barW) / 2;
    const p = Number(b.prompt_tokens) || 0;
    const c = Number(b.completion_tokens) || 0;
    ctx.fillStyle = '#7c3aed';
    ctx.fillRect(x, g.y(p), barW, g.y(0) - g.y(p));
    ctx.fillStyle = '#a78bfa';
    ctx.fillRect(x, g.y(p + c), barW, g.y(p) - g.y(p + c));
  });
}

function drawSessions(series) {
  const canvas = el('sessions-chart');
  el('sessions-empty').classList.toggle('hidden', series.length > 0);
  const { ctx, w, h } = prepare(canvas);
  if (!series.length) return;
  let active = 0;
  const running = series.map((b) => {
    active += (Number(b.sessions_created) || 0) - (Number(b.sessions_closed) || 0);
    return active;
  });
  const max = niceMax(Math.max(...series.map((b) => Math.max(Number(b.sessions_created) || 0, Number(b.sessions_closed) || 0)),
    ...running));
  const g = axes(ctx, w, h, max, series);
  const barW = Math.max(1, g.slot * 0.35);
  series.forEach((b, i) => {
    const x = g.left + g.slot * i + g.slot * 0.15;
    const made = Number(b.sessions_created) || 0;
    const closed = Number(b.sessions_closed) || 0;
    ctx.fillStyle = '#34d399';
    ctx.fillRect(x, g.y(made), barW, g.y(0) - g.y(made));
    ctx.fillStyle = '#f87171';
    ctx.fillRect(x + barW, g.y(closed), barW, g.y(0) - g.y(closed));
  });
  ctx.strokeStyle = '#fbbf24';
  ctx.lineWidth = 2;
  ctx.beginPath();
  running.forEach((v, i) => {
    const x = g.left + g.slot * (i + 0.5);
    const y = g.y(Math.max(0, v));
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  });
  ctx.stroke();
}

function draw() {
  if (!last) return;
  const series = Array.isArray(last.series) ? last.series : [];
  drawTokens(series);
  drawSessions(series);
}

async function refresh() {
  try {
    last = await api('/v1/dashboard');
    renderStores(last);
    renderConfig(last);
    renderCards(last);
    renderPanels(last);
    draw();
    refreshed();
  } catch (err) {
    failed(err);
  }
}

frame({ path: '/dashboard', onRefresh: () => refresh() });
poll(refresh, 5000);
window.addEventListener('resize', draw);
