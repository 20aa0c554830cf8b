import {
  api, change, el, esc, fmtDateTime, fmtDuration, fmtInt, frame, failed, overlay, parseTime, poll, refreshed,
} from '/dist/console.js';

let names = [];
let selectedName = null;
let pageSize = 25;
let offset = 0;
let total = 0;
let runs = [];
let openRun = null;   // the run shown in the detail
let detailTimer = null;

function statusPill(status) {
  const s = String(status || '');
  const cls = s === 'success' || s === 'completed' ? 'green' : s === 'running' ? 'blue' : s === 'pending' ? '' : 'red';
  return s ? `<span class="pill ${cls}">${esc(s)}</span>` : '—';
}

function runDuration(run) {
  if (run.finished_at) return fmtDuration(run.started_at, run.finished_at);
  return run.status === 'running' ? fmtDuration(run.started_at) : '—';
}

function renderNames() {
  const rows = [`<div class="row${selectedName === null ? ' active' : ''}" data-name=""><span class="grow">Все</span></div>`];
  for (const n of names) {
    rows.push(`<div class="row${selectedName === n ? ' active' : ''}" data-name="${esc(n)}"><span class="grow">${esc(n)}</span>` +
      `<button data-run="${esc(n)}" title="Запустить">▶</button></div>`);
  }
  el('workflows').innerHTML = rows.join('');
}

el('workflows').addEventListener('click', (e) => {
  const run = e.target.closest('button[data-run]');
  if (run) {
    runDialog(run.getAttribute('data-run'));
    return;
  }
  const row = e.target.closest('.row');
  if (!row) return;
  const n = row.getAttribute('data-name');
  selectedName = n === '' ? null : n;
  offset = 0;
  renderNames();
  refresh();
});

function renderRuns() {
  if (!runs.length) {
    el('runs').innerHTML = '<div class="empty">Запусков нет</div>';
  } else {
    el('runs').innerHTML = '<table class="grid"><thead><tr><th>Workflow</th><th>Триггер</th><th>Статус</th><th>Начало</th>' +
      '<th class="num">Длительность</th><th class="num">Шагов</th></tr></thead><tbody>' +
      runs.map((r, i) => `<tr class="clickable${openRun && openRun.id === r.id ? ' selected' : ''}" data-index="${i}">
        <td>${esc(r.name)}</td><td><span class="pill">${esc(r.trigger || '—')}</span></td><td>${statusPill(r.status)}</td>
        <td>${esc(fmtDateTime(r.started_at))}</td><td class="num">${esc(runDuration(r))}</td>
        <td class="num">${esc(fmtInt((r.steps || []).length))}</td></tr>`).join('') + '</tbody></table>';
  }
  el('pager-text').textContent = runs.length
    ? `${offset + 1}–${offset + runs.length} из ${total}`
    : '0 запусков';
  el('prev').disabled = offset === 0;
  el('next').disabled = offset + runs.length >= total;
}

el('runs').addEventListener('click', (e) => {
  const row = e.target.closest('tr[data-index]');
  if (!row) return;
  openDetail(runs[Number(row.getAttribute('data-index'))]);
});

el('page-size').addEventListener('change', (e) => {
  pageSize = Number(e.target.value);
  offset = 0;
  refresh();
});
el('prev').addEventListener('click', () => {
  offset = Math.max(0, offset - pageSize);
  refresh();
});
el('next').addEventListener('click', () => {
  offset += pageSize;
  refresh();
});

async function refresh() {
  let path = `/v1/workflows?runs=${pageSize}&offset=${offset}`;
  if (selectedName !== null) path += '&name=' + encodeURIComponent(selectedName);
  try {
    const d = await api(path);
    names = d.workflows || [];
    runs = d.runs || [];
    total = Number(d.total) || 0;
    if (openRun) {
      const fresh = runs.find((r) => r.id === openRun.id);
      if (fresh) openRun = fresh;
    }
    renderNames();
    renderRuns();
    refreshed();
  } catch (err) {
    failed(err);
  }
}

// The steps of a run from its events: nested under their parents, with the
// state of the last finish (success when it names none), or running.
function stepsFromEvents(events) {
  const ordered = events.map((ev, i) => ({ ev, i, at: parseTime(ev.timestamp) }))
    .sort((a, b) => ((a.at ? a.at.getTime() : 0) - (b.at ? b.at.getTime() : 0)) || a.i - b.i);
  const steps = new Map();
  for (const { ev, at } of ordered) {
    const p = ev.payload || {};
    if (!p.step_id) continue;
    let s = steps.get(p.step_id);
    if (!s) {
      s = { id: p.step_id, type: null, parent: null, started: null, finished: null, finishStatus: null,
        error: null, retries: null, children: [] };
      steps.set(p.step_id, s);
    }
    if (p.step_type) s.type = p.step_type;
    if (p.parent_step_id) s.parent = p.parent_step_id;
    if (p.error) s.error = p.error;
    if (p.retries !== undefined && p.retries !== null) s.retries = p.retries;
    if (ev.event_type === 'workflow_step_started' && !s.started) s.started = at;
    if (ev.event_type === 'workflow_step_finished') {
      s.finished = at;
      s.finishStatus = p.status || 'success';
    }
  }
  const roots = [];
  for (const s of steps.values()) {
    const parent = s.parent && s.parent !== s.id ? steps.get(s.parent) : null;
    if (parent) parent.children.push(s);
    else roots.push(s);
  }
  return roots;
}

function stepState(s) {
  if (s.finishStatus) return s.finishStatus;
  return s.started ? 'running' : 'success';
}

function renderStep(s, depth, seen) {
  if (seen.has(s)) return '';
  seen.add(s);
  const secs = s.started && s.finished ? (s.finished - s.started) / 1000 : null;
  let html = `<div class="step" style="padding-left:${depth * 16}px">
    <span><span class="mono">${esc(s.id)}</span>${s.type ? ` <span class="muted">${esc(s.type)}</span>` : ''}</span>
    <span>${statusPill(stepState(s))}</span>
    <span class="muted">${secs === null ? '—' : esc(secs < 60 ? secs.toFixed(1) + ' с' : Math.floor(secs / 60) + ' мин ' + Math.round(secs % 60) + ' с')}</span>
    <span class="muted">${s.retries ? 'повторов: ' + esc(s.retries) : ''}</span>
    ${s.error ? `<span class="err">${esc(s.error)}</span>` : ''}</div>`;
  for (const c of s.children) html += renderStep(c, depth + 1, seen);
  return html;
}

function renderListedSteps(steps) {
  if (!steps.length) return '<div class="muted">Шагов нет</div>';
  return steps.map((s) => {
    let out = s.output === undefined || s.output === null ? '' : typeof s.output === 'string' ? s.output : JSON.stringify(s.output, null, 2);
    if (out.length > 2000) out = out.slice(0, 2000) + '…';
    return `<div class="step"><span class="mono">${esc(s.id)}</span><span>${statusPill(s.status)}</span>
      <span class="muted">${esc(fmtDateTime(s.started_at))}</span><span class="muted">${s.retries ? 'повторов: ' + esc(s.retries) : ''}</span>
      ${s.error ? `<span class="err">${esc(s.error)}</span>` : ''}${out ? `<pre class="out">${esc(out)}</pre>` : ''}</div>`;
  }).join('');
}

function renderDetail(run, events) {
  const roots = stepsFromEvents(events);
  const seen = new Set();
  const course = roots.length ? roots.map((s) => renderStep(s, 0, seen)).join('') : renderListedSteps(run.steps || []);
  el('detail').innerHTML = `<h2>Запуск <span class="mono">${esc(run.id)}</span></h2>
    <dl class="kv">
      <dt>Workflow</dt><dd>${esc(run.name)}</dd>
      <dt>Триггер</dt><dd><span class="pill">${esc(run.trigger || '—')}</span></dd>
      <dt>Статус</dt><dd>${statusPill(run.status)}</dd>
      <dt>Начало</dt><dd>${esc(fmtDateTime(run.started_at))}</dd>
      <dt>Длительность</dt><dd>${esc(runDuration(run))}</dd>
      <dt>Ошибка</dt><dd>${run.error ? `<span style="color:var(--red)">${esc(run.error)}</span>` : '—'}</dd>
    </dl>
    <h2 style="margin-top:14px">Ход выполнения</h2>${course}`;
  el('detail').classList.remove('hidden');
}

async function loadDetail(run) {
  clearTimeout(detailTimer);
  let events = [];
  try {
    const d = await api('/v1/workflows/runs/' + encodeURIComponent(run.id) + '/events');
    events = d.events || [];
    if (d.status) run = Object.assign({}, run, { status: d.status });
  } catch (err) {
    failed(err);
  }
  if (!openRun || openRun.id !== run.id) return;
  openRun = run;
  renderDetail(run, events);
  if (run.status === 'running') detailTimer = setTimeout(() => loadDetail(openRun), 2000);
}

function openDetail(run) {
  openRun = run;
  renderRuns();
  loadDetail(run);
}

function runDialog(name) {
  const box = document.createElement('div');
  box.className = 'dialog';
  box.innerHTML = `<h3>Запуск «${esc(name)}»</h3>
    <label class="muted" for="run-input">Входные данные (JSON)</label>
    <textarea class="json" id="run-input">{}</textarea>
    <div class="form-error" id="run-error"></div>
    <div class="actions"><button id="run-cancel">Отмена</button><button class="primary" id="run-go">▶ Запустить</button></div>`;
  const close = overlay(box);
  box.querySelector('#run-cancel').addEventListener('click', close);
  box.querySelector('#run-go').addEventListener('click', async () => {
    const error = box.querySelector('#run-error');
    let input;
    try {
      input = JSON.parse(box.querySelector('#run-input').value);
    } catch (e) {
      error.textContent = 'Некорректный JSON.';
      return;
    }
    error.textContent = '';
    const r = await change('POST', '/v1/workflows/' + encodeURIComponent(name) + '/run', input);
    if (!r.ok) {
      error.textContent = r.error;
      return;
    }
    close();
    offset = 0;
    refresh();
  });
}

frame({ path: '/workflows', onRefresh: () => refresh() });
poll(refresh, 10000);
