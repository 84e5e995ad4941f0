// Custom endpoints that list their models, and opt-in failover, against `reelwright --serve`, the
// offline runtime and two OpenAI-compatible stand-ins on loopback: "List Models" filling the model
// field's picker, the Routing tab's failover switch, and a scene written by the second endpoint
// after the first one answered 503, told in the notice and marked on the route strip, and an entity
// invented the same way.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { produceShow, until } from './studio_steps.mjs';

let s;
let page;
let endpoint;
const seen = []; // {method, path, auth} of every request the stand-ins got

// /down/v1 lists two models and answers 503 to chat; /up/v1 writes scenes.
function startEndpoints() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ method: req.method, path: req.url, auth: req.headers.authorization ?? null });
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'GET' && req.url === '/down/v1/models') {
        return send(200, { object: 'list', data: [{ id: 'qwen2.5:7b', object: 'model' }, { id: 'llama3:8b', object: 'model' }] });
      }
      if (req.method === 'POST' && req.url === '/down/v1/chat/completions') {
        return send(503, { error: { message: 'Overloaded.' } });
      }
      if (req.method === 'POST' && req.url === '/up/v1/chat/completions') {
        const scene = { title: 'The Understudy Scene', description: 'Written elsewhere.', visualPrompt: 'a stage' };
        return send(200, { choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(scene) } }] });
      }
      return send(404, { error: { message: 'not here' } });
    });
  });
  server.unref();
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  endpoint = await startEndpoints();
  s = await openStudio();
  page = s.page;
});

after(async () => {
  await s?.close();
  endpoint?.close();
});

const origin = () => `http://127.0.0.1:${endpoint.address().port}`;
const dialog = () => page.getByTestId('command-center');
const tab = (name) => page.getByRole('tab', { name, exact: true });
const notice = () => page.getByTestId('cc-notice');

async function openCommandCenter() {
  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await dialog().waitFor();
}

test('"List Models" asks the endpoint through the studio and fills a picker for the model field', async () => {
  await openCommandCenter();
  await tab('Custom').click();
  const form = page.getByTestId('cc-custom-form');
  const field = (name) => form.locator(`[data-field=${name}]`);
  const listModels = () => form.getByRole('button', { name: 'List Models', exact: true }).click();

  await listModels();
  assert.equal(await notice().textContent(), 'Enter a base URL first.');

  await field('baseUrl').fill(`${origin()}/down/v1/`);
  await field('apiKey').fill('sk-lab');
  await listModels();
  await until(async () => (await notice().textContent()) === 'Found 2 models.', { what: 'the listing notice' });
  const listed = seen.filter((r) => r.path === '/down/v1/models');
  assert.deepEqual(listed, [{ method: 'GET', path: '/down/v1/models', auth: 'Bearer sk-lab' }]);
  const picker = field('modelPicker');
  assert.deepEqual(await picker.locator('option').allTextContents(), ['Pick a listed model (2)', 'qwen2.5:7b', 'llama3:8b']);

  await picker.selectOption('llama3:8b');
  assert.equal(await field('modelId').inputValue(), 'llama3:8b');
  // Typing stays possible, and the picker follows what is typed.
  await field('modelId').fill('my-own-model');
  assert.equal(await field('modelId').inputValue(), 'my-own-model');
  assert.equal(await picker.inputValue(), '');

  // No key: no Authorization header.
  await field('apiKey').fill('');
  await listModels();
  await until(async () => seen.filter((r) => r.path === '/down/v1/models').length === 2, { what: 'the second listing' });
  assert.equal(seen.filter((r) => r.path === '/down/v1/models')[1].auth, null);

  // A dead endpoint empties the picker and says why; an address that is not web is refused.
  await field('baseUrl').fill('http://127.0.0.1:9/v1');
  await listModels();
  await until(async () => (await notice().textContent()) === 'Could not reach that endpoint.', { what: 'the dead endpoint notice' });
  assert.equal(await field('modelPicker').count(), 0);
  await field('baseUrl').fill('ftp://127.0.0.1/v1');
  await listModels();
  await until(async () => (await notice().textContent()) === 'The base URL must be an http:// or https:// address without spaces.',
    { what: 'the refusal' });

  await page.getByTestId('cc-close').click();
  await dialog().waitFor({ state: 'detached' });
});

test('the Routing tab switches failover on and off with one line of explanation', async () => {
  assert.equal((await s.studio.snapshot()).settings.failover, undefined);
  await openCommandCenter();
  await tab('Routing').click();
  const toggle = page.getByRole('switch', { name: 'Fail over when a service is down' });
  assert.equal(await toggle.isChecked(), false);
  assert.equal(await page.getByTestId('cc-failover-explanation').textContent(),
    'When a service is unreachable, rate-limited or failing (429, 5xx), the job runs once more on the next ready model of another service.');

  await toggle.click();
  await page.getByTestId('cc-apply').click();
  await dialog().waitFor({ state: 'detached' });
  await s.studio.waitFor((x) => x.settings.failover === true, { what: 'failover stored on' });

  await openCommandCenter();
  await tab('Routing').click();
  assert.equal(await toggle.isChecked(), true);
  await toggle.click();
  await page.getByTestId('cc-apply').click();
  await dialog().waitFor({ state: 'detached' });
  await s.studio.waitFor((x) => x.settings.failover === false, { what: 'failover stored off' });
});

test('with failover on, a scene the first endpoint cannot write is written by the next, told and marked', async () => {
  await produceShow(s);
  const { settings } = await s.studio.snapshot();
  const custom = (id, path) => ({
    id, name: id, baseUrl: `${origin()}${path}`, requiresAuth: false,
    models: [{ id: 'm', name: 'm', roles: ['WRITE', 'ANALYZE'] }],
  });
  await s.studio.call('POST', '/api/settings/apply', {
    settings: {
      ...settings,
      failover: true,
      customProviders: [custom('lab-down', '/down/v1'), custom('lab-up', '/up/v1')],
      modelPrefs: { ...(settings.modelPrefs ?? {}), WRITE: 'custom:lab-down:m' },
    },
  });
  const before = (await s.studio.waitFor((x) => x.settings.failover === true, { what: 'the endpoints applied' }))
    .currentShow.scenes.length;

  await page.getByTestId('direction-input').fill('Somebody else writes this one');
  await page.getByTestId('submit-direction').click();
  const snap = await s.studio.waitFor((x) => x.viewState === 'VIEWING' && x.currentShow.scenes.length === before + 1,
    { what: 'the added scene' });
  assert.equal(snap.currentShow.scenes.at(-1).title, 'The Understudy Scene');
  const told = 'Served by lab-up · m after lab-down · m failed: service unavailable (HTTP 503)';
  assert.equal(snap.notice, told);
  await page.getByRole('status').filter({ hasText: told }).waitFor();

  // The start screen's strip still routes Script Room to the endpoint that failed, marked.
  await page.getByRole('button', { name: 'Studio', exact: true }).click();
  const mark = page.locator('[data-testid=route-strip] [data-role=WRITE] [data-part=fallback]');
  await until(async () => (await mark.count()) === 1, { what: 'the fallback mark' });
  assert.equal(await mark.textContent(), '↪ served by lab-up · m');
  assert.equal(await mark.getAttribute('title'), told);
  assert.equal(await page.locator('[data-testid=route-strip] [data-role=ANALYZE] [data-part=fallback]').count(), 0);

  // The entity lab's invention, asked outside the studio's jobs, fails over and is told the same way.
  await page.getByRole('status').getByRole('button', { name: 'Dismiss' }).click();
  await s.studio.waitFor((x) => !x.notice, { what: 'the notice dismissed' });
  const invented = await s.studio.call('POST', '/api/entity/generate', { existingEntities: [] });
  assert.equal(invented.entity.title, 'The Understudy Scene');
  assert.equal((await s.studio.waitFor((x) => Boolean(x.notice), { what: 'the invention told' })).notice, told);
  await page.getByRole('status').filter({ hasText: told }).waitFor();
});
