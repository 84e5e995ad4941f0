// Starts the offline runtime and `reelwright --serve` for a test, and a headless Chromium that
// talks to them; everything started here is stopped by stopAll() (or when the test process ends).
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// An address the page hands to the browser itself, as the page signs it: HMAC of the decoded path
// under the launch token.
export const signedPath = (token, where) =>
  `${where}?sig=${createHmac('sha256', token).update(decodeURIComponent(where)).digest('hex')}`;

// The build to test: $REELWRIGHT_BUILD, else the first of the usual build folders that holds one.
export function buildDir() {
  if (process.env.REELWRIGHT_BUILD) return path.resolve(process.env.REELWRIGHT_BUILD);
  for (const name of ['test', 'shell', 'release']) {
    const dir = path.join(ROOT, 'build', name);
    if (existsSync(path.join(dir, 'src/shell/reelwright'))) return dir;
  }
  throw new Error('No build found: set REELWRIGHT_BUILD to a CMake build folder holding reelwright');
}
export const studioBinary = () => path.join(buildDir(), 'src/shell/reelwright');
export const simBinary = () => path.join(buildDir(), 'tools/runtime-sim/reelwright-runtime-sim');

const running = new Set();
const tempDirs = new Set();

// Child processes never outlive the test process.
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
  for (const dir of tempDirs) rmSync(dir, { recursive: true, force: true });
});

export function tempDir(prefix = 'reelwright-e2e-') {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

// Spawns a program and resolves with the first stdout line that matches, within timeoutMs.
export function startProcess(file, args, { match = /./, timeoutMs = 60000, env = {} } = {}) {
  const child = spawn(file, args, {
    env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  const stderr = [];
  child.stderr.on('data', (chunk) => {
    stderr.push(chunk);
    if (process.env.E2E_VERBOSE) process.stderr.write(chunk);
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    resolve({ code, signal });
  }));
  const line = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${path.basename(file)} did not start within ${timeoutMs} ms`)), timeoutMs);
    lines.on('line', (text) => {
      if (match.test(text)) {
        clearTimeout(timer);
        resolve(text);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(file)} exited (${code ?? signal}) before starting: ${Buffer.concat(stderr).toString()}`));
    });
  });
  return {
    child,
    line,
    exited,
    stderr: () => Buffer.concat(stderr).toString(),
    // SIGTERM, then SIGKILL after graceMs; resolves with the exit.
    async stop(graceMs = 10000) {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

// The offline runtime on a free loopback port, keeping its jobs in a folder of its own (never the
// user's). Extra args are the simulator's fault flags.
export async function startSim(args = [], { stateDir = tempDir('reelwright-sim-') } = {}) {
  const proc = startProcess(simBinary(), ['--host', '127.0.0.1', '--port', '0', '--state-dir', stateDir, ...args],
    { match: /^listening on / });
  const line = await proc.line;
  const origin = line.replace(/^listening on /, '').trim();
  return {
    ...proc,
    origin,
    baseUrl: `${origin}/v1`,
    // Replaces every fault through the loopback admin route (omitted faults are off).
    async setFaults(faults) {
      const res = await fetch(`${origin}/__sim/faults`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(faults),
      });
      if (!res.ok) throw new Error(`the runtime refused the faults: ${res.status} ${await res.text()}`);
    },
  };
}

// `reelwright --serve` with its own data folder. Resolves once the address line is printed.
export async function startStudio({ dataDir = tempDir(), args = [], env = {} } = {}) {
  const proc = startProcess(studioBinary(), ['--serve', '--port', '0', '--data-dir', dataDir, ...args], {
    match: /^http:\/\/127\.0\.0\.1:\d+\/\?token=/,
    env,
  });
  const launchUrl = (await proc.line).trim();
  const url = new URL(launchUrl);
  const studio = {
    ...proc,
    dataDir,
    launchUrl,
    origin: url.origin,
    token: url.searchParams.get('token'),
    async call(method, apiPath, body) {
      const res = await fetch(url.origin + apiPath, {
        method,
        headers: { Authorization: `Bearer ${studio.token}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      let json = null;
      try { json = JSON.parse(text); } catch { /* not JSON */ }
      if (!res.ok) throw Object.assign(new Error(`${method} ${apiPath}: ${res.status} ${text}`), { status: res.status, json });
      return json;
    },
    snapshot: () => studio.call('GET', '/api/snapshot'),
    // Polls the snapshot until test(snapshot) holds.
    async waitFor(test, { timeoutMs = 120000, what = 'the studio state' } = {}) {
      const end = Date.now() + timeoutMs;
      let last;
      while (Date.now() < end) {
        last = await studio.snapshot();
        if (test(last)) return last;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`timed out waiting for ${what}; last view state ${last?.viewState}`);
    },
  };
  return studio;
}

// Points the studio at a runtime the way the Command Center does: check it (which installs its
// modes in the catalog), then apply settings that use it.
export async function connectRuntime(studio, baseUrl) {
  const check = await studio.call('POST', '/api/runtime/check', { baseUrl, apiKey: 'dv-basic' });
  if (check.health !== 'online') throw new Error(`runtime at ${baseUrl} is ${check.health}`);
  const { settings } = await studio.snapshot();
  const next = {
    ...settings,
    quorvel: { ...(settings.quorvel ?? {}), enabled: true, baseUrl, health: 'online', lastCheckedAt: Date.now() },
  };
  await studio.call('POST', '/api/settings/apply', { settings: next });
  await studio.waitFor((s) => s.settings?.quorvel?.baseUrl === baseUrl, { what: 'the applied settings' });
  return check;
}

// Headless Chromium from Debian, driven by playwright-core; extraArgs for tests that need more.
export async function launchBrowser({ extraArgs = [] } = {}) {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: process.env.REELWRIGHT_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', ...extraArgs],
  });
}

// One studio with the offline runtime connected and a browser page open on it.
export async function openStudio({ simArgs = [], viewport = { width: 1280, height: 860 } } = {}) {
  const sim = await startSim(simArgs);
  let studio;
  let browser;
  try {
    studio = await startStudio();
    await connectRuntime(studio, sim.baseUrl);
    browser = await launchBrowser();
  } catch (error) {
    // A half-started studio must not leave its processes behind to hold the test run open.
    await browser?.close().catch(() => {});
    await studio?.stop().catch(() => {});
    await sim.stop().catch(() => {});
    throw error;
  }
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const dialogs = [];
  // Alerts are answered and recorded; confirmations are accepted unless a test says otherwise.
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (page.dismissNextConfirm && dialog.type() === 'confirm') {
      page.dismissNextConfirm = false;
      await dialog.dismiss();
    } else {
      await dialog.accept();
    }
  });
  await page.goto(studio.launchUrl);
  return {
    sim, studio, browser, context, page, dialogs,
    async close() {
      await browser.close().catch(() => {});
      const studioExit = await studio.stop();
      await sim.stop();
      return studioExit;
    },
  };
}

// A small real PNG drawn by the browser, as bytes; distinct colours give distinct photos.
export async function makePng(page, { width = 64, height = 48, color = '#e11d48', seed = 0 } = {}) {
  const base64 = await page.evaluate(({ width, height, color, seed }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.fillStyle = color;
    g.fillRect(0, 0, width, height);
    g.fillStyle = '#fde047';
    g.fillRect((seed * 7) % width, (seed * 5) % height, width / 3, height / 3);
    return canvas.toDataURL('image/png').split(',')[1];
  }, { width, height, color, seed });
  return Buffer.from(base64, 'base64');
}

// Reads the event stream, counting its bytes; onFrame(event, data) for every frame. A stream the
// studio ended leaves its reason in `error`.
export function readEvents(studio, onFrame = () => {}) {
  const controller = new AbortController();
  const state = { bytes: 0, stop: () => controller.abort() };
  state.done = (async () => {
    const res = await fetch(`${studio.origin}/api/events`, {
      headers: { Authorization: `Bearer ${studio.token}` }, signal: controller.signal,
    });
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      state.bytes += value.length;
      text += decoder.decode(value, { stream: true });
      let end;
      while ((end = text.indexOf('\n\n')) >= 0) {
        const block = text.slice(0, end);
        text = text.slice(end + 2);
        const event = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (event && data) onFrame(event, JSON.parse(data));
      }
    }
  })().catch((error) => {
    // Stopped here, or the studio went away: the stream simply ends.
    if (error.name !== 'AbortError') state.error = error;
  });
  return state;
}
