// The studio API answers only its own page: the launch token, the loopback Host it serves, its
// own origin; and it serves the embedded front end byte for byte.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { launchBrowser, ROOT, startStudio } from '../harness.mjs';

// A request with every header under our control (fetch may not set Host).
function rawRequest(origin, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  const url = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, method, path: target, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

function distFiles(dir, prefix = '') {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...distFiles(full, `${prefix}/${name}`));
    else out.push({ path: `${prefix}/${name}`, full });
  }
  return out;
}

describe('studio API', () => {
  let studio;
  before(async () => { studio = await startStudio(); });
  after(async () => { await studio?.stop(); });

  test('the first line of --serve is the address with the token, and --serve ends cleanly on SIGTERM', async () => {
    assert.match(studio.launchUrl, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
    const other = await startStudio();
    assert.notEqual(other.token, studio.token, 'a token is made at each launch');
    const { code } = await other.stop();
    assert.equal(code, 0);
  });

  test('calls without the token, with a wrong one, or with only the cookie are refused', async () => {
    const host = new URL(studio.origin).host;
    for (const headers of [{}, { Authorization: 'Bearer nope' }, { Cookie: `rw_token=${studio.token}` }]) {
      const res = await rawRequest(studio.origin, { path: '/api/snapshot', headers: { Host: host, ...headers } });
      assert.equal(res.status, 401, JSON.stringify(headers));
      assert.deepEqual(JSON.parse(res.body), { error: 'Missing or invalid token' });
    }
    const ok = await rawRequest(studio.origin, {
      path: '/api/snapshot', headers: { Host: host, Authorization: `Bearer ${studio.token}` },
    });
    assert.equal(ok.status, 200);
    const snapshot = JSON.parse(ok.body);
    assert.equal(snapshot.viewState, 'IDLE');
    assert.equal(typeof snapshot.version, 'number');
  });

  test('a foreign Host is refused, token or not', async () => {
    const port = new URL(studio.origin).port;
    for (const host of [`localhost:${port}`, `rebind.example:${port}`, '127.0.0.1', `127.0.0.2:${port}`]) {
      for (const target of ['/api/snapshot', '/index.html', `/?token=${studio.token}`]) {
        const res = await rawRequest(studio.origin, {
          path: target, headers: { Host: host, Authorization: `Bearer ${studio.token}` },
        });
        assert.equal(res.status, 403, `${host} ${target}`);
      }
    }
  });

  test('/index.html and every asset, decompressed, are byte-identical to the build output', async () => {
    const dist = path.join(ROOT, 'ui', 'dist');
    const files = distFiles(dist);
    assert.ok(files.some((f) => f.path === '/index.html'));
    const host = new URL(studio.origin).host;
    for (const file of files) {
      const expected = readFileSync(file.full);
      const br = await rawRequest(studio.origin, { path: file.path, headers: { Host: host, 'Accept-Encoding': 'br' } });
      assert.equal(br.status, 200, file.path);
      assert.equal(br.headers['content-encoding'], 'br', file.path);
      assert.ok(zlib.brotliDecompressSync(br.body).equals(expected), `${file.path} (br)`);
      const plain = await rawRequest(studio.origin, { path: file.path, headers: { Host: host, 'Accept-Encoding': 'identity' } });
      assert.equal(plain.headers['content-encoding'], undefined, file.path);
      assert.ok(plain.body.equals(expected), `${file.path} (plain)`);
    }
    const index = await rawRequest(studio.origin, { path: '/index.html', headers: { Host: host } });
    assert.match(index.headers['content-type'], /^text\/html/);
    const missing = await rawRequest(studio.origin, { path: '/assets/nothing.js', headers: { Host: host } });
    assert.equal(missing.status, 404);
  });

  test('the document is the studio page and nothing is fetched from another host', async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      const foreign = [];
      page.on('request', (req) => {
        const url = req.url();
        if (!url.startsWith(studio.origin) && !url.startsWith('data:') && !url.startsWith('blob:')) foreign.push(url);
      });
      await page.goto(studio.launchUrl);
      await page.getByText('Generate Pilot').first().waitFor();
      assert.equal(await page.title(), 'Reelwright | Essence Regeneration Unit');
      assert.equal(await page.locator('#root').count(), 1);
      assert.equal(await page.locator('body > .crt-overlay').count(), 1);
      assert.equal(await page.locator('body > .scanline').count(), 1);
      const overlay = await page.locator('.crt-overlay').evaluate((el) => {
        const s = getComputedStyle(el);
        return { z: s.zIndex, pointer: s.pointerEvents, position: s.position };
      });
      assert.deepEqual(overlay, { z: '100', pointer: 'none', position: 'fixed' });
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return ['Bungee', 'Inter', 'VT323'].filter((f) => document.fonts.check(`16px "${f}"`));
      });
      assert.ok(fonts.includes('Inter'), `fonts loaded: ${fonts}`);
      assert.deepEqual(foreign, []);
      // The page removed the token from its address; a reload still finds the studio.
      assert.equal(new URL(page.url()).searchParams.get('token'), null);
      await page.reload();
      await page.getByText('Generate Pilot').first().waitFor();
    } finally {
      await browser.close();
    }
  });

  test('another origin cannot call the studio, with or without the token', async () => {
    // A page served from another loopback port: same site by the browser's rules, still refused.
    const evil = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise((r) => evil.listen(0, '127.0.0.1', r));
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      // The studio was opened in this browser, as it would be by its user (it sets no cookie).
      await page.goto(studio.launchUrl);
      await page.getByText('Generate Pilot').first().waitFor();
      const before = (await studio.snapshot()).version;
      await page.goto(`http://127.0.0.1:${evil.address().port}/`);
      const outcomes = await page.evaluate(async ({ origin, token }) => {
        const tries = [
          () => fetch(`${origin}/api/snapshot`, { headers: { Authorization: `Bearer ${token}` } }),
          () => fetch(`${origin}/api/view`, { method: 'POST', body: '{"action":"archives"}', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' } }),
          () => fetch(`${origin}/api/view`, { method: 'POST', mode: 'no-cors', body: '{"action":"archives"}', credentials: 'include' }),
          () => fetch(`${origin}/download/library`, { credentials: 'include' }),
        ];
        const out = [];
        for (const t of tries) {
          try {
            const res = await t();
            out.push(res.type === 'opaque' ? 'opaque' : `status ${res.status}`);
          } catch {
            out.push('blocked');
          }
        }
        return out;
      }, { origin: studio.origin, token: studio.token });
      assert.deepEqual(outcomes.slice(0, 2), ['blocked', 'blocked']);
      assert.equal(outcomes[3], 'blocked');
      const after = await studio.snapshot();
      assert.equal(after.viewState, 'IDLE', 'the cross-origin POST changed nothing');
      assert.equal(after.version, before);
      const res = await rawRequest(studio.origin, {
        method: 'POST', path: '/api/view', body: '{"action":"archives"}',
        headers: { Host: new URL(studio.origin).host, Origin: 'http://evil.example', Authorization: `Bearer ${studio.token}`, 'Content-Type': 'application/json' },
      });
      assert.equal(res.status, 403);
      assert.equal(res.headers['access-control-allow-origin'], undefined);
    } finally {
      await browser.close();
      evil.close();
    }
  });
});
