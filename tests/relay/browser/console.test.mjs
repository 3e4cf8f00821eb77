// The technician's console in Debian's chromium against a relay on loopback
// with the real agent connected. ORVIK_BROWSER_SMOKE=1 runs the first test
// only (make test); make check runs them all.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { accounts, world } from './harness.mjs';

const smoke = process.env.ORVIK_BROWSER_SMOKE === '1';
// What the user typed, with markup that must stay text.
const symptom = 'Pisač ne radi <script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">';

const w = new world();
let sessionId;

before(async () => {
  await w.startRelay();
  await w.browser();
  sessionId = await w.startAgent(symptom);
});

afterEach(async () => { await w.closePages(); });
after(async () => { await w.stop(); });

// The task row of the task whose type cell reads type, last one first.
function taskRow(page, type) {
  return page.locator('#task-list tr', { has: page.locator('.type', { hasText: type }) }).last();
}

async function waitForState(row, states, timeout = 30000) {
  await row.locator(`xpath=self::*[${states.map((s) => `@data-state="${s}"`).join(' or ')}]`).waitFor({ timeout });
}

test('a technician signs in, sees the caller, claims by ID, queues, is refused at the field, confirms a repair, reads and searches the result, signs out', async () => {
  const page = await w.page();
  await w.signIn(page, accounts.ana);

  // The waiting session with the symptom as the user typed it, as text.
  const row = page.locator('#session-list tr', { hasText: 'Pisač ne radi' });
  await row.waitFor();
  assert.equal(await row.locator('.symptom').textContent(), symptom);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#session-list script, #session-list img').count(), 0);

  // Claiming takes the ID exactly as read out; a wrong one is refused.
  await page.getByLabel('ID sesije koji korisnik pročita').fill('000-000-000');
  await page.getByRole('button', { name: 'Preuzmi' }).click();
  await page.locator('[data-error-for="id"], form .form-error').filter({ hasText: /unknown session/ }).first().waitFor();
  await page.getByLabel('ID sesije koji korisnik pročita').fill(sessionId);
  await page.getByRole('button', { name: 'Preuzmi' }).click();
  await page.waitForURL(new RegExp(`/console/sessions/${sessionId}$`));
  await page.locator('#session-facts', { hasText: 'preuzeta' }).waitFor();
  if (smoke) { assert.deepEqual(page.errors, []); return; }

  // A diagnostic with a parameter.
  await page.getByLabel('Vrsta zadatka').selectOption('diagnostic.network_path');
  await page.locator('#p-diagnostic\\.network_path-target').fill('127.0.0.1');
  await page.locator('#p-diagnostic\\.network_path-ports').fill('9, 445');
  await page.getByRole('button', { name: 'Dodaj zadatak' }).click();
  const diagnostic = taskRow(page, 'diagnostic.network_path');
  await diagnostic.waitFor();
  assert.match(await diagnostic.textContent(), /ports = \[9,445\], target = 127\.0\.0\.1/);

  // A parameter the agent's validator refuses: the message at its field.
  await page.getByLabel('Vrsta zadatka').selectOption('repair.reboot');
  await page.locator('#p-repair\\.reboot-delay_seconds').fill('5');
  await page.getByRole('button', { name: 'Dodaj zadatak' }).click();
  const fieldError = page.locator('[data-error-for="parameters.delay_seconds"]');
  await fieldError.filter({ hasText: 'delay_seconds must be between 10 and 600' }).waitFor();
  assert.equal(await page.locator('#p-repair\\.reboot-delay_seconds').getAttribute('aria-invalid'), 'true');
  assert.equal(await taskRow(page, 'repair.reboot').count(), 0);

  // A repair opens its confirmation with the label the user will see.
  await page.getByLabel('Vrsta zadatka').selectOption('repair.flush_dns');
  await page.getByRole('button', { name: 'Dodaj zadatak' }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  assert.match(await dialog.locator('.user-sees').textContent(), /Brišem DNS cache/);
  await dialog.getByRole('button', { name: 'Potvrdi i pošalji' }).click();
  await waitForState(taskRow(page, 'repair.flush_dns'), ['done', 'error', 'unsupported']);

  // The diagnostic's result arrives without a reload; its report reads,
  // folds and searches.
  await waitForState(diagnostic, ['done', 'error', 'unsupported']);
  await diagnostic.getByRole('link', { name: 'Izvještaj' }).click();
  await page.locator('#report details').first().waitFor();
  assert.ok(await page.locator('#report summary', { hasText: 'Status:' }).count() > 0);
  await page.getByLabel('Traži u izvještaju').fill('127.0.0.1');
  await page.locator('#report-search-count', { hasText: /pogod/ }).waitFor();
  assert.ok(await page.locator('#report mark.hit').count() > 0);
  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Preuzmi tekst' }).click();
  assert.match((await download).suggestedFilename(), /\.txt$/);

  await page.getByRole('button', { name: 'Odjava' }).click();
  await page.waitForURL(/\/console\/login$/);
  await page.goto(`${w.url}/console/sessions`);
  await page.waitForURL(/\/console\/login/);
  assert.deepEqual(page.errors, []);
});

test('under four eyes an approver confirms what another technician queued', { skip: smoke }, async () => {
  await w.api(accounts.admin, 'POST', 'policies', { type: 'repair.restart_spooler', mode: 'four_eyes' });
  const ana = await w.page();
  await w.signIn(ana, accounts.ana);
  await ana.goto(`${w.url}/console/sessions/${sessionId}`);
  await ana.getByLabel('Vrsta zadatka').selectOption('repair.restart_spooler');
  await ana.getByRole('button', { name: 'Dodaj zadatak' }).click();
  const dialog = ana.locator('dialog[open]');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Čeka odobrenje drugog tehničara/);
  assert.equal(await dialog.getByRole('button', { name: 'Potvrdi i pošalji' }).count(), 0);
  await dialog.getByRole('button', { name: 'Zatvori' }).click();

  const bo = await w.page();
  await w.signIn(bo, accounts.bo);
  await bo.getByRole('link', { name: 'Odobrenja' }).click();
  await bo.getByRole('button', { name: 'Pregledaj…' }).click();
  const review = bo.locator('dialog[open]');
  assert.match(await review.locator('.user-sees').textContent(), /Restartam print spooler/);
  await review.getByRole('button', { name: 'Potvrdi i pošalji' }).click();
  await bo.locator('#approvals', { hasText: 'Nema zadataka koji čekaju vaše odobrenje.' }).waitFor();

  // Ana's page shows it moving on by itself.
  await waitForState(taskRow(ana, 'repair.restart_spooler'), ['queued', 'delivered', 'done', 'error', 'unsupported']);
  assert.deepEqual([...ana.errors, ...bo.errors], []);
});

test('pages carry the strict headers; a forged change without the CSRF header is refused', { skip: smoke }, async () => {
  const page = await w.page();
  await w.signIn(page, accounts.ana);
  const response = await page.goto(`${w.url}/console/sessions/${sessionId}`);
  const headers = response.headers();
  assert.equal(headers['content-security-policy'], "default-src 'self'; frame-ancestors 'none'");
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.equal(headers['referrer-policy'], 'no-referrer');
  assert.equal(headers['cache-control'], 'no-store');
  // The session page shows the symptom as text too.
  assert.equal(await page.locator('#session-facts .symptom').textContent(), symptom);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The page's own cookie, but no CSRF header: refused, nothing queued.
  const forged = await page.evaluate(async (path) => {
    const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'repair.reboot' }) });
    return r.status;
  }, `/api/tech/v1/sessions/${sessionId}/tasks`);
  assert.equal(forged, 403);
  const session = await w.api(accounts.ana, 'GET', `sessions/${sessionId}`);
  assert.equal(session.tasks.filter((t) => t.type === 'repair.reboot').length, 0);
});

test('a sign-in that idled out asks again and keeps what was typed', { skip: smoke }, async () => {
  const page = await w.page();
  await w.signIn(page, accounts.ana);
  await page.goto(`${w.url}/console/sessions/${sessionId}`);
  await page.getByLabel('Vrsta zadatka').selectOption('diagnostic.service_deep');
  await page.locator('#p-diagnostic\\.service_deep-service_name').fill('Spooler');
  await page.getByLabel('Opis (za zapisnik, neobavezno)').fill('nakon isteka prijave');
  // The relay forgets the sign-in (as after the idle time).
  await page.context().clearCookies();
  await page.getByRole('button', { name: 'Dodaj zadatak' }).click();
  const relogin = page.locator('#relogin-form');
  await relogin.waitFor();
  await relogin.getByLabel('Korisničko ime').fill(accounts.ana.login);
  await relogin.getByLabel('Lozinka').fill(accounts.ana.password);
  await relogin.getByRole('button', { name: 'Prijava' }).click();
  const row = taskRow(page, 'diagnostic.service_deep');
  await row.waitFor();
  assert.match(await row.textContent(), /service_name = Spooler/);
  assert.match(await row.textContent(), /nakon isteka prijave/);
  assert.deepEqual(page.errors, []);
});

test('an admin reads the audit log with its chain check, filters and exports it; sees accounts and policies', { skip: smoke }, async () => {
  const page = await w.page();
  await w.signIn(page, accounts.admin);
  await page.getByRole('link', { name: 'Zapisnik' }).click();
  await page.locator('.state-ok', { hasText: 'lanac ispravan' }).waitFor();
  await page.getByLabel('Tehničar').fill('ana');
  await page.getByLabel('Vrsta').fill('claim');
  await page.getByRole('button', { name: 'Filtriraj' }).click();
  await page.waitForURL(/technician=ana/);
  const rows = page.locator('tbody tr');
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().textContent(), new RegExp(sessionId));
  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Izvoz (JSON Lines)' }).click();
  const lines = (await (await download).createReadStream()).toArray();
  const text = Buffer.concat(await lines).toString('utf8').trim().split('\n');
  assert.equal(text.length, 1);
  assert.equal(JSON.parse(text[0]).action, 'claim');

  await page.getByRole('link', { name: 'Računi' }).click();
  for (const login of ['admin', 'ana', 'bo']) await page.locator('tbody td', { hasText: new RegExp(`^${login}$`) }).first().waitFor();
  await page.getByRole('link', { name: 'Pravila' }).click();
  await page.getByLabel('repair.sfc_scan').selectOption('forbidden');
  const form = page.locator('form', { has: page.getByLabel('repair.sfc_scan') });
  await form.getByRole('button', { name: 'Spremi' }).click();
  await form.locator('.form-done', { hasText: 'Spremljeno.' }).waitFor();
  const types = await w.api(accounts.admin, 'GET', 'task-types');
  assert.equal(types.task_types.find((t) => t.type === 'repair.sfc_scan').policy, 'forbidden');
  assert.deepEqual(page.errors, []);
});

// RFC 6238 with SHA-1 and six digits, as an authenticator app computes it.
function totp(base32, ms = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of base32) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const seed = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(ms / 30000)));
  const mac = createHmac('sha1', seed).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1000000).padStart(6, '0');
}

test('an account with a one-time code signs in with it, once per code', { skip: smoke }, async () => {
  const enrolled = await w.command(['user', 'totp', accounts.bo.login]);
  const seed = /seed: ([A-Z2-7]+)/.exec(enrolled)[1];
  const page = await w.page();
  await page.goto(`${w.url}/console/login`);
  await page.getByLabel('Korisničko ime').fill(accounts.bo.login);
  await page.getByLabel('Lozinka').fill(accounts.bo.password);
  await page.getByRole('button', { name: 'Prijava' }).click();
  await page.locator('form .form-error', { hasText: 'one-time code required' }).waitFor();
  const code = totp(seed);
  await page.getByLabel(/Jednokratni kôd/).fill(code);
  await page.getByRole('button', { name: 'Prijava' }).click();
  await page.waitForURL(/\/console\/sessions$/);

  // The same code in another browser is refused.
  const other = await w.page();
  await other.goto(`${w.url}/console/login`);
  await other.getByLabel('Korisničko ime').fill(accounts.bo.login);
  await other.getByLabel('Lozinka').fill(accounts.bo.password);
  await other.getByLabel(/Jednokratni kôd/).fill(code);
  await other.getByRole('button', { name: 'Prijava' }).click();
  await other.locator('form .form-error', { hasText: 'wrong one-time code' }).waitFor();
  assert.match(other.url(), /\/console\/login$/);
  assert.deepEqual([...page.errors, ...other.errors], []);
});

test('an admin imports a release by upload and withdraws it', { skip: smoke }, async () => {
  const page = await w.page();
  await w.signIn(page, accounts.admin);
  await page.getByRole('link', { name: 'Izdanja' }).click();
  await page.locator('#releases', { hasText: 'Nema objavljenih izdanja.' }).waitFor();

  // A build whose signature does not verify is refused with the check's message.
  await page.getByLabel(/Datoteke iz mape/).setInputFiles(w.makeRelease('1.0.1', true));
  await page.getByRole('button', { name: 'Uvezi izdanje' }).click();
  await page.locator('form .form-error', { hasText: /signature/i }).waitFor();

  await page.getByLabel(/Datoteke iz mape/).setInputFiles(w.makeRelease('1.0.2'));
  await page.getByRole('button', { name: 'Uvezi izdanje' }).click();
  await page.locator('.form-done', { hasText: 'Izdanje je uvezeno. 1.0.2' }).waitFor();
  const row = page.locator('#releases tr', { hasText: '1.0.2' });
  await row.locator('.state', { hasText: 'objavljeno' }).waitFor();
  assert.equal((await (await fetch(`${w.url}/download/version`)).json()).version, '1.0.2');

  await row.getByRole('button', { name: 'Povuci' }).click();
  await page.locator('#releases tr', { hasText: '1.0.2' }).locator('.state', { hasText: 'povučeno' }).waitFor();
  assert.equal((await (await fetch(`${w.url}/download/version`)).json()).available, false);
  assert.deepEqual(page.errors, []);
});

test('the keyboard alone signs in, claims and queues, with the focus always visible', { skip: smoke }, async () => {
  const id = await w.startAgent('Tipkovnica samo');
  const page = await w.page();
  await page.bringToFront();
  await page.goto(`${w.url}/console/login`);
  const focusShows = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
  });
  const tabTo = async (id) => {
    for (let i = 0; i < 12 && (await page.evaluate(() => document.activeElement.id)) !== id; i++) {
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
  };
  // The name field has the focus from the start (autofocus), else a Tab or two.
  await tabTo('login-name');
  await page.keyboard.type(accounts.ana.login);
  await page.keyboard.press('Tab');
  assert.ok(await focusShows());
  await page.keyboard.type(accounts.ana.password);
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/console\/sessions$/);
  // The skip link first, then through the page to the claim field.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Preskoči na sadržaj');
  assert.ok(await focusShows());
  await page.keyboard.press('Enter');
  await tabTo('claim-id');
  await page.keyboard.type(id);
  await page.keyboard.press('Enter');
  await page.waitForURL(new RegExp(`/console/sessions/${id}$`));
  // The last type (a message to the user), its text, Enter to queue, Enter
  // on the dialog's first button to confirm.
  await page.locator('#queue-type').focus();
  await page.keyboard.press('End');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'parameters.text');
  assert.ok(await focusShows());
  await page.keyboard.type('Pozdrav iz konzole');
  await page.keyboard.press('Enter');
  await page.locator('dialog[open]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Potvrdi i pošalji');
  assert.ok(await focusShows());
  await page.keyboard.press('Enter');
  await waitForState(taskRow(page, 'action.show_message'), ['queued', 'delivered', 'done', 'error', 'unsupported']);
  assert.deepEqual(page.errors, []);
});
