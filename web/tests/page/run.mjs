// Builds the bridge harness next to the already built pages and runs the page tests.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../..', import.meta.url));
const run = (cmd, args) => spawnSync(cmd, args, { cwd: web, stdio: 'inherit' }).status ?? 1;

let status = run('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts']);
if (status === 0) status = run(process.execPath, ['--test', '--test-reporter=spec', 'tests/page/pages.test.mjs', 'tests/page/screens.test.mjs', 'tests/page/hooks.test.mjs', 'tests/page/items.test.mjs', 'tests/page/confirm.test.mjs']);
process.exit(status);
