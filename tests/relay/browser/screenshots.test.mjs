// The README's picture of the console: the session page with results, from
// the demo's sample tasks (tools/dev-relay/sample-tasks.json) run by the real
// agent. ORVIK_SCREENSHOTS names the folder (make screenshots: docs/images);
// ORVIK_SCREENSHOTS_ALL=1 also takes every page at 1366x768 and at 200 %
// zoom (console-*.png and console-*-zoom.png), for looking at them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { accounts, world } from './harness.mjs';

const out = process.env.ORVIK_SCREENSHOTS;
const all = process.env.ORVIK_SCREENSHOTS_ALL === '1';
const samples = JSON.parse(readFileSync(join(import.meta.dirname, '../../../tools/dev-relay/sample-tasks.json'), 'utf8'));
// The samples that run on any machine: no unknown type, no restart.
const shown = samples.filter((t) => !['diagnostic.does_not_exist', 'repair.reboot', 'diagnostic.bsod_triage'].includes(t.type));

const w = new world();
let sessionId;
let firstTask;

before(async () => {
  await w.startRelay();
  await w.browser();
  sessionId = await w.startAgent('Pisač ne ispisuje, a mreža je spora od jutros.');
  await w.api(accounts.ana, 'POST', `sessions/${sessionId}/claim`, {});
  for (const t of shown) {
    const task = await w.api(accounts.ana, 'POST', `sessions/${sessionId}/tasks`,
      { type: t.type, description: t.description, parameters: t.parameters, timeout_seconds: t.timeout_seconds });
    firstTask ??= task.task_id;
    if (task.state === 'awaiting_confirmation') await w.api(accounts.ana, 'POST', `sessions/${sessionId}/tasks/${task.task_id}/confirm`, {});
  }
  // One repair left for the confirmation dialog.
  await w.api(accounts.ana, 'POST', `sessions/${sessionId}/tasks`, { type: 'repair.restart_spooler', description: 'printer' });
});

after(async () => { await w.stop(); });

async function shoot(page, url, name, prepare) {
  mkdirSync(out, { recursive: true });
  for (const [suffix, viewport, scale] of [['', { width: 1366, height: 768 }, 1], ['-zoom', { width: 683, height: 384 }, 2]]) {
    if (suffix && !all) continue;
    await page.setViewportSize(viewport);
    await page.goto(url);
    if (prepare) await prepare(page);
    await page.screenshot({ path: join(out, `console-${name}${suffix}.png`), fullPage: suffix === '' && all });
    void scale;
  }
}

test('the session page with results, as the README shows it', { skip: !out }, async () => {
  const page = await w.page();
  await w.signIn(page, accounts.ana);
  const url = `${w.url}/console/sessions/${sessionId}`;
  await page.goto(url);
  // Every sample has its result.
  await page.waitForFunction((n) => document.querySelectorAll('#task-list tr[data-state="done"], #task-list tr[data-state="error"]').length >= n,
    shown.length, { timeout: 60000 });
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, 'console-session.png') });
  if (!all) return;

  const zoomed = await w.page({ width: 683, height: 384 }, 2);
  await w.signIn(zoomed, accounts.ana);
  await zoomed.goto(url);
  await zoomed.screenshot({ path: join(out, 'console-session-zoom.png') });
  await shoot(page, `${w.url}/console/sessions/${sessionId}/tasks/${firstTask}`, 'report');
  await shoot(page, `${w.url}/console/sessions/${sessionId}/tasks/${firstTask}`, 'report-search',
    async (p) => { await p.getByLabel('Traži u izvještaju').fill('Status'); });
  await shoot(page, url, 'confirm', async (p) => { await p.getByRole('button', { name: 'Potvrda…' }).click(); });
  await shoot(page, `${w.url}/console/sessions`, 'sessions');
  const admin = await w.page();
  await w.signIn(admin, accounts.admin);
  for (const name of ['audit', 'policies', 'accounts', 'releases', 'approvals']) await shoot(admin, `${w.url}/console/${name}`, name);
  const anon = await w.page();
  await shoot(anon, `${w.url}/console/login`, 'login');
  assert.deepEqual([...page.errors, ...admin.errors, ...anon.errors, ...zoomed.errors], []);
});
