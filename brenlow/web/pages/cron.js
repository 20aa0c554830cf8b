import {
  api, change, el, esc, fmtDateTime, fmtInt, fmtSeconds, fmtUsd, frame, failed, overlay, parseTime, poll, refreshed,
} from '/dist/console.js';

function statusPill(status) {
  const s = String(status || '');
  const cls = s === 'success' || s === 'ok' ? 'green' : s === 'running' ? 'blue' : s ? 'red' : '';
  return s ? `<span class="pill ${cls}">${esc(s)}</span>` : '—';
}

function duration(run) {
  const a = parseTime(run.started_at);
  const b = parseTime(run.finished_at);
  return a && b ? fmtSeconds((b - a) / 1000) : '—';
}

function table(head, rows, numeric) {
  if (!rows.length) return '<div class="empty">Пусто</div>';
  return '<table class="grid"><thead><tr>' +
    head.map((h, i) => `<th class="${numeric.includes(i) ? 'num' : ''}">${esc(h)}</th>`).join('') + '</tr></thead><tbody>' +
    rows.map((cells) => '<tr>' + cells.map((c, i) => `<td class="${numeric.includes(i) ? 'num' : ''}">${c}</td>`).join('') +
      '</tr>').join('') + '</tbody></table>';
}

function renderJobs(jobs) {
  el('jobs').innerHTML = table(
    ['Имя', 'Шаблон', 'Расписание', 'Источник', 'Включено', 'Следующий запуск', 'Последний запуск', 'Стоимость', ''],
    jobs.map((j) => [
      `<strong>${esc(j.name)}</strong>`,
      esc(j.template || '—'),
      `<span class="mono">${esc(j.schedule || '—')}</span>`,
      `<span class="pill ${j.source === 'dynamic' ? 'blue' : ''}">${esc(j.source || '—')}</span>`,
      j.enabled ? 'вкл' : 'выкл',
      esc(fmtDateTime(j.next_run)),
      j.last_run ? statusPill(j.last_run.status) + ' ' + esc(fmtDateTime(j.last_run.started_at)) : '—',
      esc(j.last_run ? fmtUsd(j.last_run.cost_usd, 4) : '—'),
      `<button class="danger" data-cancel="${esc(j.name)}" title="Отменить">✕</button>`,
    ]),
    [7]);
}

function renderRuns(runs) {
  el('runs').innerHTML = table(
    ['Имя', 'Статус', 'Начало', 'Длительность', 'Prompt', 'Completion', 'Cached', 'Стоимость', 'Ошибка'],
    runs.map((r) => [
      esc(r.name),
      statusPill(r.status),
      esc(fmtDateTime(r.started_at)),
      esc(duration(r)),
      esc(fmtInt(r.prompt_tokens)),
      esc(fmtInt(r.completion_tokens)),
      esc(fmtInt(r.cached_tokens)),
      esc(fmtUsd(r.cost_usd, 4)),
      `<span class="error-cell">${esc(r.error || '')}</span>`,
    ]),
    [3, 4, 5, 6, 7]);
}

async function refresh() {
  try {
    const d = await api('/v1/cron?runs=200');
    renderJobs(d.jobs || []);
    renderRuns(d.runs || []);
    refreshed();
  } catch (err) {
    failed(err);
  }
}

el('jobs').addEventListener('click', async (e) => {
  const b = e.target.closest('button[data-cancel]');
  if (!b) return;
  const name = b.getAttribute('data-cancel');
  if (!confirm('Отменить задание «' + name + '»?')) return;
  const r = await change('DELETE', '/v1/cron/' + encodeURIComponent(name));
  if (!r.ok) alert('Не удалось отменить задание: ' + r.error);
  refresh();
});

function value(form, id) {
  return form.querySelector('#' + id).value.trim();
}

function checked(form, id) {
  return form.querySelector('#' + id).checked;
}

// The job as POST /v1/cron takes it, or the text that says what is missing.
function readJob(form) {
  const name = value(form, 'f-name');
  const template = value(form, 'f-template');
  const prompt = form.querySelector('#f-prompt').value.trim();
  if (!name || !template || !prompt) return 'Заполните имя, шаблон и prompt.';
  const kind = form.querySelector('#f-kind').value;
  const when = value(form, 'f-when');
  if (!when) return 'Укажите расписание.';
  const notify = [];
  if (checked(form, 'f-log')) notify.push({ type: 'log' });
  if (checked(form, 'f-messages-db')) notify.push({ type: 'messages_db' });
  const webhook = value(form, 'f-webhook');
  if (webhook) notify.push({ type: 'webhook', url: webhook });
  const chat = value(form, 'f-telegram');
  if (chat) notify.push({ type: 'telegram', chat_id: Number(chat) });
  const to = value(form, 'f-email-to');
  const host = value(form, 'f-smtp-host');
  const username = value(form, 'f-smtp-user');
  const from = value(form, 'f-smtp-from');
  if (checked(form, 'f-email') && to && host && username && from) {
    const smtp = { host, username, from };
    const passwordEnv = value(form, 'f-smtp-pass');
    if (passwordEnv) smtp.password_env = passwordEnv;
    const email = { type: 'email', to, smtp };
    const subject = value(form, 'f-email-subject');
    if (subject) email.subject = subject;
    notify.push(email);
  }
  const job = {
    name,
    template,
    prompt,
    persistent: checked(form, 'f-persistent'),
    enabled: checked(form, 'f-enabled'),
    notify,
  };
  job[kind] = kind === 'interval_secs' ? Number(when) : when;
  const timeout = value(form, 'f-timeout');
  if (timeout) job.timeout_secs = Number(timeout);
  return job;
}

function openForm() {
  const form = el('job-form').content.firstElementChild.cloneNode(true);
  const close = overlay(form);
  const kind = form.querySelector('#f-kind');
  const hints = { schedule: '0 9 * * *', interval_secs: '3600', oneshot_at: '2030-01-01T09:00:00Z' };
  kind.addEventListener('change', () => {
    form.querySelector('#f-when').placeholder = hints[kind.value];
  });
  form.querySelector('#f-cancel').addEventListener('click', close);
  form.querySelector('#f-save').addEventListener('click', async () => {
    const error = form.querySelector('#f-error');
    const job = readJob(form);
    if (typeof job === 'string') {
      error.textContent = job;
      return;
    }
    error.textContent = '';
    const r = await change('POST', '/v1/cron', job);
    if (!r.ok) {
      error.textContent = r.error;
      return;
    }
    close();
    refresh();
  });
  api('/v1/templates').then((d) => {
    form.querySelector('#f-templates').innerHTML = (d.templates || [])
      .map((t) => `<option value="${esc(t.name)}"></option>`).join('');
  }).catch(() => {});
  form.querySelector('#f-name').focus();
}

el('add').addEventListener('click', openForm);
frame({ path: '/cron', onRefresh: () => refresh() });
poll(refresh, 10000);
