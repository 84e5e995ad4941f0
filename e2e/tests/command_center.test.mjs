// The Command Center against `reelwright --serve` and the offline runtime: the runtime's health and
// modes on opening, a pinned role changing the start screen's route strip after "Apply Config", a
// connect link typed into the Base URL field, and a custom endpoint tested, added and stored.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { until } from './studio_steps.mjs';

let s;
let page;

before(async () => {
  s = await openStudio();
  page = s.page;
});

after(async () => {
  await s?.close();
});

const dialog = () => page.getByTestId('command-center');
const tab = (name) => page.getByRole('tab', { name, exact: true });
const notice = () => page.getByTestId('cc-notice');
const stripRow = (role) => page.locator(`[data-testid=route-strip] [data-role=${role}]`);
// One part of a strip row, or '' while the row does not show it.
const stripPart = async (role, part) => (await stripRow(role).locator(`[data-part=${part}]`).allTextContents())[0] ?? '';

async function openCommandCenter() {
  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await dialog().waitFor();
}

async function closeCommandCenter() {
  await page.getByTestId('cc-close').click();
  await dialog().waitFor({ state: 'detached' });
  await s.studio.waitFor((snap) => snap.viewState === 'IDLE', { what: 'the start screen' });
}

test('opening checks the runtime: health, classes and the modes it serves', async () => {
  await openCommandCenter();
  await tab('Quorvel').click();
  await until(async () => (await page.getByTestId('cc-health').textContent()) === 'online', { what: 'the online badge' });
  const modes = await page.getByTestId('cc-modes').textContent();
  const listed = (await s.studio.call('POST', '/api/runtime/modes', { baseUrl: s.sim.baseUrl, apiKey: 'dv-basic' })).modes;
  assert.ok(listed.length > 0);
  assert.ok(modes.startsWith(`Modes served by this build (${listed.length})`), modes);
  assert.ok(modes.includes(listed.map((m) => m.id).join('  ·  ')), modes);
  const { version } = await (await fetch(`${s.sim.origin}/healthz`)).json();
  assert.equal(await notice().textContent(), `Runtime online — ${listed.length} modes discovered.` +
    ` Answering at ${s.sim.origin}: reelwright-runtime-sim ${version}.`);
  assert.ok((await page.getByTestId('cc-classes').textContent()).includes('vision · '));
  // The base URL is the one stored, the key masked.
  assert.equal(await page.getByTestId('cc-base-url').inputValue(), s.sim.baseUrl);
  assert.equal(await page.getByTestId('cc-runtime-key').getAttribute('type'), 'password');
  await closeCommandCenter();
});

test('pinning Script Room and applying changes the route strip; closing without applying changes nothing', async () => {
  await page.getByRole('button', { name: 'Studio', exact: true }).click();
  await until(async () => (await stripPart('WRITE', 'mode')) === 'quorvel/text',
    { what: 'the auto-routed writer on the strip' });

  await openCommandCenter();
  const route = page.getByTestId('cc-route-WRITE');
  await until(async () => (await route.textContent()) === '→ quorvel/text · auto-routed for Script Room', { what: 'the auto route line' });
  await page.getByTestId('cc-picker-WRITE').selectOption('quorvel/deep');
  await until(async () => (await route.textContent()) ===
    '→ quorvel/text.deep · pinned for Script Room · class pinned from task -> quorvel/text.deep', { what: 'the pinned route line' });

  // Closing throws the pin away.
  await closeCommandCenter();
  assert.equal((await s.studio.snapshot()).settings.modelPrefs?.WRITE, undefined);

  await openCommandCenter();
  assert.equal(await page.getByTestId('cc-picker-WRITE').inputValue(), '');
  await page.getByTestId('cc-picker-WRITE').selectOption('quorvel/deep');
  await page.getByTestId('cc-apply').click();
  await dialog().waitFor({ state: 'detached' });
  const snap = await s.studio.waitFor((x) => x.viewState === 'IDLE' && x.settings.modelPrefs?.WRITE === 'quorvel/deep',
    { what: 'the applied pin' });
  assert.equal(snap.settings.quorvel.baseUrl, s.sim.baseUrl);
  await until(async () => (await stripPart('WRITE', 'mode')) === 'quorvel/text.deep',
    { what: 'the pinned writer on the strip' });
  assert.equal(await stripPart('WRITE', 'model'), 'Quorvel Deep');
});

test('a connect link entered into Base URL fills the runtime in and checks it', async () => {
  await openCommandCenter();
  await tab('Quorvel').click();
  const link = `${s.sim.origin}/connect#k=dv-basic&m=quorvel/cheap&n=e2e-app`;
  await page.getByTestId('cc-base-url').fill(link);
  await page.getByTestId('cc-base-url').press('Enter');
  const applied = 'Connect link applied — base URL, runtime key and model filled in, app name e2e-app.';
  await until(async () => (await notice().textContent()).startsWith(applied + ' Runtime online'), { what: 'the link notice' });
  assert.equal(await page.getByTestId('cc-base-url').inputValue(), s.sim.baseUrl);
  assert.equal(await page.getByTestId('cc-identifies-as').textContent(), 'Identifies asquorvel-app: e2e-appReset to reelwright');
  assert.equal(await page.getByRole('button', { name: 'cheap', exact: true }).getAttribute('aria-pressed'), 'true');
  await page.getByRole('button', { name: 'Reset to reelwright' }).click();
  assert.equal(await page.getByTestId('cc-identifies-as').count(), 0);
  await closeCommandCenter();
});

test('a custom endpoint is tested, added with its base URL cleaned, shown in the pickers and stored on apply', async () => {
  // The runtime check made on opening is held until the Test below has answered: arriving late,
  // it must not cover the newer notice.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let checks = 0;
  await page.route('**/api/runtime/check', async (route) => {
    checks += 1;
    await held;
    await route.continue();
  });
  await openCommandCenter();
  await tab('Custom').click();
  const form = page.getByTestId('cc-custom-form');
  const field = (name) => form.locator(`[data-field=${name}]`);

  await form.getByRole('button', { name: 'Test', exact: true }).click();
  assert.equal(await notice().textContent(), 'Enter a base URL first.');
  await until(async () => checks === 1, { what: 'the opening runtime check' });
  const answered = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/runtime/check'));
  release();
  await answered;
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await notice().textContent(), 'Enter a base URL first.', 'the late check left the newer notice');
  await page.unroute('**/api/runtime/check');

  await field('baseUrl').fill('http://127.0.0.1:9/v1');
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  await until(async () => (await notice().textContent()) === 'Could not reach that endpoint.', { what: 'the unreachable notice' });

  await field('baseUrl').fill(`${s.sim.baseUrl}///`);
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  await until(async () => (await notice().textContent()) === 'Reachable — 200.', { what: 'the reachable notice' });

  await form.getByRole('button', { name: 'Add Provider' }).click();
  assert.equal(await notice().textContent(), 'Name, base URL and model ID are required.');

  await field('name').fill('Local Lab');
  await field('modelId').fill('llama3:8b');
  await form.getByRole('button', { name: 'Add Provider' }).click();
  assert.equal(await notice().textContent(), 'Added Local Lab.');
  assert.equal(await field('name').inputValue(), '');
  assert.equal(await field('baseUrl').inputValue(), '');
  assert.equal(await field('requiresAuth').isChecked(), true);
  const row = page.getByTestId('cc-custom-list');
  assert.equal(await row.textContent(), `Local Lab${s.sim.baseUrl}llama3:8bRemove`);

  await tab('Routing').click();
  // The pickers follow the studio's answer for the working copy, which may trail the edit by a request.
  const customOptions = () => page.getByTestId('cc-picker-WRITE').locator('optgroup[label=Custom] option').allTextContents();
  await until(async () => (await customOptions()).length > 0, { what: 'the custom model in the picker' });
  assert.deepEqual(await customOptions(), ['Local Lab · llama3:8b — no key']);

  await page.getByTestId('cc-apply').click();
  const snap = await s.studio.waitFor((x) => (x.settings.customProviders ?? []).length === 1, { what: 'the stored endpoint' });
  const [entry] = snap.settings.customProviders;
  assert.match(entry.id, /^local-lab-[0-9a-z]{4}$/);
  assert.deepEqual({ ...entry, id: undefined }, {
    id: undefined,
    name: 'Local Lab',
    baseUrl: s.sim.baseUrl,
    requiresAuth: true,
    models: [{ id: 'llama3:8b', name: 'llama3:8b', roles: ['WRITE', 'ANALYZE'] }],
  });
  // The earlier pin survives a later apply.
  assert.equal(snap.settings.modelPrefs.WRITE, 'quorvel/deep');
});

test('a custom endpoint without a base URL is refused by the form, and one stored without it says it is not ready', async () => {
  await openCommandCenter();
  await tab('Custom').click();
  const form = page.getByTestId('cc-custom-form');
  const field = (name) => form.locator(`[data-field=${name}]`);
  // "/" would be stored as "" once its slashes are cleaned away.
  await field('name').fill('Slash Lab');
  await field('baseUrl').fill('/');
  await field('modelId').fill('m1');
  await form.getByRole('button', { name: 'Test', exact: true }).click();
  assert.equal(await notice().textContent(), 'Enter a base URL first.');
  await form.getByRole('button', { name: 'Add Provider' }).click();
  assert.equal(await notice().textContent(), 'Name, base URL and model ID are required.');
  await closeCommandCenter();

  // An endpoint stored without an address (an older settings file, or one written by hand).
  const { settings } = await s.studio.snapshot();
  const bare = { id: 'bare-lab', name: 'Bare Lab', baseUrl: '', apiKey: 'sk-bare-0123456789', requiresAuth: true,
    models: [{ id: 'm1', name: 'M1', roles: ['WRITE', 'ANALYZE'] }] };
  await s.studio.call('POST', '/api/settings/apply', { settings: { ...settings, customProviders: [...(settings.customProviders ?? []), bare] } });
  await s.studio.waitFor((x) => (x.settings.customProviders ?? []).some((p) => p.id === 'bare-lab'), { what: 'the stored endpoint' });
  await openCommandCenter();
  await tab('Custom').click();
  const row = page.locator('[data-testid=cc-custom-list] [data-provider-id=bare-lab]');
  assert.equal(await row.getByTestId('cc-custom-problem').textContent(), 'Not ready: no base URL, so its models are never used.');
  assert.equal(await page.locator('[data-testid=cc-custom-problem]').count(), 1, 'an endpoint with an address is ready');
  const routes = await s.studio.call('POST', '/api/routes', { settings: (await s.studio.snapshot()).settings });
  assert.equal(routes.catalog.find((m) => m.id === 'custom:bare-lab:m1').ready, false);
  await closeCommandCenter();
});
