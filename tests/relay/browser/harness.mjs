// The browser tests' world: a relay on loopback with a fresh store, its
// accounts, the real Linux agent connected to it, and Debian's chromium
// driven by playwright-core. Every address is on this machine.
import { spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const build = process.env.ORVIK_BUILD || join(import.meta.dirname, '../../../build');
export const relayPath = process.env.ORVIK_RELAY || join(build, 'orvik-relay');
export const agentPath = process.env.ORVIK_AGENT || join(build, 'orvik-assistant');
export const chromiumPath = process.env.ORVIK_CHROMIUM || '/usr/bin/chromium';

export const accounts = {
  admin: { login: 'admin', password: 'admin-lozinka-1', role: 'admin' },
  ana: { login: 'ana', password: 'ana-lozinka-12', role: 'technician' },
  bo: { login: 'bo', password: 'bo-lozinka-123', role: 'approver' },
};

// Runs the relay's command with stdin text; resolves with its output.
function run(args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(relayPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`orvik-relay ${args.join(' ')}: ${code}: ${err}`))));
    child.stdin.end(input);
  });
}

// Reads lines of a child's stream until one matches; resolves with the match.
function waitForLine(stream, pattern, what, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no line matching ${pattern} in ${timeoutMs} ms; saw:\n${seen}`)), timeoutMs);
    stream.on('data', (d) => {
      seen += d;
      const m = pattern.exec(seen);
      if (m) { clearTimeout(timer); resolve(m); }
    });
  });
}

export class world {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'orvik-console-'));
    this.children = [];
  }

  // A relay with the three accounts, polled every second.
  async startRelay() {
    await run(['init', this.dir, '--admin', accounts.admin.login], `${accounts.admin.password}\n`);
    this.config = join(this.dir, 'relay.json');
    const config = JSON.parse(readFileSync(this.config, 'utf8'));
    config.listen = '127.0.0.1:0';
    config.poll_interval_seconds = 1;
    // The update key of this relay: releases made by makeRelease verify.
    this.releaseKey = generateKeyPairSync('ed25519');
    config.update_public_key = this.releaseKey.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
    writeFileSync(this.config, JSON.stringify(config, null, 2));
    for (const a of [accounts.ana, accounts.bo]) {
      await run(['user', 'add', a.login, '--role', a.role, '--config', this.config], `${a.password}\n`);
    }
    const relay = spawn(relayPath, ['serve', '--config', this.config], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.children.push(relay);
    this.relayLog = '';
    relay.stderr.on('data', (d) => { this.relayLog += d; });
    const m = await waitForLine(relay.stdout, /listening on (http:\/\/127\.0\.0\.1:\d+)\n/, 'relay');
    this.url = m[1];
    return this.url;
  }

  // The real agent, consenting, with the symptom given; resolves with the
  // session ID it prints for the user to read out.
  async startAgent(symptom) {
    const agent = spawn(agentPath, ['-server', this.url, '-yes', '-no-update', '-symptom', symptom],
      { stdio: ['pipe', 'pipe', 'pipe'] });
    this.children.push(agent);
    this.agentLog = '';
    agent.stderr.on('data', (d) => { this.agentLog += d; });
    const m = await waitForLine(agent.stdout, /Session ID: ([0-9A-Za-z-]+)\n/, 'agent');
    return m[1];
  }

  // One call of the technician API as login (for setting things up that
  // the test is not about).
  async api(who, method, path, body) {
    if (!this.cookies) this.cookies = {};
    if (!this.cookies[who.login]) {
      const r = await fetch(`${this.url}/api/tech/v1/sign-in`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ login: who.login, password: who.password }),
      });
      if (!r.ok) throw new Error(`sign-in ${who.login}: ${r.status} ${await r.text()}`);
      const cookie = r.headers.get('set-cookie').split(';')[0];
      this.cookies[who.login] = { cookie, csrf: (await r.json()).csrf_token };
    }
    const { cookie, csrf } = this.cookies[who.login];
    const r = await fetch(`${this.url}/api/tech/v1/${path}`, {
      method, headers: { 'Content-Type': 'application/json', 'Cookie': cookie, 'X-CSRF-Token': csrf },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return JSON.parse(text);
  }

  // One command of orvik-relay on this relay's config; resolves with its output.
  command(args, input = '') {
    return run([...args, '--config', this.config], input);
  }

  // A release folder as make release writes it, signed with this relay's
  // update key (or spoilt: another build under the signature); returns the
  // paths of its files.
  makeRelease(version, spoilt = false) {
    const dir = join(this.dir, `release-${version}`);
    mkdirSync(dir, { recursive: true });
    const exe = Buffer.from(`MZ orvik-assistant ${version}`);
    const signature = sign(null, spoilt ? Buffer.from('another build') : exe, this.releaseKey.privateKey);
    const info = {
      available: true, version, sha256: createHash('sha256').update(exe).digest('hex'),
      built_at: '2027-01-01T00:00:00Z', size_bytes: exe.length, download_url: '/download/orvik-assistant.exe',
      signed: true, signed_at: '2027-01-01T00:00:00Z', signature_url: '/download/orvik-assistant.exe.sig',
    };
    const files = { 'orvik-assistant.exe': exe, 'orvik-assistant.exe.sig': signature, 'version.json': Buffer.from(JSON.stringify(info, null, 2)) };
    let sums = '';
    for (const [name, bytes] of Object.entries(files)) {
      writeFileSync(join(dir, name), bytes);
      sums += `${createHash('sha256').update(bytes).digest('hex')}  ${name}\n`;
    }
    writeFileSync(join(dir, 'SHA256SUMS'), sums);
    return [...Object.keys(files), 'SHA256SUMS'].map((name) => join(dir, name));
  }

  async browser() {
    this.chromium = await chromium.launch({
      executablePath: chromiumPath, headless: true,
      // Loopback only: no proxy, no network guesses, no background calls.
      args: ['--no-sandbox', '--no-proxy-server', '--disable-background-networking', '--disable-component-update'],
    });
    return this.chromium;
  }

  // A page of its own (own cookies) for one technician, with every request
  // to another host refused.
  async page(viewport = { width: 1366, height: 768 }, deviceScaleFactor = 1) {
    const context = await this.chromium.newContext({ viewport, deviceScaleFactor, locale: 'hr-HR', timezoneId: 'Europe/Zagreb' });
    (this.contexts ??= []).push(context);
    const origin = new URL(this.url).origin;
    await context.route('**/*', (route) => (new URL(route.request().url()).origin === origin ? route.continue() : route.abort()));
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    // Refusals the tests provoke show as failed loads; script errors do not.
    page.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) page.errors.push(m.text());
    });
    return page;
  }

  // Closes the pages of a test, so that their refreshes stop.
  async closePages() {
    for (const context of this.contexts ?? []) await context.close();
    this.contexts = [];
  }

  async signIn(page, who) {
    await page.goto(`${this.url}/console/login`);
    await page.getByLabel('Korisničko ime').fill(who.login);
    await page.getByLabel('Lozinka').fill(who.password);
    await page.getByRole('button', { name: 'Prijava' }).click();
    await page.waitForURL(/\/console\/sessions$/);
  }

  async stop() {
    if (this.chromium) await this.chromium.close();
    for (const c of this.children.reverse()) {
      if (c.exitCode === null) {
        c.kill('SIGINT');
        c.stdin?.end('\n');
        await new Promise((r) => { const t = setTimeout(() => { c.kill('SIGKILL'); r(); }, 5000); c.on('close', () => { clearTimeout(t); r(); }); });
      }
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
