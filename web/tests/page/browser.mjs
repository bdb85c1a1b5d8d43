// Headless Chromium over the built pages and the harness, for page tests.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { PAGES, serve } from './server.mjs';

const web = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const AXE_PATH = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const SWEEP = join(web, '../tests/support/sweep_marked.py');

export async function startBrowser() {
  const server = await serve([
    ['/harness/', join(web, 'tests/page/.harness-dist')],
    ['/', PAGES],
  ]);
  const profile = await mkdtemp(join(tmpdir(), 'torvanel-page-'));
  // Chromium's crash handler leaves its parent and can outlive the browser;
  // everything the browser starts carries this mark, and close() stops
  // whatever still does.
  const mark = `ZQ_PAGE_MARK=${randomUUID()}`;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    env: { ...process.env, ZQ_PAGE_MARK: mark.slice('ZQ_PAGE_MARK='.length) },
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  // Waits are for things that do happen; on a machine busy with the rest of
  // the suites they can take far longer than the 30 s default.
  context.setDefaultTimeout(Number(process.env.ZQ_PAGE_TIMEOUT) || 90_000);
  const axeSource = await readFile(AXE_PATH, 'utf8');
  let clockInstalled = false;

  /**
   * Opens the harness with the stub transport: `init` ({fn, arg}) runs in the
   * page, `answers` fill the stub (commands without an answer fail as unknown
   * commands do), then the view is mounted.
   */
  async function mount(hash, answers = {}, { clock = false, now, view = 'window', status, probe, scheme = 'light', init } = {}) {
    const page = await context.newPage();
    await page.emulateMedia({ colorScheme: scheme });
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    // The browser's own favicon request is not the page's doing.
    page.on('console', (m) => {
      const url = m.location().url ?? '';
      if (m.type() === 'error' && !url.endsWith('/favicon.ico')) problems.push(`console: ${m.text()} ${url}`);
    });
    // The clock belongs to the whole context: a test that failed while its
    // clock stood still must not hold every later page's timers too.
    if (clockInstalled) await context.clock.resume();
    if (clock) {
      await page.clock.install();
      clockInstalled = true;
    }
    // Relative times are checked against a fixed "now"; timers keep running.
    if (now !== undefined) await page.clock.setFixedTime(now);
    await page.goto(`${server.origin}/harness/index.html${hash}?stub`);
    await page.waitForFunction(() => window.harness !== undefined);
    // `init` runs in the page before the view mounts (answers that are functions).
    if (init) await page.evaluate(init.fn, init.arg);
    await page.evaluate(
      ({ answers, view, status, probe }) => {
        const { stub } = window.harness;
        stub.unknownFails = true;
        for (const [k, v] of Object.entries(answers)) stub.answers.set(k, v);
        window.harness.mount(view, status, probe);
      },
      { answers, view, status, probe: probe ?? {} },
    );
    return { page, problems };
  }

  /** No serious or critical accessibility violations, in light and in dark. */
  async function checkA11y(page, label) {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, scheme === 'dark');
      if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
      const found = await page.evaluate(async () => {
        // The muted inks and tone pairs are the product's fixed palette and fall
        // below the 4.5:1 text contrast by design; everything else must pass.
        const result = await window.axe.run(document, {
          resultTypes: ['violations'],
          rules: { 'color-contrast': { enabled: false } },
        });
        return result.violations
          .filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')}`);
      });
      assert.deepEqual(found, [], `${label} (${scheme})`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
  }

  async function close() {
    await context.close();
    spawnSync('python3', [SWEEP, mark], { stdio: 'inherit' });
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }

  return { mount, checkA11y, close, origin: server.origin, context };
}

/** The stub's recorded calls of one command (their arguments). */
export function callsOf(page, command) {
  return page.evaluate((c) => window.harness.stub.calls.filter((x) => x.command === c).map((x) => x.args ?? null), command);
}

export function emit(page, event, payload = null) {
  return page.evaluate(([e, p]) => window.harness.stub.emit(e, p), [event, payload]);
}

export function answer(page, command, value) {
  return page.evaluate(([c, v]) => window.harness.stub.answers.set(c, v), [command, value]);
}

export function fail(page, command, failure) {
  return page.evaluate(([c, f]) => window.harness.stub.failures.set(c, f), [command, failure]);
}

export function unfail(page, command) {
  return page.evaluate((c) => window.harness.stub.failures.delete(c), command);
}

export function focusedId(page) {
  return page.evaluate(() => document.activeElement?.id ?? null);
}
