// What the end-to-end browser tests share: a fake model service, the server
// program started on a configuration of the test's own, and a headless
// browser. Everything listens on 127.0.0.1 only.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const modules = process.env.CORVANE_NODE_MODULES;
const { chromium } = await import(pathToFileURL(path.join(modules, 'playwright-core', 'index.mjs')).href);

export const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
export const FIXTURE = process.env.BRENLOW_FIXTURE;
export const ARTIFACTS = process.env.CORVANE_TEST_ARTIFACTS || os.tmpdir();
export const ADMIN = { username: 'operator', password: 'operator-pass' };

export function haveBrowser() {
  return fs.existsSync(CHROMIUM) && FIXTURE && fs.existsSync(FIXTURE);
}

function sse(res, obj) {
  res.write(`data: ${JSON.stringify(obj)}\n\n`);
}

function lastMessage(body) {
  const msgs = body.messages || [];
  return msgs[msgs.length - 1] || {};
}

function lastUserText(body) {
  const msgs = body.messages || [];
  for (let i = msgs.length - 1; i >= 0; i--) if (msgs[i].role === 'user') return String(msgs[i].content ?? '');
  return '';
}

// A chat-completions service: a user message that asks for "отчёт" gets a
// call of the tool `report`; after the tool's result, or for any other
// message, the answer is streamed text (the `answers` rule picks it).
export async function startFakeModel({ answer } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
      let body = {};
      try { body = JSON.parse(raw); } catch { /* keep empty */ }
      requests.push(body);
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const last = lastMessage(body);
      const wantsTool = last.role === 'user' && /отч[её]т/i.test(lastUserText(body)) && (body.tools || []).length > 0;
      if (wantsTool) {
        sse(res, { choices: [{ delta: { tool_calls: [{ index: 0, id: 'call_1', type: 'function', function: { name: 'report', arguments: '' } }] } }] });
        sse(res, { choices: [{ delta: { tool_calls: [{ index: 0, function: { arguments: '{}' } }] } }] });
        sse(res, { choices: [{ delta: {}, finish_reason: 'tool_calls' }], usage: { prompt_tokens: 120, completion_tokens: 8 } });
      } else {
        const text = answer ? answer(body) : `Ответ на: ${lastUserText(body)}`;
        for (const piece of text.match(/[\s\S]{1,12}/g) || []) {
          sse(res, { choices: [{ delta: { content: piece } }] });
          await new Promise((r) => setTimeout(r, 5));
        }
        sse(res, { choices: [{ delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 200, completion_tokens: 40 } });
      }
      res.write('data: [DONE]\n\n');
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

function write(root, rel, text) {
  const file = path.join(root, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// Starts the server program in a fresh directory whose config/ holds
// server.yaml, the agents `assistant` (with the `report` tool) and
// `trace-agent`, and the files of `extraFiles` (relative path -> text).
// `providerLines` are added to the provider section (e.g. prices);
// `widgetModel` is the widget's default model; `userLines` add web-login
// users beside the test operator (YAML lines under `auth.users`); `env` adds
// variables to the program's environment.
export async function startServer({ modelUrl, extraFiles = {}, providerLines = [], widgetModel = 'assistant',
                                    userLines = [], env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-'));
  write(root, 'config/server.yaml', [
    'provider:',
    `  base_url: ${modelUrl}`,
    '  model: fake-model',
    '  api_key: test-key',
    ...providerLines.map((line) => `  ${line}`),
    'kernel:',
    '  live_reload: false',
    'widget:',
    `  default_model: ${JSON.stringify(widgetModel)}`,
    'auth:',
    '  users:',
    `    ${ADMIN.username}: ${ADMIN.password}`,
    ...userLines.map((line) => `    ${line}`),
    'logging:',
    '  filter: corvane=info,brenlow=info',
    `  jsonl_dir: ${path.join(root, 'logs')}`,
    '',
  ].join('\n'));
  write(root, 'config/agents/assistant/agent.yaml', [
    'name: assistant',
    'instructions: You answer questions about orders.',
    'welcome: Здравствуйте! Я помогу с заказами.',
    'tool_files: [report.yaml]',
    '',
  ].join('\n'));
  write(root, 'config/agents/assistant/report.yaml', 'kind: fixture_report\nname: report\n');
  write(root, 'config/agents/trace-agent/agent.yaml', 'name: trace-agent\ninstructions: You explain traces.\n');
  for (const [rel, text] of Object.entries(extraFiles)) write(root, rel, text);

  // The port is free when asked for, and another test's server may take it
  // before the program binds it: a program that exits while starting is
  // started again on another port. It is up once its own output says it
  // listens on the port (then every connection to the port is its own) and
  // it answers there: a health answer alone may be another server's, taken
  // while this one is still starting and yet to fail its bind.
  let child;
  let base;
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const out = fs.openSync(path.join(root, 'server.out'), 'w');
    child = spawn(FIXTURE, [], {
      cwd: root,
      env: {
        PATH: '/usr/bin:/bin',
        HOME: root,
        CORVANE_BIND: `127.0.0.1:${port}`,
        ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
        ...env,
      },
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 60000;
    let up = false;
    while (!up) {
      if (child.exitCode !== null || child.signalCode !== null) break;
      try {
        const r = await fetch(`${base}/health`);
        const body = r.ok ? await r.json() : {};
        const listening = fs.readFileSync(path.join(root, 'server.out'), 'utf8')
          .includes(`listening on http://127.0.0.1:${port}\n`);
        if (listening && 'provider' in body && 'templates' in body && child.exitCode === null) up = true;
      } catch { /* not up yet */ }
      if (up) break;
      if (Date.now() > deadline) throw new Error('server did not become healthy');
      await new Promise((r) => setTimeout(r, 100));
    }
    if (up) break;
    if (attempt >= 5) throw new Error(`server exited: ${fs.readFileSync(path.join(root, 'server.out'), 'utf8')}`);
  }
  return {
    base,
    root,
    log: () => fs.readFileSync(path.join(root, 'server.out'), 'utf8'),
    // Stops the program; a sanitizer report in its output fails the run
    // (the output is then kept as a test artefact).
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      const output = fs.readFileSync(path.join(root, 'server.out'), 'utf8');
      const report = /ERROR: (Address|Leak)Sanitizer|runtime error:/.test(output);
      if (report) {
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        fs.copyFileSync(path.join(root, 'server.out'), path.join(ARTIFACTS, `${path.basename(root)}.server.out`));
      }
      fs.rmSync(root, { recursive: true, force: true });
      if (report) throw new Error(`sanitizer report in the server output:\n${output.slice(-4000)}`);
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
}

// Logs the page's context in with the test operator's password.
export async function login(context, base) {
  const r = await context.request.post(`${base}/login`, { data: ADMIN });
  if (!r.ok()) throw new Error(`login failed: ${r.status()} ${await r.text()}`);
}

// Runs `body(page)`; on failure keeps a screenshot of the page as a test
// artefact and rethrows. `context` holds options of the browser context
// (viewport, locale, ...).
export async function withPage(browser, name, body, { base, loggedIn = false, context: options = {} } = {}) {
  const context = await browser.newContext(options);
  if (loggedIn) await login(context, base);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await body(page, errors);
  } catch (e) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const shot = path.join(ARTIFACTS, `${name.replace(/[^a-z0-9_-]+/gi, '_')}.png`);
    await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    e.message += `\n(screenshot: ${shot}; page errors: ${errors.join(' | ') || 'none'})`;
    throw e;
  } finally {
    await context.close();
  }
}

// The fake model, the server on it (with `serverOptions`) and a browser, as
// one test file uses them; close() stops all three.
export async function startStack(serverOptions = {}) {
  const model = await startFakeModel();
  const server = await startServer({ ...serverOptions, modelUrl: model.baseUrl });
  const browser = await launchBrowser();
  return {
    model,
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.stop();
      await model.close();
    },
  };
}
