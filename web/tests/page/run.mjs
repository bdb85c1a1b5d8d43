// Builds the pages (unless ZQ_PAGE_DIST names a build of them) and the bridge
// harness, then runs every page test file.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../..', import.meta.url));
const run = (cmd, args) => spawnSync(cmd, args, { cwd: web, stdio: 'inherit' }).status ?? 1;
const files = readdirSync(new URL('.', import.meta.url))
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => `tests/page/${name}`);

let status = process.env.ZQ_PAGE_DIST ? 0 : run('npm', ['run', '--silent', 'build']);
if (status === 0) status = run('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts']);
// The files run side by side, at least three at a time: on a two-core
// machine one file at a time (the runner's default there) left the cores
// idle between its pages. More than three gains nothing there: the run then
// keeps both cores busy (Chromium's tabs and page loads).
const concurrency = Math.max(3, availableParallelism() - 1);
if (status === 0) status = run(process.execPath, ['--test', `--test-concurrency=${concurrency}`, '--test-reporter=spec', ...files]);
process.exit(status);
