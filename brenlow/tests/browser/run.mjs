// Runs the browser tests of one directory beside this script (`lib` when
// none is named): `node run.mjs [lib|e2e]`. Exits 77 (reported as skipped)
// when there is no Chromium to run them in.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const chromium = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
if (!existsSync(chromium)) {
  console.log(`browser tests skipped: no chromium at ${chromium}`);
  process.exit(77);
}
const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), process.argv[2] || 'lib');
const files = readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => path.join(dir, f));
const result = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
process.exit(result.status ?? 1);
