// Serves the browser front-end from the source tree the way the server
// does: every file under brenlow/web by its path, and /dist/chart.js as the
// concatenation of Chart.js's self-contained build and its ES-module export.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../../..');
export const webDir = path.join(repoRoot, 'brenlow/web');
export const nodeModules = process.env.CORVANE_NODE_MODULES || path.join(repoRoot, 'third_party/npm/node_modules');

const TYPES = {
  '.js': 'application/javascript',
  '.css': 'text/css',
  '.html': 'text/html; charset=utf-8',
};

async function body(urlPath) {
  if (urlPath === '/harness.html') return readFile(path.join(here, 'harness.html'));
  if (urlPath === '/dist/chart.js') {
    const parts = await Promise.all([
      readFile(path.join(nodeModules, 'chart.js/dist/chart.umd.min.js')),
      readFile(path.join(webDir, 'vendor/chart_export.js')),
    ]);
    return Buffer.concat(parts);
  }
  const file = path.normalize(path.join(webDir, urlPath));
  if (!file.startsWith(webDir + path.sep) || file.includes(`${path.sep}vendor${path.sep}`)) return null;
  return readFile(file);
}

// Starts the server on 127.0.0.1 with a free port; resolves to {url, close}.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    try {
      const data = await body(urlPath);
      if (!data) throw new Error('not served');
      res.writeHead(200, { 'content-type': TYPES[path.extname(urlPath)] || 'application/octet-stream', 'cache-control': 'no-cache' });
      res.end(data);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
