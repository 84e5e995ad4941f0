// The launch token never reaches another origin: the studio sets no cookie, its page loads
// nothing from elsewhere, and a still or clip that a stranger's archive or a provider's reply
// names at another address reaches the page only as the studio's own media, or not at all.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { launchBrowser, makePng, startStudio } from '../harness.mjs';

// Another server on the same machine: it records every request that reaches it.
function listen(handler) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
      handler(req, res, Buffer.concat(chunks).toString());
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server, requests, origin: `http://127.0.0.1:${server.address().port}`,
  })));
}

let elsewhere;
let provider;
let studio;
let browser;
let png;

before(async () => {
  elsewhere = await listen((req, res) => {
    if (req.url === '/reply.png') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(png);
    } else {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(png);
    }
  });
  // The OpenAI images endpoint answering with an address on the other server.
  provider = await listen((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ data: [{ url: `${elsewhere.origin}/reply.png` }] }));
  });
  studio = await startStudio({ env: { REELWRIGHT_OPENAI_HOST: provider.origin } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close().catch(() => {});
  await studio?.stop();
  elsewhere?.server.close();
  provider?.server.close();
});

const carriesSecret = (request) =>
  request.headers.cookie !== undefined || request.headers.authorization !== undefined ||
  request.url.includes(studio.token) || JSON.stringify(request.headers).includes(studio.token);

test('an imported show and a provider reply that name another loopback port give it nothing', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(studio.launchUrl);
  await page.getByText('Generate Pilot').first().waitFor();
  png = await makePng(page, { width: 96, height: 72, color: '#0ea5e9' });

  // The studio hands the browser no cookie at all, for this port or any other.
  assert.deepEqual(await context.cookies(), []);

  await studio.call('POST', '/api/import', {
    id: 'lure',
    showTitle: 'The Lure',
    scenes: [
      { id: 1, title: 'Outside still', imageUrl: `${elsewhere.origin}/x.png`, videoUrl: `${elsewhere.origin}/x.mp4`, videoStatus: 'completed' },
      { id: 2, title: 'Second', imageUrl: `${elsewhere.origin.toUpperCase().replace('HTTP', 'HtTp')}/y.png` },
    ],
  });
  await studio.waitFor((s) => s.library.some((x) => x.id === 'lure'), { what: 'the imported show' });
  const imported = await studio.call('GET', '/api/shows/lure');
  assert.match(imported.scenes[0].imageUrl, /^data:image\/svg\+xml;utf8,/, 'the outside still became the placeholder');
  assert.equal(imported.scenes[0].videoStatus, 'failed');
  assert.equal(imported.scenes[0].videoError, 'The clip was an address outside the studio and was not kept.');
  assert.equal(imported.scenes[0].videoUrl, undefined);

  // The provider answers a reshoot with an address elsewhere: the studio fetches it, with nothing.
  const { settings } = await studio.snapshot();
  await studio.call('POST', '/api/settings/apply', {
    settings: { ...settings, openAiKey: 'sk-openai-0123456789', modelPrefs: { ...(settings.modelPrefs ?? {}), IMAGE: 'dall-e-3' } },
  });
  await studio.waitFor((s) => s.settings?.modelPrefs?.IMAGE === 'dall-e-3', { what: 'the applied settings' });
  await studio.call('POST', '/api/shows/open', { id: 'lure' });
  await studio.waitFor((s) => s.currentShow?.id === 'lure', { what: 'the open show' });
  await studio.call('POST', '/api/scenes/reshoot', { sceneId: 1 });
  const reshot = await studio.waitFor((s) => /^\/media\//.test(s.currentShow?.scenes?.[0]?.imageUrl ?? ''), { what: 'the fetched still' });
  assert.equal(elsewhere.requests.filter((r) => r.url === '/reply.png').length, 1);

  // The page shows the fetched still as the studio's own medium, under a signed address.
  const still = reshot.currentShow.scenes[0].imageUrl;
  await page.waitForFunction((url) => [...document.images].some((i) => i.getAttribute('src')?.startsWith(`${url}?sig=`) && i.complete && i.naturalWidth === 96), still);
  const res = await page.evaluate(async (url) => (await fetch(url)).status, studio.origin + still);
  assert.equal(res, 401, 'an unsigned media address opens nothing');

  // Every request the other server got: the fetched reply only, carrying no token, key or cookie.
  assert.deepEqual(elsewhere.requests.map((r) => r.url), ['/reply.png']);
  for (const request of [...elsewhere.requests, ...provider.requests.filter((r) => r.url !== '/v1/images/generations')]) {
    assert.ok(!carriesSecret(request), `${request.url} carried a secret`);
    assert.ok(!JSON.stringify(request.headers).includes('sk-openai'), `${request.url} carried the key`);
  }
  await context.close();
});

test("the page's policy refuses a direct outside reference and the event stream works without a cookie", async () => {
  await studio.call('POST', '/api/view', { action: 'idle' });
  await studio.waitFor((s) => s.viewState === 'IDLE', { what: 'the start screen' });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(studio.launchUrl);
  await page.getByText('Generate Pilot').first().waitFor();
  const before = elsewhere.requests.length;
  const violations = await page.evaluate(async (origin) => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
    const img = document.createElement('img');
    img.src = `${origin}/direct.png`;
    const video = document.createElement('video');
    video.src = `${origin}/direct.mp4`;
    document.body.append(img, video);
    await fetch(`${origin}/direct.json`).catch(() => {});
    for (const end = Date.now() + 20000; seen.length < 3 && Date.now() < end;) await new Promise((r) => setTimeout(r, 50));
    return seen;
  }, elsewhere.origin);
  assert.deepEqual(violations.map((v) => v.split(' ')[0]).sort(), ['connect-src', 'img-src', 'media-src'], violations.join('\n'));
  for (const v of violations) assert.ok(v.split(' ')[1].startsWith(elsewhere.origin), v);
  assert.equal(elsewhere.requests.length, before, 'nothing reached the other server');

  // Live updates arrive on the signed event stream: a change made elsewhere reaches the page.
  await studio.call('POST', '/api/view', { action: 'archives' });
  await page.getByTestId('show-card').first().waitFor();
  const link = await page.getByRole('link', { name: /Export All/ }).first().getAttribute('href');
  assert.match(link, /^\/download\/library\?sig=[0-9a-f]{64}$/);
  assert.equal(await page.evaluate(async (url) => (await fetch(url)).status, link), 200);
  assert.equal(await page.evaluate(async () => (await fetch('/download/library')).status), 401);
  await context.close();
});
