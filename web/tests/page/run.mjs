// Builds the bridge harness next to the already built pages and runs every page test file.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../..', import.meta.url));
const run = (cmd, args) => spawnSync(cmd, args, { cwd: web, stdio: 'inherit' }).status ?? 1;
const files = readdirSync(new URL('.', import.meta.url))
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => `tests/page/${name}`);

let status = run('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts']);
if (status === 0) status = run(process.execPath, ['--test', '--test-reporter=spec', ...files]);
process.exit(status);
