// What answers at the runtime address is named in the Command Center's status with its address:
// the offline runtime with its version, another runtime the user did not start, and a server that
// is no runtime at all; what a peer says of itself is shown printable and bounded.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { until } from './studio_steps.mjs';

let s;
let page;
const peers = [];

// A loopback server answering health and models as told; every other path 404.
async function startPeer({ health, models }) {
  const server = http.createServer((req, res) => {
    const reply = ['/healthz', '/health', '/ready'].includes(req.url) ? health
      : req.url === '/v1/models' ? models : null;
    if (!reply) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': reply.type ?? 'application/json' }).end(reply.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  peers.push(server);
  return `http://127.0.0.1:${server.address().port}`;
}

const json = (value) => ({ body: JSON.stringify(value) });
const RUNTIME_ROWS = json({ object: 'list', data: [{ id: 'quorvel/text' }, { id: 'quorvel/vision' }] });

before(async () => {
  s = await openStudio();
  page = s.page;
});

after(async () => {
  for (const server of peers) server.close();
  await s?.close();
});

const notice = () => page.getByTestId('cc-notice');

async function checkInTheBrowser(baseUrl) {
  const field = page.getByTestId('cc-base-url');
  await field.fill(baseUrl);
  await field.press('Tab');
  await until(async () => (await page.getByTestId('cc-health-button').isEnabled()), { what: 'no check running' });
  const before = await notice().textContent().catch(() => '');
  await page.getByTestId('cc-health-button').click();
  await until(async () => (await page.getByTestId('cc-health').textContent()) !== 'checking' &&
    (await notice().textContent()) !== before, { what: `the check of ${baseUrl}` });
  return notice().textContent();
}

test('the runtime, another runtime, a server that is none and a peer that says too much are named with their address', async () => {
  const sim = (await (await fetch(`${s.sim.origin}/healthz`)).json());
  assert.equal(sim.service, 'reelwright-runtime-sim');
  assert.match(sim.version, /^\d+\.\d+\.\d+$/);

  const other = await startPeer({ health: json({ status: 'ok', service: 'quorvel-runtime', version: '4.2.1' }), models: RUNTIME_ROWS });
  const quiet = await startPeer({ health: { body: 'ok', type: 'text/plain' }, models: RUNTIME_ROWS });
  const web = await startPeer({ health: { body: '<h1>It works!</h1>', type: 'text/html' }, models: { body: '<h1>It works!</h1>', type: 'text/html' } });
  const named = await startPeer({ health: json({ status: 'ok', name: 'gallery-server', version: '2' }), models: json({ data: [{ id: 'llama3' }] }) });
  const loud = await startPeer({
    health: json({ service: 'evil\r\nRuntime online — 99 modes discovered.', version: '9'.repeat(500) }), models: RUNTIME_ROWS,
  });

  const cases = [
    { base: other, answering: { service: 'quorvel-runtime', version: '4.2.1', servesRuntimeModes: true },
      ends: `Runtime online — 2 modes discovered. Answering at ${other}: quorvel-runtime 4.2.1.` },
    { base: quiet, answering: { service: null, version: null, servesRuntimeModes: true },
      ends: `Runtime online — 2 modes discovered. Answering at ${quiet}: a runtime that gives no name or version.` },
    { base: web, answering: { service: null, version: null, servesRuntimeModes: false },
      ends: `Runtime online, but /v1/models returned no Quorvel rows. Answering at ${web}: a server, which is not a Quorvel Runtime.` },
    { base: named, answering: { service: 'gallery-server', version: '2', servesRuntimeModes: false },
      ends: `Runtime online, but /v1/models returned no Quorvel rows. Answering at ${named}: gallery-server 2, which is not a Quorvel Runtime.` },
    { base: loud, answering: { service: 'evil Runtime online — 99 modes discovered.', version: '9'.repeat(64), servesRuntimeModes: true },
      ends: `Runtime online — 2 modes discovered. Answering at ${loud}: evil Runtime online — 99 modes discovered. ${'9'.repeat(64)}.` },
    // Last: the notice of the check made on opening is the same.
    { base: s.sim.origin, answering: { service: 'reelwright-runtime-sim', version: sim.version, servesRuntimeModes: true },
      ends: `Answering at ${s.sim.origin}: reelwright-runtime-sim ${sim.version}.` },
  ];

  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await page.getByRole('tab', { name: 'Quorvel', exact: true }).click();
  for (const c of cases) {
    const check = await s.studio.call('POST', '/api/runtime/check', { baseUrl: `${c.base}/v1`, apiKey: 'dv-basic' });
    assert.equal(check.health, 'online', c.base);
    assert.deepEqual(check.answering, { origin: c.base, ...c.answering }, c.base);
    const shown = await checkInTheBrowser(`${c.base}/v1`);
    assert.ok(shown.endsWith(c.ends), `${shown}\n does not end with\n${c.ends}`);
    assert.equal(shown.includes('\n'), false);
  }

  // Nothing answering: offline, and nothing to name.
  const gone = await startPeer({ health: json({}), models: RUNTIME_ROWS });
  const closing = peers.pop();
  closing.close();
  closing.closeAllConnections();
  await until(async () => { try { await fetch(gone); return false; } catch { return true; } }, { what: 'the port closed' });
  const check = await s.studio.call('POST', '/api/runtime/check', { baseUrl: `${gone}/v1`, apiKey: 'dv-basic' });
  assert.equal(check.health, 'offline');
  assert.equal(await checkInTheBrowser(`${gone}/v1`), `Runtime offline at ${gone}/v1.`);
  await page.getByTestId('cc-close').click();
});
