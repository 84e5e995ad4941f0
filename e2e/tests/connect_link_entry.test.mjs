// A connect link entered into the Base URL field the quick way (typed at full speed or pasted,
// confirmed with Enter, "Apply Config" pressed at once) is applied exactly once, from the field's
// final text: the stored base URL is the link's, never the link itself with "/v1" after it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { until } from './studio_steps.mjs';

let s;
let page;

before(async () => {
  s = await openStudio();
  page = s.page;
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.studio.origin });
});

after(async () => {
  await s?.close();
});

const field = () => page.getByTestId('cc-base-url');
const notice = () => page.getByTestId('cc-notice');

async function openQuorvelTab() {
  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await page.getByTestId('command-center').waitFor();
  await page.getByRole('tab', { name: 'Quorvel', exact: true }).click();
  // The opening check has settled, so what follows is only the link's doing.
  await until(async () => (await page.getByTestId('cc-health').textContent()) !== 'checking', { what: 'the opening check' });
}

// Nothing listens on the discard port: a check there ends at once.
const OTHER_ADDRESS = 'http://127.0.0.1:9/v1';

// Starts from a stored address that is not the runtime's, so a link that is not applied shows.
async function storeOtherAddress() {
  const { settings } = await s.studio.snapshot();
  const other = { ...settings, quorvel: { ...settings.quorvel, baseUrl: OTHER_ADDRESS, appName: 'old-app' } };
  await s.studio.call('POST', '/api/settings/apply', { settings: other });
  await s.studio.waitFor((x) => x.settings?.quorvel?.baseUrl === OTHER_ADDRESS, { what: 'the other address' });
  await s.studio.call('POST', '/api/notice/dismiss', {});
}

// The studio's answers about links held back until released: a loaded machine, made certain.
async function holdLinkAnswers() {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const pattern = '**/api/runtime/connect-link';
  const handled = [];
  await page.route(pattern, (route) => {
    const done = held.then(() => route.continue());
    handled.push(done);
    return done;
  });
  return async () => {
    release();
    await Promise.all(handled);
    await page.unroute(pattern);
  };
}

async function enterLink(how, text) {
  await field().click();
  await field().fill('');
  if (how === 'typed') {
    await page.keyboard.type(text, { delay: 0 });
  } else {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.keyboard.press('Control+V');
  }
  await page.keyboard.press('Enter');
}

const ENTRIES = [
  { how: 'typed', held: false },
  { how: 'typed', held: true },
  { how: 'pasted', held: false },
  { how: 'pasted', held: true },
];

for (const { how, held } of ENTRIES) {
  test(`a ${how} link confirmed with Enter and applied at once is stored once${held ? ' (studio slow to answer)' : ''}`, async () => {
    await storeOtherAddress();
    await openQuorvelTab();
    const app = `${how}-${held ? 'held' : 'quick'}`;
    const key = `key-${app}`;
    const link = `${s.sim.origin}/connect#k=${key}&m=quorvel/deep&n=${app}`;
    const release = held ? await holdLinkAnswers() : null;
    await enterLink(how, link);
    await page.getByTestId('cc-apply').click();
    await page.getByTestId('command-center').waitFor({ state: 'detached' });
    await release?.();
    // The save is not awaited by the dialog: its notice tells it has landed.
    const snap = await s.studio.waitFor((x) => x.notice && x.settings?.quorvel?.baseUrl !== OTHER_ADDRESS,
      { what: `the ${how} link stored` });
    const { baseUrl, apiKey, appName, disposition, enabled } = snap.settings.quorvel;
    assert.deepEqual({ baseUrl, apiKey, appName, disposition, enabled },
      { baseUrl: s.sim.baseUrl, apiKey: key, appName: app, disposition: 'deep', enabled: true });
  });
}

test('a typed link applied by Enter is checked once, and leaving the field does not apply it again', async () => {
  await storeOtherAddress();
  await openQuorvelTab();
  const checks = [];
  let fieldAnswersOut = 0;
  const isFieldAnswer = (request) => /\/api\/runtime\/(connect-link|normalise)$/.test(request.url());
  page.on('request', (request) => {
    if (request.url().endsWith('/api/runtime/check')) checks.push(JSON.parse(request.postData() ?? '{}'));
    if (isFieldAnswer(request)) fieldAnswersOut += 1;
  });
  const answered = (request) => { if (isFieldAnswer(request)) fieldAnswersOut -= 1; };
  page.on('requestfinished', answered);
  page.on('requestfailed', answered);
  const link = `${s.sim.origin}/connect#k=dv-basic&n=once`;
  const release = await holdLinkAnswers();
  await enterLink('typed', link);
  // Leaving the field while the answer about the link is still out.
  await page.keyboard.press('Tab');
  await release();
  const applied = 'Connect link applied — base URL, runtime key and model filled in, app name once.';
  await until(async () => (await notice().textContent()).startsWith(applied + ' Runtime online'), { what: 'the link notice' });
  assert.equal(await field().inputValue(), s.sim.baseUrl);
  // Every answer about the field has arrived and been acted on before it is read again.
  await until(() => fieldAnswersOut === 0, { what: 'the answers about the field' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.deepEqual(checks.map((c) => c.baseUrl), [s.sim.baseUrl], 'one health check, for the link');
  assert.equal(await field().inputValue(), s.sim.baseUrl);
  await page.getByTestId('cc-apply').click();
  const snap = await s.studio.waitFor((x) => x.settings?.quorvel?.appName === 'once', { what: 'the link stored' });
  assert.equal(snap.settings.quorvel.baseUrl, s.sim.baseUrl);
});

test('settings applied through the studio API with a link as base URL store the link applied, not the link as an address', async () => {
  const { settings } = await s.studio.snapshot();
  const link = `  ${s.sim.origin}/connect#k=api-key&n=api-app  `;
  await s.studio.call('POST', '/api/settings/apply',
    { settings: { ...settings, quorvel: { ...settings.quorvel, enabled: false, baseUrl: link, apiKey: 'stale' } } });
  const snap = await s.studio.waitFor((x) => x.settings?.quorvel?.appName === 'api-app', { what: 'the link stored' });
  const { baseUrl, apiKey, enabled } = snap.settings.quorvel;
  assert.deepEqual({ baseUrl, apiKey, enabled }, { baseUrl: s.sim.baseUrl, apiKey: 'api-key', enabled: true });
});
