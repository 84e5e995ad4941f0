// Every screen from the keyboard, against `reelwright --serve` and the offline runtime: Tab walks that
// fail on any stop the user cannot see, dialogs that take focus, keep it and give it back, Escape
// where it closes, the timeline and the @-mention list without a mouse, connect links applied only
// when entered, and axe-core on each screen and state with no serious or critical violation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { expectNoSeriousViolations, focusedTestId, tabWalk } from '../a11y.mjs';
import { produceShow, until } from './studio_steps.mjs';

let s;
let page;

// Paused in broadcast mode and left by its button, the studio view stops its 10 s advance, so the
// tests decide alone which scene is current.
async function pauseViewer() {
  await page.locator('[data-view-state=VIEWING] [data-testid=scene-viewer]').waitFor();
  await page.getByTestId('broadcast-button').click();
  await page.getByTestId('broadcast').waitFor();
  if ((await page.getByTestId('broadcast').getAttribute('data-playing')) === 'true') await page.keyboard.press('Space');
  await page.getByTestId('pause-mark').waitFor();
  await page.getByTestId('broadcast-close').click();
  await page.getByTestId('broadcast').waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('scene-viewer').getAttribute('data-playing'), 'false');
}

before(async () => {
  s = await openStudio();
  page = s.page;
  await produceShow(s, { color: '#22c55e', seed: 7 });
  await pauseViewer();
});

after(async () => {
  await s?.close();
});

const storedSceneIds = async () => (await s.studio.snapshot()).currentShow.scenes.map((scene) => String(scene.id));
const shownSceneId = async () => (await page.getByTestId('scene-id').textContent()).replace('SCENE_ID:', '').trim();
const focusInside = (selector) => page.evaluate((sel) => Boolean(document.activeElement?.closest(sel)), selector);
const pressOn = async (locator, key = 'Enter') => {
  await locator.focus();
  await locator.press(key);
};

test('the scene viewer: Tab reaches only the current slide, and axe finds nothing serious', async () => {
  const scenes = await storedSceneIds();
  assert.ok(scenes.length >= 2);
  await page.getByTestId('show-title').click();
  const stops = await tabWalk(page);
  assert.equal(stops.filter((name) => name.includes('"clip-button"')).length, 1, `one Action! button: ${stops.join(', ')}`);
  assert.equal(stops.filter((name) => name.includes('"delete-button"')).length, 1, 'one Delete button');
  assert.equal(stops.filter((name) => name.startsWith('div "Scene ')).length, 1, 'the timeline is one Tab stop');
  assert.equal(await page.locator('[data-testid=slide][data-current=false]:not([inert])').count(), 0, 'hidden slides are inert');
  await expectNoSeriousViolations(page, 'the scene viewer');
});

test('timeline: arrows, Home and End move between segments, Tab leaves the strip', async () => {
  const count = await page.getByTestId('segment').count();
  assert.ok(count >= 3);
  const focusedSegment = () => page.evaluate(() => [...document.querySelectorAll('[data-testid=segment]')].indexOf(document.activeElement));
  await page.getByTestId('segment').nth(0).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await focusedSegment(), 1);
  await page.keyboard.press('End');
  assert.equal(await focusedSegment(), count - 1);
  await page.keyboard.press('ArrowRight');
  assert.equal(await focusedSegment(), count - 1, 'the last segment keeps the focus');
  await page.keyboard.press('Home');
  assert.equal(await focusedSegment(), 0);
  await page.keyboard.press('ArrowRight');
  // The segment left last is the one Tab comes back to.
  await page.keyboard.press('Tab');
  assert.equal(await focusedSegment(), -1, 'Tab leaves the timeline');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedSegment(), 1);
});

test('timeline segments: Enter makes a scene current, Ctrl+Arrow moves it as a drop would', async () => {
  const before = await storedSceneIds();
  const segment = (i) => page.getByTestId('segment').nth(i);
  await pressOn(segment(2));
  assert.equal(await shownSceneId(), before[2]);
  assert.equal(await segment(2).getAttribute('aria-current'), 'true');

  await segment(2).press('Control+ArrowRight');
  const moved = [before[0], before[1], before[3], before[2], ...before.slice(4)];
  await s.studio.waitFor((snap) => snap.currentShow.scenes.map((x) => String(x.id)).join() === moved.join(),
    { what: 'the moved scene stored', timeoutMs: 30000 });
  assert.equal(await shownSceneId(), before[2], 'the same scene stays current');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-scene-id')), before[2],
    'focus follows the moved segment');

  // Three places to the left, each stored before the next key; at the first place the key does
  // nothing more.
  const orders = [
    before,
    [before[0], before[2], before[1], before[3], ...before.slice(4)],
    [before[2], before[0], before[1], before[3], ...before.slice(4)],
  ];
  const moving = page.locator(`[data-testid=segment][data-scene-id="${before[2]}"]`);
  for (const [step, order] of orders.entries()) {
    await moving.press('Control+ArrowLeft');
    await s.studio.waitFor((snap) => snap.currentShow.scenes.map((x) => String(x.id)).join() === order.join(),
      { what: `move ${step + 1} to the left stored`, timeoutMs: 30000 });
  }
  await moving.press('Control+ArrowLeft');
  const first = orders[2];
  await s.studio.waitFor((snap) => snap.currentShow.scenes.map((x) => String(x.id)).join() === first.join(),
    { what: 'the scene moved to the front', timeoutMs: 30000 });
  await until(async () => (await page.getByTestId('scene-viewer').getAttribute('data-current-index')) === '0',
    { what: 'the moved scene current at the front' });
  assert.equal(await shownSceneId(), before[2]);
});

test('a burst of Ctrl+Arrow presses moves the scene one place per press', async () => {
  // Each burst takes the last scene to the front without waiting between keys; a press that
  // landed while the studio's answer to the one before came in used to be lost.
  for (let burst = 0; burst < 4; burst += 1) {
    const before = await storedSceneIds();
    const last = before.at(-1);
    await page.locator(`[data-testid=segment][data-scene-id="${last}"]`).focus();
    for (let key = 1; key < before.length; key += 1) await page.keyboard.press('Control+ArrowLeft');
    const front = [last, ...before.slice(0, -1)];
    await s.studio.waitFor((snap) => snap.currentShow.scenes.map((x) => String(x.id)).join() === front.join(),
      { what: `burst ${burst + 1}: the last scene stored at the front`, timeoutMs: 30000 });
    await until(async () => (await page.getByTestId('segment').first().getAttribute('data-scene-id')) === last,
      { what: `burst ${burst + 1}: the last scene shown at the front` });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-scene-id')), last,
      'focus stays on the moved segment');
  }
});

test('the @-mention list by keyboard: arrows pick, Enter and Tab insert, Enter submits only when closed', async () => {
  const show = (await s.studio.snapshot()).currentShow;
  const entities = show.entities;
  assert.ok(entities.length >= 2, 'the analysis wrote entities');
  const input = page.getByTestId('direction-input');
  const selected = () => page.locator('[data-testid=mention-entry][aria-selected=true]');
  await input.click();
  await input.pressSequentially('Cut to @');
  await page.getByTestId('mention-list').waitFor();
  assert.equal(await selected().textContent().then((t) => t.startsWith(`@${entities[0].name}`)), true);
  await input.press('ArrowDown');
  assert.ok((await selected().textContent()).startsWith(`@${entities[1].name}`));
  await input.press('ArrowUp');
  await input.press('ArrowUp');
  assert.ok((await selected().textContent()).startsWith(`@${entities.at(-1).name}`), 'ArrowUp wraps to the last');
  assert.equal(await input.getAttribute('aria-activedescendant'), await selected().getAttribute('id'));
  await input.press('ArrowDown');
  await input.press('ArrowDown');
  await input.press('Enter');
  assert.equal(await input.inputValue(), `Cut to @${entities[1].name} `);
  assert.equal(await page.getByTestId('mention-list').count(), 0);
  assert.equal((await s.studio.snapshot()).viewState, 'VIEWING', 'Enter with the list open does not submit');

  await input.pressSequentially('and @');
  await page.getByTestId('mention-list').waitFor();
  await input.press('Tab');
  const direction = `Cut to @${entities[1].name} and @${entities[0].name} `;
  assert.equal(await input.inputValue(), direction);
  assert.equal(await focusedTestId(page), 'direction-input', 'Tab inserted instead of moving on');

  const count = show.scenes.length;
  await input.press('Enter');
  assert.equal(await input.inputValue(), '');
  await s.studio.waitFor((x) => x.viewState === 'ADDING_SCENE' || x.currentShow.scenes.length === count + 1,
    { what: 'the direction under way' });
  assert.equal(await focusedTestId(page), 'direction-input', 'the focus stays in the field while the scene is made');
  const snap = await s.studio.waitFor((x) => x.viewState === 'VIEWING' && x.currentShow.scenes.length === count + 1,
    { what: 'the submitted direction as a scene', timeoutMs: 180000 });
  assert.equal(await focusedTestId(page), 'direction-input', 'and once it has landed');
  assert.ok(snap.currentShow.scenes.length === count + 1);
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=segment]').length === n, count + 1);
  await pauseViewer();
});

test('stopping dream mode from the keyboard leaves the focus on its button', async () => {
  const dream = page.getByTestId('dream-button');
  await pressOn(dream);
  await s.studio.waitFor((x) => x.dreamMode && x.viewState === 'ADDING_SCENE', { what: 'a dream pass under way', timeoutMs: 120000 });
  await dream.press('Enter');
  await s.studio.waitFor((x) => !x.dreamMode, { what: 'dream mode off' });
  assert.equal(await focusedTestId(page), 'dream-button');
  await s.studio.waitFor((x) => x.viewState === 'VIEWING', { what: 'the last dream scene', timeoutMs: 180000 });
  assert.equal(await focusedTestId(page), 'dream-button', 'still there once the last scene landed');
  await pauseViewer();
});

test('the Export menu closes on Escape and gives the focus back to its button', async () => {
  await pressOn(page.getByTestId('export-button'));
  await page.getByTestId('export-menu').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  await page.getByTestId('export-menu').waitFor({ state: 'detached' });
  assert.equal(await focusedTestId(page), 'export-button');
});

test('broadcast mode: focus moves in and stays, Space pauses even on the close button, Escape gives focus back', async () => {
  await pressOn(page.getByTestId('broadcast-button'));
  await page.getByTestId('broadcast').waitFor();
  assert.ok(await focusInside('[data-testid=broadcast]'), 'focus moved into broadcast mode');
  const stops = await tabWalk(page, { within: '[data-testid=broadcast]' });
  assert.deepEqual(stops, ['button "Leave broadcast mode"'], 'the studio controls underneath are out of reach');
  assert.deepEqual(await tabWalk(page, { within: '[data-testid=broadcast]', backwards: true }), stops);
  await expectNoSeriousViolations(page, 'broadcast mode');

  // The close button has the focus now; Space is broadcast mode's own key.
  const broadcast = page.getByTestId('broadcast');
  const playing = await broadcast.getAttribute('data-playing');
  await page.keyboard.press('Space');
  assert.notEqual(await broadcast.getAttribute('data-playing'), playing);
  assert.equal(await broadcast.count(), 1, 'Space did not press the close button');

  await page.keyboard.press('Escape');
  await broadcast.waitFor({ state: 'detached' });
  assert.equal(await focusedTestId(page), 'broadcast-button', 'focus back on the button that opened it');
  assert.equal(await page.getByTestId('scene-viewer').getAttribute('data-playing'), 'true', 'Escape plays again');
  await pauseViewer();
});

test('the entity lab: focus moves in and stays, axe passes, Escape closes and gives focus back', async () => {
  const opener = page.getByRole('button', { name: 'World DB' });
  await pressOn(opener);
  const lab = page.getByTestId('entity-lab');
  await lab.waitFor();
  assert.ok(await focusInside('[data-testid=entity-lab]'));
  const stops = await tabWalk(page, { within: '[data-testid=entity-lab]' });
  assert.ok(stops.some((name) => name.includes('"commit"')), stops.join(', '));
  await tabWalk(page, { within: '[data-testid=entity-lab]', backwards: true });
  await expectNoSeriousViolations(page, 'the entity lab');

  await pressOn(page.getByTestId('entity-item').first());
  await page.getByTestId('editor-name').waitFor();
  await tabWalk(page, { within: '[data-testid=entity-lab]' });
  await expectNoSeriousViolations(page, 'the entity lab editing an entity');

  await page.keyboard.press('Escape');
  await lab.waitFor({ state: 'detached' });
  await until(async () => (await page.evaluate(() => document.activeElement?.textContent ?? '')).includes('World DB'),
    { what: 'focus back on World DB' });
});

test('the Command Center: focus moves in and stays on every tab, axe passes, Escape does not throw edits away', async () => {
  await pressOn(page.getByRole('button', { name: 'CMD', exact: true }));
  const dialog = page.getByTestId('command-center');
  await dialog.waitFor();
  assert.ok(await focusInside('[data-testid=command-center]'));
  for (const name of ['Routing', 'Quorvel', 'Keys', 'Custom']) {
    await pressOn(page.getByRole('tab', { name, exact: true }));
    await page.getByTestId(`cc-tab-${name.toLowerCase()}`).waitFor();
    const stops = await tabWalk(page, { within: '[data-testid=command-center]' });
    assert.ok(stops.some((stop) => stop.includes('"cc-apply"')), `${name}: ${stops.join(', ')}`);
    await expectNoSeriousViolations(page, `the Command Center's ${name} tab`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1, 'Escape leaves the Command Center open');
});

test('Quick Connect: focus moves in and stays, axe passes, Escape closes it alone and gives focus back', async () => {
  await pressOn(page.getByRole('tab', { name: 'Quorvel', exact: true }));
  const scan = page.getByRole('button', { name: 'Scan QR', exact: true });
  await pressOn(scan);
  const quick = page.getByTestId('quick-connect');
  await quick.waitFor();
  assert.ok(await focusInside('[data-testid=quick-connect]'));
  const stops = await tabWalk(page, { within: '[data-testid=quick-connect]' });
  assert.ok(stops.some((stop) => stop.includes('Start camera')), stops.join(', '));
  await expectNoSeriousViolations(page, 'Quick Connect');
  await page.keyboard.press('Escape');
  await quick.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('command-center').count(), 1, 'the Command Center stays');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Scan QR');
});

test('a connect link typed key by key into Base URL applies on Enter or on leaving the field, not mid-typing', async () => {
  const field = page.getByTestId('cc-base-url');
  const identifies = page.getByTestId('cc-identifies-as');
  for (const [name, finish] of [['typed-enter', 'Enter'], ['typed-leave', 'Tab']]) {
    const link = `${s.sim.origin}/connect#k=dv-basic&n=${name}`;
    await field.fill('');
    await field.pressSequentially(`${s.sim.origin}/connect#k=d`);
    assert.equal(await field.inputValue(), `${s.sim.origin}/connect#k=d`, 'the typed text stays in the field');
    await field.pressSequentially(`v-basic&n=${name}`);
    assert.equal(await field.inputValue(), link);
    assert.equal(await identifies.count() === 0 || !(await identifies.textContent()).includes(name), true,
      'nothing applied while typing');
    await field.press(finish);
    await until(async () => (await field.inputValue()) === s.sim.baseUrl, { what: `the link applied by ${finish}` });
    assert.ok((await identifies.textContent()).includes(`quorvel-app: ${name}`));
    assert.equal(await page.getByTestId('cc-runtime-key').inputValue(), 'dv-basic');
  }
  await pressOn(page.getByTestId('cc-close'));
  await page.getByTestId('command-center').waitFor({ state: 'detached' });
  await until(async () => (await page.evaluate(() => document.activeElement?.textContent)) === 'CMD',
    { what: 'focus back on CMD' });
});

test('the Retro TV: focus moves in and stays, PWR is focusable, pressed twice it still leaves, Escape leaves too', async () => {
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  const banner = page.getByTestId('retro-tv-banner');
  await expectNoSeriousViolations(page, 'the Archives screen');
  await pressOn(banner);
  const tv = page.getByTestId('retro-tv');
  await tv.waitFor();
  assert.ok(await focusInside('[data-testid=retro-tv]'));
  await page.locator('[data-testid=retro-tv][data-display=playing]').waitFor({ timeout: 15000 });
  const stops = await tabWalk(page, { within: '[data-testid=retro-tv]' });
  for (const key of ['"Channel up"', '"Channel down"', '"Volume up"', '"Volume down"', '"captions"', '"PWR"']) {
    assert.ok(stops.some((stop) => stop.includes(key)), `${key} in ${stops.join(', ')}`);
  }
  await expectNoSeriousViolations(page, 'the Retro TV');

  // PWR pressed again while the set closes does not turn it back on.
  await page.getByTestId('power').focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.equal(await tv.getAttribute('data-display'), 'closing');
  await s.studio.waitFor((snap) => snap.viewState === 'LIBRARY', { what: 'back in the Archives' });
  await until(async () => (await focusedTestId(page)) === 'retro-tv-banner', { what: 'focus back on the banner' });

  await page.keyboard.press('Enter');
  await tv.waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await tv.getAttribute('data-display'), 'closing');
  await s.studio.waitFor((snap) => snap.viewState === 'LIBRARY', { what: 'Escape back to the Archives' });
  await tv.waitFor({ state: 'detached' });
});

test('the start screen passes axe and Tab reaches only what is shown', async () => {
  await page.getByRole('button', { name: 'Studio', exact: true }).click();
  await page.getByTestId('photo-input').waitFor({ state: 'attached' });
  await page.locator('body').click({ position: { x: 2, y: 2 } });
  await tabWalk(page);
  await expectNoSeriousViolations(page, 'the start screen');
});
