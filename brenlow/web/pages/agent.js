(() => {
  'use strict';

  const path = location.pathname.replace(/^\/agents\//, '').replace(/\/$/, '');
  let NAME = '';
  try { NAME = decodeURIComponent(path); } catch (e) { NAME = path; }
  let data = null;
  let me = null;
  let selectedSession = null;
  let benchPoll = null;
  let builtOnce = false;
  let chatBuilt = false;

  const $ = (id) => document.getElementById(id);
  const enc = encodeURIComponent;

  function esc(value) {
    return String(value ?? '').replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[c]);
  }

  // Every call: 401 goes to the login page and stops; another failure is an
  // error "HTTP <status>" carrying the status; success is read as JSON.
  async function request(url, init) {
    const res = await fetch(url, Object.assign({ credentials: 'same-origin' }, init || {}));
    if (res.status === 401) {
      location.href = '/login?next=' + enc(location.pathname);
      return new Promise(() => {});
    }
    if (!res.ok) {
      const err = new Error('HTTP ' + res.status);
      err.status = res.status;
      err.detail = await res.json().then((b) => (b && typeof b.error === 'string' ? b.error : ''), () => '');
      throw err;
    }
    return res.json();
  }

  function tokens(n) {
    if (n === null || n === undefined) return '—';
    n = Number(n);
    if (n > 4000000000) return '∞';
    if (n >= 1000) return Math.round(n / 1000) + 'k';
    return String(n);
  }
  function money(m) {
    if (!m) return '—';
    return '$' + (Number(m) / 1000000).toFixed(6);
  }
  function stateClass(s) {
    s = String(s || '');
    if (s.startsWith('running')) return 'running';
    if (s.startsWith('ready')) return 'ready';
    if (s.startsWith('blocked')) return 'blocked';
    return 'dead';
  }
  function statePill(s) { return '<span class="pill ' + stateClass(s) + '">' + esc(s) + '</span>'; }
  function statusPill(s) {
    const text = s === 'active' ? 'активна'
      : (s === 'closed' || s === 'session_closed') ? 'завершена'
      : (s === 'expired' || s === 'session_expired') ? 'истекла' : s;
    return '<span class="pill">' + esc(text) + '</span>';
  }
  // Times as the Russian pages write them ("19.12.2024, 13:49:51"),
  // whatever the browser's own locale.
  function pad2(n) {
    return String(n).padStart(2, '0');
  }
  function timeOfDay(d) {
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }
  function localTime(t) {
    if (!t) return '—';
    const d = new Date(t);
    return isNaN(d) ? esc(t) : pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.' + d.getFullYear() + ', ' + timeOfDay(d);
  }
  function hhmm(secs) {
    const d = new Date(secs * 1000);
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }
  function budgetText(spent, max) {
    let text = tokens(spent);
    if (max) text += ' / ' + tokens(max);
    return text;
  }
  function pills(list) {
    if (!list || !list.length) return '—';
    return list.map((x) => '<span class="pill">' + esc(x) + '</span>').join('');
  }

  function setStatus(ok, text) {
    $('dot').className = 'dot ' + (ok ? 'ok' : 'bad');
    if (text !== undefined) $('status').textContent = text;
  }

  // ---- tabs ----
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => {
      for (const t of document.querySelectorAll('.tab')) t.classList.toggle('active', t === tab);
      for (const p of document.querySelectorAll('.pane')) p.hidden = p.id !== 'pane-' + tab.dataset.pane;
    });
  }

  $('logout').addEventListener('click', async (e) => {
    e.preventDefault();
    try { await fetch('/logout', { method: 'POST', credentials: 'same-origin' }); } catch (err) { /* leave anyway */ }
    location.href = '/login';
  });

  // ---- activity chart ----
  // The series holds only the buckets that had activity, within the window
  // GET /v1/agents/<name> reads (72 buckets). The chart lays them out on that
  // whole window, so one busy bucket is one narrow bar at its time, between
  // a token axis and a time axis.
  const SERIES_BUCKETS = 72;
  function chart(series, bucketSecs) {
    if (!series || !series.length) return '<div class="muted">Нет данных за период.</div>';
    const bucket = Number(bucketSecs) || 300;
    const last = Math.max(Math.floor(Date.now() / 1000 / bucket) * bucket,
      ...series.map((b) => Number(b.bucket_start)));
    const first = last - (SERIES_BUCKETS - 1) * bucket;
    const sums = series.map((b) => Number(b.prompt_tokens || 0) + Number(b.completion_tokens || 0));
    const max = Math.max(1, ...sums);
    const slot = 900 / SERIES_BUCKETS;
    let bars = '';
    series.forEach((b, i) => {
      const at = Math.round((Number(b.bucket_start) - first) / bucket);
      if (at < 0 || at >= SERIES_BUCKETS) return;
      const h = Math.max(sums[i] > 0 ? 1 : 0, sums[i] / max * 150);
      bars += '<rect class="bar" x="' + (at * slot + 1).toFixed(2) + '" y="' + (160 - h).toFixed(2) + '" width="' +
        (slot - 2).toFixed(2) + '" height="' + h.toFixed(2) + '" fill="#7c3aed"><title>' +
        esc(hhmm(b.bucket_start) + ': ' + tokens(sums[i]) + ' ток.') + '</title></rect>';
    });
    // Grid lines at the top, the middle and the time axis.
    const grid = [10, 85].map((y) => '<line x1="0" x2="900" y1="' + y + '" y2="' + y +
      '" stroke="#3a3a48" stroke-dasharray="4 4" vector-effect="non-scaling-stroke"/>').join('') +
      '<line class="axis" x1="0" x2="900" y1="160" y2="160" stroke="#9ca3af" vector-effect="non-scaling-stroke"/>';
    const ticks = [0, 0.25, 0.5, 0.75, 1].map((f) =>
      '<span style="left:' + (f * 100) + '%">' + esc(hhmm(first + f * (SERIES_BUCKETS - 1) * bucket)) + '</span>').join('');
    return '<div class="activity">' +
      '<div class="y-axis"><span>' + esc(tokens(max)) + '</span><span>' + esc(tokens(Math.round(max / 2))) +
      '</span><span>0</span></div>' +
      '<svg class="chart" viewBox="0 0 900 160" preserveAspectRatio="none">' + grid + bars + '</svg>' +
      '<div class="x-axis">' + ticks + '</div></div>' +
      '<div class="muted small">' + esc(hhmm(first) + ' → ' + hhmm(last)) + ' · бакет ' + esc(bucket) +
      'с · токены за бакет</div>';
  }

  // ---- overview ----
  function renderOverview() {
    const d = data;
    const s = d.stats || {};
    const live = (d.processes || []).filter((p) => !String(p.state).startsWith('terminated')).length;
    let html = '<h2>' + esc(d.name) + (d.config_dir ? ' <span class="muted small">config/agents/' + esc(d.config_dir) +
      '</span>' : '') + '</h2>';
    html += reloadProblem(d.reload_problem);
    html += '<div class="cards">' +
      card('Активные процессы', live) +
      card('Всего сессий', s.sessions) +
      card('Токены', s.spent_total > 0 ? tokens(s.spent_total) : '—') +
      card('Стоимость', money(s.monetary_micros)) +
      card('Ходы', s.turns) +
      card('Ошибки', s.errors, s.errors > 0) + '</div>';
    const g = d.budget_group;
    if (g) {
      let spent = tokens(g.spent_total);
      if (g.max_total) spent += ' / ' + tokens(g.max_total);
      if (g.exhausted) spent += ' <span class="pill red">исчерпана</span>';
      html += '<div class="block"><h3>Бюджетная группа</h3><div class="kv">' +
        '<div class="k">Группа</div><div>' + esc(g.label) + '</div>' +
        '<div class="k">Потрачено</div><div>' + spent + '</div>' +
        '<div class="k">Бакет</div><div>' + esc(Math.round(g.bucket_tokens) + ' / ' + g.bucket_capacity + ' · refill ' +
        g.refill_per_sec + '/с') + '</div></div></div>';
    }
    html += '<div class="block"><h3>Живые процессы</h3>';
    if (!d.processes || !d.processes.length) {
      html += '<div class="muted">Нет живых процессов.</div>';
    } else {
      html += '<table><tr><th>PID</th><th>Имя</th><th>Состояние</th><th>Бюджет</th><th>Стоимость</th><th>Инстр.</th>' +
        '<th>Контекст</th></tr>';
      for (const p of d.processes) {
        html += '<tr><td class="mono">' + esc(p.pid) + '</td><td>' + esc(p.name) + '</td><td>' + statePill(p.state) +
          '</td><td>' + esc(budgetText(p.spent_total, p.max_total)) + '</td><td>' + esc(money(p.monetary_micros)) +
          '</td><td>' + esc(p.tool_call_count) + '</td><td>' + esc(tokens(p.context_tokens)) + '</td></tr>';
      }
      html += '</table>';
    }
    html += '</div><div class="block"><h3>Активность</h3>' + chart(d.series, d.series_bucket_secs) + '</div>';
    $('pane-overview').innerHTML = html;
  }
  // The agent's file (or one of its tool or hook files) that did not read at
  // the last reload: the agent runs on the version read before.
  function reloadProblem(p) {
    if (!p) return '';
    const kind = { agent: 'Файл агента', tool: 'Файл инструмента', hook: 'Файл хука' }[p.kind] || 'Файл';
    const where = p.file + (p.line ? ', строка ' + p.line : '');
    const state = p.kept_previous ? 'Агент работает на прежней версии, пока файл не исправлен.'
      : 'Файл ещё ни разу не прочитан.';
    return '<div class="block"><h3 class="red">' + esc(kind + ' не прочитан при перезагрузке') + '</h3><div class="kv">' +
      '<div class="k">Файл</div><div class="mono">' + esc(where) + '</div>' +
      '<div class="k">Ошибка</div><div>' + esc(p.error) + '</div></div><div class="muted small">' + esc(state) +
      '</div></div>';
  }
  function card(label, value, red) {
    return '<div class="card"><div class="label">' + esc(label) + '</div><div class="value' + (red ? ' red' : '') + '">' +
      esc(value ?? 0) + '</div></div>';
  }

  // ---- sessions ----
  let sessionRows = [];
  async function loadSessions() {
    try {
      const list = await request('/v1/sessions?template=' + enc(NAME) + '&limit=500');
      const active = list.sessions || [];
      const done = list.history || [];
      sessionRows = active.concat(done);
      $('sessions-head').textContent = active.length + ' активных · ' + done.length + ' завершённых' +
        (list.history_truncated ? ' (показаны последние)' : '');
      if (!sessionRows.length) {
        $('sessions-list').innerHTML = '<div class="muted">Нет сессий.</div>';
        return;
      }
      let html = '<table>';
      sessionRows.forEach((r, i) => {
        html += '<tr class="srow' + (r.session_id === selectedSession ? ' selected' : '') + '" data-i="' + i + '">' +
          '<td class="mono">' + esc(String(r.session_id).slice(0, 12)) + '</td><td>' + statusPill(r.status) + '</td><td>' +
          statePill(r.state) + '</td><td>' + esc(tokens(r.spent_total)) + '</td><td>' + esc(money(r.monetary_micros)) +
          '</td><td>' + localTime(r.created_at) + '</td></tr>';
      });
      $('sessions-list').innerHTML = html + '</table>';
      for (const row of document.querySelectorAll('.srow'))
        row.addEventListener('click', () => showSession(sessionRows[Number(row.dataset.i)].session_id));
    } catch (e) {
      $('sessions-list').innerHTML = '<div class="red">' + esc('Ошибка: ' + e.message) + '</div>';
    }
  }
  async function showSession(id) {
    selectedSession = id;
    for (const row of document.querySelectorAll('.srow'))
      row.classList.toggle('selected', sessionRows[Number(row.dataset.i)].session_id === id);
    const box = $('session-detail');
    try {
      const s = await request('/v1/sessions/' + enc(id));
      const b = s.budget || {};
      let html = '<h3>Сессия ' + esc(String(s.session_id).slice(0, 12)) + '</h3><div class="kv">' +
        '<div class="k">Шаблон</div><div>' + esc(s.template) + '</div>' +
        '<div class="k">Состояние</div><div>' + statusPill(s.status) + statePill(s.state) + '</div>' +
        '<div class="k">Пользователь</div><div>' + esc(s.user_id || '—') + '</div>' +
        '<div class="k">Бюджет</div><div>' + esc(budgetText(b.spent_total, b.max_total)) + '</div>' +
        '<div class="k">Стоимость</div><div>' + esc(money((s.cost_tracker || {}).monetary_micros)) + '</div>' +
        '<div class="k">Ходы</div><div>' + esc(s.turns) + '</div>' +
        '<div class="k">Ошибки</div><div>' + esc(s.errors) + '</div></div><h3>Сообщения</h3>';
      const messages = (s.context || {}).messages || [];
      if (!messages.length) html += '<div class="muted">—</div>';
      for (const m of messages)
        html += '<div class="msg"><div class="role">' + esc(m.role) + '</div><pre>' + esc(m.content || '—') + '</pre></div>';
      box.innerHTML = html;
    } catch (e) {
      box.innerHTML = '<div class="red">' + esc('Ошибка загрузки: ' + e.message) + '</div>';
    }
  }

  // ---- configuration ----
  function renderConfig() {
    const c = data.config || {};
    const b = c.budget || {};
    const folder = data.config_dir || data.name;
    let telegram = 'не настроен';
    const tg = c.telegram;
    if (tg && tg.token_env) {
      const users = tg.allowed_users && tg.allowed_users.length ? tg.allowed_users.join(', ') : 'все';
      telegram = 'бот через ' + tg.token_env + ' · typing:' + tg.show_typing + ' · tool-calls:' + tg.show_tool_calls +
        ' · users:' + users;
    }
    const maxTotal = b.max_total ? tokens(b.max_total) : '∞';
    const lines = (list) => (list && list.length ? esc(list.join('\n')) : '—');
    const bm = c.budget_messages || {};
    const msgs = ['session', 'user', 'group', 'rate_limited'].filter((k) => bm[k] !== null && bm[k] !== undefined)
      .map((k) => k + ': ' + bm[k]);
    $('pane-config').innerHTML =
      '<div class="block">Правится в <span class="mono">config/agents/' + esc(folder) + '/agent.yaml</span>' +
      ' — live reload подхватит изменения без рестарта.</div>' +
      '<div class="block kv">' +
      '<div class="k">Имя</div><div>' + esc(c.name) + '</div>' +
      '<div class="k">Max контекст</div><div>' + esc(tokens(c.max_context_tokens) + ' токенов') + '</div>' +
      '<div class="k">Бюджет</div><div>' + esc('refill ' + (b.refill_per_sec ?? 0) + '/с · bucket ' + (b.max_bucket ?? 0) +
        ' · max ' + maxTotal) + '</div>' +
      '<div class="k">Бюджетная группа</div><div>' + esc(c.budget_group || '—') + '</div>' +
      '<div class="k">inherit_budget</div><div>' + (c.inherit_budget ? 'true' : 'false') + '</div>' +
      '<div class="k">Родитель</div><div>' + esc(c.parent || '—') + '</div>' +
      '<div class="k">Telegram</div><div>' + esc(telegram) + '</div></div>' +
      '<div class="block"><h3>Инструкции</h3><pre>' + esc(c.instructions) + '</pre><h3>Welcome</h3><div>' +
      esc(c.welcome || '—') + '</div></div>' +
      '<div class="block kv">' +
      '<div class="k">tools</div><div>' + pills(c.tools) + '</div>' +
      '<div class="k">hooks</div><div>' + pills(c.hooks) + '</div>' +
      '<div class="k">tool_files</div><div><pre>' + lines(c.tool_files) + '</pre></div>' +
      '<div class="k">hook_files</div><div><pre>' + lines(c.hook_files) + '</pre></div>' +
      '<div class="k">Сообщения исчерпания</div><div><pre>' + (msgs.length ? esc(msgs.join('\n')) : '—') + '</pre></div></div>';
  }

  // ---- tools ----
  function renderTools() {
    let html = '<h2>Инструменты и хуки</h2><div class="block"><h3>Хуки</h3>' + pills(data.hooks) + '</div>';
    const tools = data.tools || [];
    html += '<h3>Инструменты (' + tools.length + ')</h3>';
    if (!tools.length) html += '<div class="muted">Нет зарегистрированных инструментов.</div>';
    for (const t of tools) {
      html += '<div class="tool-card"><div class="name">' + esc(t.name) + '</div><div class="muted">' + esc(t.description) +
        '</div><details><summary>Схема параметров</summary><pre>' + esc(JSON.stringify(t.parameters, null, 2)) +
        '</pre></details></div>';
    }
    $('pane-tools').innerHTML = html;
  }

  // ---- analytics ----
  function renderAnalytics() {
    const s = data.stats || {};
    const f = data.feedback || {};
    const votes = Number(f.likes || 0) + Number(f.dislikes || 0);
    const happy = votes ? Math.round(f.likes / votes * 100) + '%' : '—';
    const perSession = s.sessions ? (s.turns / s.sessions).toFixed(1) : '—';
    const rows = (data.series || []).length;
    $('pane-analytics').innerHTML = '<div class="cards">' +
      card('Лайки', f.likes) + card('Дизлайки', f.dislikes, f.dislikes > 0) + card('Довольность', happy) +
      card('Средние ходы/сессия', perSession) + card('Сбои тулов', s.tool_errors) + card('Варнинги тулов', s.warnings) +
      '</div><div class="block kv">' +
      '<div class="k">Промпт-токены</div><div>' + esc(tokens(s.prompt_tokens)) + '</div>' +
      '<div class="k">Токены ответа</div><div>' + esc(tokens(s.completion_tokens)) + '</div>' +
      '<div class="k">Вызовы инструментов</div><div>' + esc(s.tool_calls) + '</div>' +
      '<div class="k">Суммарная стоимость</div><div>' + esc(money(s.monetary_micros)) + '</div></div>' +
      '<div class="block"><h3>' + esc('Активность (токены за ' + data.series_bucket_secs / 60 + ' мин × ' + rows + ')') +
      '</h3>' + chart(data.series, data.series_bucket_secs) + '</div>';
  }

  // ---- bench ----
  function renderBench() {
    const folder = data.config_dir || data.name;
    let html = '<div class="block"><button id="bench-start">▶ Запустить бенчмарк</button> таймаут ' +
      '<input id="bench-timeout" type="number" value="90" min="5" style="width:70px"> сек ' +
      '<span id="bench-msg" class="muted"></span></div>';
    const rows = data.bench || [];
    if (!rows.length) html += '<div class="muted">' + esc('Сценарии не найдены (нет config/agents/' + folder + '/bench/).') + '</div>';
    for (const r of rows)
      html += '<div class="tool-card"><div class="name">' + esc(r.name) + '</div><div class="muted">' +
        esc(r.file + ' · ходов: ' + r.turns) + '</div></div>';
    html += '<h3>История запусков</h3><div id="bench-history"></div><div id="bench-run"></div>';
    $('pane-bench').innerHTML = html;
    $('bench-start').addEventListener('click', startBench);
    loadBenchHistory();
  }
  async function loadBenchHistory() {
    const box = $('bench-history');
    try {
      const list = await request('/v1/agents/' + enc(NAME) + '/bench/runs');
      const runs = list.runs || [];
      if (!runs.length) { box.innerHTML = '<div class="muted">Запусков ещё не было.</div>'; return; }
      box.innerHTML = runs.map((r, i) => {
        const pill = r.status === 'running' ? '<span class="pill">выполняется</span>'
          : '<span class="pill ' + (r.failed > 0 ? 'yellow' : 'green') + '">' + esc(r.passed + '✓ ' + r.failed + '✗') + '</span>';
        const commit = String(r.config_commit || r.config_source || '').slice(0, 7);
        const cost = r.cost_usd !== null && r.cost_usd !== undefined ? ' $' + Number(r.cost_usd).toFixed(4) : '';
        return '<div class="run-line" data-i="' + i + '">' + pill + ' <span class="mono">' + esc(String(r.id).slice(0, 8)) +
          '</span> ' + localTime(r.started_at) + ' commit ' + esc(commit) + esc(cost) + '</div>';
      }).join('');
      for (const line of box.querySelectorAll('.run-line'))
        line.addEventListener('click', () => showRun(runs[Number(line.dataset.i)].id));
    } catch (e) {
      box.innerHTML = '<div class="red">' + esc('Не удалось загрузить историю: ' + e.message) + '</div>';
    }
  }
  async function startBench() {
    const button = $('bench-start');
    const msg = $('bench-msg');
    button.disabled = true;
    msg.textContent = 'Запуск…';
    const timeout = parseInt($('bench-timeout').value, 10) || 90;
    try {
      const started = await request('/v1/agents/' + enc(NAME) + '/bench/run', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ timeout_secs: timeout }),
      });
      msg.textContent = '';
      if (benchPoll) clearInterval(benchPoll);
      const id = started.run_id;
      const tick = async () => {
        try {
          const run = await showRun(id);
          if (!run || run.status !== 'running') {
            clearInterval(benchPoll);
            benchPoll = null;
            loadBenchHistory();
          }
        } catch (e) {
          clearInterval(benchPoll);
          benchPoll = null;
        }
      };
      benchPoll = setInterval(tick, 2000);
      tick();
    } catch (e) {
      msg.textContent = 'Ошибка запуска: ' + e.message;
    } finally {
      button.disabled = false;
    }
  }
  async function showRun(id) {
    const answer = await request('/v1/agents/' + enc(NAME) + '/bench/runs/' + enc(id));
    const r = answer.run || {};
    const status = r.status === 'running' ? 'выполняется' : r.status === 'done' ? 'готово' : r.status;
    let html = '<div class="block"><h3>' + esc('Запуск ' + String(r.id).slice(0, 8)) + ' · <span class="pill">' + esc(status) +
      '</span> · ' + esc(r.passed + '✓ / ' + r.failed + '✗ / ' + r.total + ' ходов') + '</h3><div class="muted small">' +
      localTime(r.started_at) + ' → ' + localTime(r.finished_at) + ' · commit ' + esc(String(r.config_commit || '').slice(0, 7)) +
      (r.cost_usd !== null && r.cost_usd !== undefined ? ' · $' + esc(Number(r.cost_usd).toFixed(4)) : '') + '</div>';
    const turns = answer.turns || [];
    if (!turns.length) {
      html += '<div class="muted">Ходы ещё не завершены.</div>';
    } else {
      html += '<table><tr><th></th><th>Сценарий</th><th>Запрос</th><th>Время</th><th>Токены</th><th>Стоимость</th><th>Ошибки</th></tr>';
      for (const t of turns) {
        const q = String(t.user_query || '');
        const query = q.length > 60 ? q.slice(0, 60) + '…' : q;
        const errors = t.failures && t.failures.length ? t.failures.join('; ') : (t.error || '');
        html += '<tr><td>' + (t.passed ? '✓' : '✗') + '</td><td>' + esc(t.scenario + ' [' + t.turn + '/' + t.total_turns + ']') +
          '</td><td>' + esc(query) + '</td><td>' + esc((Number(t.elapsed_ms || 0) / 1000).toFixed(1) + 'с') + '</td><td>' +
          esc(t.prompt_tokens + '+' + t.completion_tokens) + '</td><td>' + esc('$' + Number(t.cost_usd || 0).toFixed(4)) +
          '</td><td>' + esc(errors) + '</td></tr>';
      }
      html += '</table>';
    }
    $('bench-run').innerHTML = html + '</div>';
    return r;
  }

  // ---- test chat ----
  function buildChat() {
    if (chatBuilt) return;
    chatBuilt = true;
    const pane = $('pane-chat');
    pane.innerHTML = '<button id="chat-reopen" hidden>↗ Открыть чат</button>' +
      '<iframe id="chat-frame" src="/widget?model=' + enc(NAME) + '"></iframe>';
    const frameEl = $('chat-frame');
    const size = () => { frameEl.style.height = Math.max(200, window.innerHeight - 180) + 'px'; };
    size();
    window.addEventListener('resize', size);
    $('chat-reopen').addEventListener('click', () => {
      frameEl.hidden = false;
      $('chat-reopen').hidden = true;
    });
    window.addEventListener('message', (e) => {
      if (e.source !== frameEl.contentWindow || !e.data || e.data.type !== 'corvane:close') return;
      frameEl.hidden = true;
      $('chat-reopen').hidden = false;
      frameEl.contentWindow.postMessage({ type: 'corvane:close' }, '*');
    });
  }

  // ---- loading ----
  async function loadAgent() {
    try {
      data = await request('/v1/agents/' + enc(NAME));
    } catch (e) {
      // An agent whose file never read: the answer names the file and the error.
      const unread = e.status === 404 && String(e.detail || '').startsWith('template not found: ');
      const text = unread ? 'Агент не загружен — файл конфигурации не прочитан: ' +
        e.detail.slice('template not found: '.length)
        : e.status === 404 ? 'Агент не найден.' : e.status === 403 ? 'Нет доступа к этому агенту.'
        : 'Ошибка: ' + e.message;
      setStatus(false);
      $('pane-overview').innerHTML = '<div class="red">' + esc(text) + '</div>';
      return false;
    }
    $('crumb-name').textContent = data.name;
    renderOverview();
    loadSessions();
    if (!builtOnce) {
      builtOnce = true;
      renderConfig();
      renderTools();
      renderAnalytics();
      renderBench();
    }
    setStatus(true, (data.processes || []).length + ' процессов · ' + ((data.stats || {}).sessions ?? 0) + ' сессий · ' +
      timeOfDay(new Date()));
    return true;
  }

  async function start() {
    if (!NAME) {
      $('pane-overview').innerHTML = '<div class="muted">Укажите имя агента в URL.</div>';
      return;
    }
    try { me = await request('/v1/me'); } catch (e) { me = null; }
    let templates;
    try {
      templates = await request('/v1/templates');
    } catch (e) {
      setStatus(false, 'Ошибка: ' + e.message);
      return;
    }
    const allowed = me && Array.isArray(me.templates) ? me.templates : null;
    const names = (templates.templates || []).map((t) => t.name).filter((n) => !allowed || allowed.includes(n));
    $('agents').innerHTML = names.map((n) => '<div class="row' + (n === NAME ? ' current' : '') + '" data-name="' +
      esc(n) + '">' + esc(n) + '</div>').join('');
    for (const row of document.querySelectorAll('#agents .row'))
      row.addEventListener('click', () => { location.href = '/agents/' + enc(row.dataset.name); });
    $('refresh').addEventListener('click', loadAgent);
    if (await loadAgent()) buildChat();
    setInterval(loadAgent, 8000);
  }

  start();
})();
