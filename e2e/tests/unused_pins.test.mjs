// A pinned model that cannot be used is told as not used, with the reason, under "A pinned model
// always wins" (the route line shows what is used instead); removing a custom endpoint takes the
// pins of its models with it and says so.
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

const tab = (name) => page.getByRole('tab', { name, exact: true });
const pinNotice = (role) => page.getByTestId(`cc-pin-notice-${role}`);
const routeLine = (role) => page.getByTestId(`cc-route-${role}`);

const endpoint = (id, name, extra = {}) => ({
  id, name, baseUrl: `${s.sim.baseUrl}`, requiresAuth: true, models: [{ id: 'm1', name: 'M1', roles: ['WRITE', 'ANALYZE'] }], ...extra,
});

test('the studio names every pin it passes over, and why', async () => {
  const { settings } = await s.studio.snapshot();
  const { catalog } = await s.studio.call('POST', '/api/routes', { settings });
  const cloud = catalog.find((m) => m.provider === 'anthropic' && m.roles.includes('WRITE'));
  const cases = [
    { pin: 'custom:key-lab:m1', providers: [endpoint('key-lab', 'Key Lab')],
      notice: 'Pinned Key Lab · M1 is not used for Script Room: its endpoint "Key Lab" requires auth and has no key.' },
    { pin: 'custom:bare-lab:m1', providers: [endpoint('bare-lab', 'Bare Lab', { baseUrl: '', apiKey: 'sk-bare-0123456789' })],
      notice: 'Pinned Bare Lab · M1 is not used for Script Room: its endpoint "Bare Lab" has no base URL.' },
    { pin: 'custom:gone-lab:m1', providers: [],
      notice: 'Pinned m1 is not used for Script Room: its endpoint was removed. Pick another model or AUTO.' },
    { pin: 'custom:key-lab:m9', providers: [endpoint('key-lab', 'Key Lab', { apiKey: 'sk-lab-0123456789' })],
      notice: 'Pinned m9 is not used for Script Room: its endpoint "Key Lab" no longer lists it.' },
    { pin: 'quorvel/deep', runtime: false, notice: 'Pinned quorvel/deep is not used for Script Room: the Quorvel Runtime is switched off.' },
    { pin: cloud.id, notice: `Pinned ${cloud.name} is not used for Script Room: Anthropic has no key.` },
    { pin: 'no-such-model', notice: 'Pinned no-such-model is not used for Script Room: it is not in the catalog.' },
    // Pins that are used say nothing.
    { pin: 'custom:key-lab:m1', providers: [endpoint('key-lab', 'Key Lab', { apiKey: 'sk-lab-0123456789' })], notice: undefined },
    { pin: 'custom:open-lab:m1', providers: [endpoint('open-lab', 'Open Lab', { requiresAuth: false })], notice: undefined },
    { pin: 'quorvel/deep', notice: undefined },
  ];
  for (const c of cases) {
    const asked = {
      ...settings,
      customProviders: c.providers ?? [],
      modelPrefs: { WRITE: c.pin },
      quorvel: { ...settings.quorvel, enabled: c.runtime ?? true },
    };
    const answer = await s.studio.call('POST', '/api/routes', { settings: asked });
    assert.equal(answer.pinNotices.WRITE, c.notice, c.pin);
    assert.deepEqual(Object.keys(answer.pinNotices).filter((role) => role !== 'WRITE'), [], c.pin);
    if (c.notice) assert.equal(answer.routes.WRITE.reason.startsWith('pinned'), false, c.pin);
  }
});

test('in the Command Center: a pin without its key is shown as not used; removing its endpoint clears the pins it had', async () => {
  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await page.getByTestId('command-center').waitFor();
  await tab('Custom').click();
  const form = page.getByTestId('cc-custom-form');
  const field = (name) => form.locator(`[data-field=${name}]`);
  const add = async (name, requiresAuth) => {
    await field('name').fill(name);
    await field('baseUrl').fill(s.sim.baseUrl);
    await field('modelId').fill('llama3');
    if ((await field('requiresAuth').isChecked()) !== requiresAuth) await field('requiresAuth').click();
    await form.getByRole('button', { name: 'Add Provider' }).click();
  };
  await add('Key Lab', true);
  await add('Open Lab', false);

  await tab('Routing').click();
  const optionFor = async (role, label) => {
    const picker = page.getByTestId(`cc-picker-${role}`);
    await until(async () => (await picker.locator('option', { hasText: label }).count()) === 1, { what: `${label} in the picker` });
    return picker.locator('option', { hasText: label }).getAttribute('value');
  };
  await page.getByTestId('cc-picker-WRITE').selectOption(await optionFor('WRITE', 'Key Lab · llama3'));
  await page.getByTestId('cc-picker-ANALYZE').selectOption(await optionFor('ANALYZE', 'Open Lab · llama3'));
  await until(async () => (await pinNotice('WRITE').count()) === 1, { what: 'the unused pin told' });
  assert.equal(await pinNotice('WRITE').textContent(),
    'Pinned Key Lab · llama3 is not used for Script Room: its endpoint "Key Lab" requires auth and has no key.');
  assert.match(await routeLine('WRITE').textContent(), / · auto-routed for Script Room$/);
  assert.equal(await pinNotice('ANALYZE').count(), 0);
  await until(async () => (await routeLine('ANALYZE').textContent()).endsWith(' · pinned for Photo Forensics'),
    { what: 'the used pin' });

  await tab('Custom').click();
  await page.locator('[data-testid=cc-custom-list] > div', { hasText: 'Open Lab' }).getByRole('button', { name: 'Remove' }).click();
  assert.equal(await page.getByTestId('cc-notice').textContent(),
    'Removed Open Lab. Its model was pinned for Photo Forensics; that is back to AUTO.');
  await page.locator('[data-testid=cc-custom-list] > div', { hasText: 'Key Lab' }).getByRole('button', { name: 'Remove' }).click();
  assert.equal(await page.getByTestId('cc-notice').textContent(),
    'Removed Key Lab. Its model was pinned for Script Room; that is back to AUTO.');

  await tab('Routing').click();
  assert.equal(await page.getByTestId('cc-picker-ANALYZE').inputValue(), '');
  assert.equal(await page.getByTestId('cc-picker-WRITE').inputValue(), '');
  await until(async () => (await pinNotice('WRITE').count()) === 0, { what: 'no pin left to tell' });
  await page.getByTestId('cc-apply').click();
  const snap = await s.studio.waitFor((x) => x.viewState === 'IDLE' && x.notice, { what: 'the applied settings' });
  assert.deepEqual(snap.settings.modelPrefs, {});
  assert.deepEqual(snap.settings.customProviders, []);
});
