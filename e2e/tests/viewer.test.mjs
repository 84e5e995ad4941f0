// The scene viewer against `reelwright --serve` and the offline runtime: direction with an @mention,
// reordering, cutting, a clip, dream mode and broadcast mode, in one show made at the start.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import path from 'node:path';

import { buildDir, openStudio } from '../harness.mjs';
import { nextDialog, produceShow, until } from './studio_steps.mjs';

let s;
let page;

before(async () => {
  s = await openStudio();
  page = s.page;
  await produceShow(s);
  // Paused in broadcast mode and closed with its button, the studio view stops its 10 s advance, so
  // the tests below decide alone which scene is current.
  await page.getByTestId('broadcast-button').click();
  await page.getByTestId('broadcast').waitFor();
  await page.keyboard.press('Space');
  await page.getByTestId('pause-mark').waitFor();
  await page.getByTestId('broadcast-close').click();
  await page.getByTestId('broadcast').waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('scene-viewer').getAttribute('data-playing'), 'false');
});

after(async () => {
  await s?.close();
});

const segments = () => page.getByTestId('segment');
const currentSlide = () => page.locator('[data-testid=slide][data-current=true]');
const shownSceneId = async () => (await page.getByTestId('scene-id').textContent()).replace('SCENE_ID:', '').trim();
const storedSceneIds = async () => (await s.studio.snapshot()).currentShow.scenes.map((scene) => String(scene.id));
const viewer = () => page.getByTestId('scene-viewer');
const waitForSegments = (count) =>
  page.waitForFunction((n) => document.querySelectorAll('[data-testid=segment]').length === n, count, { timeout: 180000 });

test('the token leaves the address bar while the page keeps calling the API', async () => {
  assert.ok(!page.url().includes('token='), page.url());
  assert.equal(await page.getByTestId('show-title').textContent(), (await s.studio.snapshot()).currentShow.showTitle);
});

test('a screenshot of the viewer after an offline pilot shows a drawn still, and the four stills differ', async () => {
  const show = (await s.studio.snapshot()).currentShow;
  const urls = show.scenes.map((scene) => scene.imageUrl);
  assert.equal(urls.length, 4);
  assert.ok(urls.every((url) => url?.startsWith('/media/')), JSON.stringify(urls));
  assert.equal(new Set(urls).size, 4, 'each scene has a still of its own');
  const still = currentSlide().locator('img');
  await until(() => still.evaluate((img) => img.complete && img.naturalWidth === 1024 && img.naturalHeight === 768),
    { what: 'the first still to load' });
  const shot = await currentSlide().screenshot({ path: path.join(buildDir(), 'viewer-after-pilot.png') });
  // Counted in the page: how many colours (4 bits a channel) the shot holds, and the largest share.
  const census = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const cx = canvas.getContext('2d');
    cx.drawImage(img, 0, 0);
    const { data } = cx.getImageData(0, 0, canvas.width, canvas.height);
    const counts = new Map();
    for (let i = 0; i < data.length; i += 4) {
      const key = ((data[i] >> 4) << 8) | ((data[i + 1] >> 4) << 4) | (data[i + 2] >> 4);
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return { colours: counts.size, largest: Math.max(...counts.values()) / (data.length / 4) };
  }, shot.toString('base64'));
  assert.ok(census.colours > 150, `only ${census.colours} colours: the still did not paint`);
  assert.ok(census.largest < 0.5, `one colour covers ${Math.round(census.largest * 100)}% of the viewer`);
});

test('a direction with an @mention picked from the list is appended as a new scene', async () => {
  const show = (await s.studio.snapshot()).currentShow;
  assert.ok(show.entities.length > 0, 'the analysis wrote entities');
  const count = show.scenes.length;
  const input = page.getByTestId('direction-input');
  await input.click();
  await input.pressSequentially('Everyone argues with @');
  await page.getByTestId('mention-list').waitFor();
  assert.equal(await page.getByTestId('mention-entry').count(), show.entities.length, 'a bare @ lists every entity');
  await page.getByTestId('mention-entry').first().click();
  const direction = `Everyone argues with @${show.entities[0].name} `;
  assert.equal(await input.inputValue(), direction);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'direction-input');
  assert.equal(await page.getByTestId('mention-list').count(), 0);

  await page.getByTestId('submit-direction').click();
  assert.equal(await input.inputValue(), '');
  await waitForSegments(count + 1);
  const snap = await s.studio.waitFor((x) => x.viewState === 'VIEWING', { what: 'VIEWING again' });
  await page.locator('[data-view-state=VIEWING]').waitFor();
  const ids = snap.currentShow.scenes.map((scene) => String(scene.id));
  assert.equal(ids.length, count + 1);
  assert.deepEqual(ids.slice(0, count), show.scenes.map((scene) => String(scene.id)), 'appended at the end');
  // The viewer moves to where the new scene landed.
  await until(async () => (await shownSceneId()) === ids[count], { what: 'the new scene to be current' });
});

test('drag and drop reorders the scenes and keeps the same scene current', async () => {
  // The progress screen of the last addition is gone, so nothing moves under the pointer.
  await page.locator('[data-view-state=VIEWING]').waitFor();
  const before = await storedSceneIds();
  assert.ok(before.length >= 4);
  await segments().nth(1).click();
  const current = await shownSceneId();
  assert.equal(current, before[1]);

  // Another scene dragged across the current one.
  await segments().nth(0).dragTo(segments().nth(3));
  const expected = [before[1], before[2], before[3], before[0], ...before.slice(4)];
  await until(async () => JSON.stringify(await storedSceneIds()) === JSON.stringify(expected), { what: 'the stored order' });
  await until(async () => JSON.stringify(await segments().evaluateAll((els) => els.map((e) => e.dataset.sceneId))) === JSON.stringify(expected),
    { what: 'the timeline order' });
  assert.equal(await shownSceneId(), current);
  assert.equal(await viewer().getAttribute('data-current-index'), '0');

  // The current scene itself dragged: it stays current at its new place. The pointer leaves the
  // timeline first so that the second drag starts from a settled, unhovered strip.
  await page.mouse.move(5, 5);
  await segments().nth(2).hover();
  await segments().nth(0).dragTo(segments().nth(2));
  await until(async () => (await storedSceneIds())[2] === current, { what: 'the moved current scene' });
  assert.equal(await shownSceneId(), current);
  assert.equal(await viewer().getAttribute('data-current-index'), '2');
});

test('a scene is cut only after the confirmation', async () => {
  const before = await storedSceneIds();
  const victim = await shownSceneId();

  page.dismissNextConfirm = true;
  const refused = await nextDialog(s.dialogs, () => currentSlide().getByTestId('delete-button').click());
  assert.deepEqual(refused, { type: 'confirm', message: 'Are you sure you want to cut this scene from the pilot?' });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await storedSceneIds(), before, 'Cancel keeps the scene');

  const asked = await nextDialog(s.dialogs, () => currentSlide().getByTestId('delete-button').click());
  assert.equal(asked.type, 'confirm');
  await waitForSegments(before.length - 1);
  assert.deepEqual(await storedSceneIds(), before.filter((id) => id !== victim));
  assert.notEqual(await shownSceneId(), victim);
});

test('a clip shows "Filming..." and then "Re-Film" with the clip playing', async () => {
  // The first scene, so that the cut above cannot have left the index on a missing slide.
  await segments().nth(0).click();
  const sceneId = await shownSceneId();
  const slide = page.locator(`[data-testid=slide][data-scene-id="${sceneId}"]`);
  const button = slide.getByTestId('clip-button');
  assert.match(await button.textContent(), /Action!/);
  // The runtime films in a moment; it holds the make until the filming state has been seen.
  await s.sim.setFaults({ makes: 'hang' });
  await button.click();
  await slide.getByText('Filming...').waitFor({ timeout: 30000 });
  assert.equal(await button.isDisabled(), true);
  await s.sim.setFaults({});
  await slide.getByText('Re-Film').waitFor({ timeout: 240000 });
  await slide.getByText('MOTION ACTIVE').waitFor();
  const video = slide.getByTestId('slide-video');
  const stored = (await s.studio.snapshot()).currentShow.scenes.find((scene) => String(scene.id) === sceneId);
  assert.equal(stored.videoStatus, 'completed');
  assert.equal((await video.getAttribute('src')).split('?sig=')[0], stored.videoUrl);
  await until(() => video.evaluate((v) => v.readyState >= 2 && !v.paused && v.currentTime > 0), {
    what: 'the clip to play', timeoutMs: 30000,
  });
});

test('dream mode adds scenes until it is stopped', async () => {
  const start = (await storedSceneIds()).length;
  const dream = page.getByTestId('dream-button');
  await dream.click();
  await page.getByText('DREAM MODE ACTIVE').waitFor();
  await until(async () => (await storedSceneIds()).length >= start + 2, { what: 'two dreamt scenes', timeoutMs: 240000 });
  await dream.click();
  await page.getByText('Add Script Direction').waitFor();
  const settled = await s.studio.waitFor((x) => x.viewState === 'VIEWING' && !x.dreamMode, { what: 'the dream to stop' });
  const stopped = settled.currentShow.scenes.length;
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal((await storedSceneIds()).length, stopped, 'no scene is added once dream mode is off');
  await waitForSegments(stopped);
});

test('broadcast mode pauses, steps and exits by its keys', async () => {
  const count = await segments().count();
  await segments().nth(0).click();
  await page.getByTestId('broadcast-button').click();
  const broadcast = page.getByTestId('broadcast');
  await broadcast.waitFor();
  const line = page.getByTestId('broadcast-line');
  assert.equal(await line.textContent(), `S1 E1 • SCENE 1 OF ${count}`);
  // Still paused from the close button at the start.
  assert.equal(await broadcast.getAttribute('data-playing'), 'false');
  await page.getByTestId('pause-mark').waitFor();

  await page.keyboard.press('ArrowRight');
  assert.equal(await line.textContent(), `S1 E1 • SCENE 2 OF ${count}`);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await line.textContent(), `S1 E1 • SCENE ${count} OF ${count}`);
  assert.equal(await broadcast.getAttribute('data-playing'), 'false', 'stepping does not resume');

  await page.keyboard.press('Space');
  assert.equal(await broadcast.getAttribute('data-playing'), 'true');
  assert.equal(await page.getByTestId('pause-mark').count(), 0);
  await page.keyboard.press('Space');
  assert.equal(await broadcast.getAttribute('data-playing'), 'false');

  // Escape leaves and resumes, on the scene broadcast mode ended on.
  await page.keyboard.press('Escape');
  await broadcast.waitFor({ state: 'detached' });
  assert.equal(await viewer().getAttribute('data-current-index'), String(count - 1));
  assert.equal(await viewer().getAttribute('data-playing'), 'true');

  // The close button leaves without resuming.
  await page.getByTestId('broadcast-button').click();
  await broadcast.waitFor();
  await page.keyboard.press('Space');
  assert.equal(await broadcast.getAttribute('data-playing'), 'false');
  await page.getByTestId('broadcast-close').click();
  await broadcast.waitFor({ state: 'detached' });
  assert.equal(await viewer().getAttribute('data-playing'), 'false');
});
