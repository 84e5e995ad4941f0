// The Retro TV against `reelwright --serve` and the offline runtime: entered from the Archives banner,
// each channel's show loaded in full, a zap, the display keys, and PWR back to the Archives.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { produceShow, until } from './studio_steps.mjs';

let s;
let page;
const shows = new Map();

before(async () => {
  s = await openStudio();
  page = s.page;
  for (const [color, seed] of [['#f97316', 4], ['#14b8a6', 5]]) {
    const show = await produceShow(s, { color, seed });
    shows.set(String(show.id), show);
  }
});

after(async () => {
  await s?.close();
});

const tv = () => page.getByTestId('retro-tv');
const osd = () => page.getByTestId('tv-osd');
const showOnScreen = async () => {
  const [channel, scene] = await Promise.all([tv().getAttribute('data-channel'), tv().getAttribute('data-scene')]);
  const title = await page.getByTestId('tv-title').textContent();
  const show = [...shows.values()].find((candidate) => candidate.showTitle === title);
  assert.ok(show, `the title "${title}" names a show of the library`);
  return { show, channel: Number(channel), scene: Number(scene) };
};
const playing = () => page.locator('[data-testid=retro-tv][data-display=playing] [data-testid=tv-image], ' +
  '[data-testid=retro-tv][data-display=playing] [data-testid=tv-video]').first().waitFor({ timeout: 15000 });

test('the set plays the library as channels, zaps, and PWR leaves for the Archives', async () => {
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await page.getByTestId('retro-tv-banner').click();
  await tv().waitFor();
  await s.studio.waitFor((snap) => snap.viewState === 'RETRO_TV', { what: 'RETRO_TV' });
  assert.equal(await page.getByRole('button', { name: 'Archives', exact: true }).count(), 0, 'no header');
  assert.equal(await page.getByText('Transmission Ends | Reelwright Experimental Unit').count(), 0, 'no footer');

  await playing();
  const first = await showOnScreen();
  assert.equal(first.channel, 0);
  const stored = await s.studio.call('GET', `/api/shows/${encodeURIComponent(first.show.id)}`);
  const scene = stored.scenes[first.scene];
  if (!scene.videoUrl) {
    assert.equal((await page.getByTestId('tv-image').getAttribute('src')).split('?sig=')[0], scene.imageUrl);
    assert.equal(await page.getByTestId('tv-image').getAttribute('alt'), 'TV Content');
  }
  const captions = page.getByTestId('tv-captions');
  assert.equal((await captions.locator('span').first().textContent()), scene.title);
  assert.equal((await captions.locator('span').nth(1).textContent()), scene.description);

  await page.getByTestId('channel-up').click();
  await until(async () => (await osd().count()) > 0 && (await osd().textContent()) === 'CH 02', { what: 'CH 02' });
  await playing();
  const second = await showOnScreen();
  assert.equal(second.channel, 1);
  assert.equal(second.scene, 0);
  assert.notEqual(String(second.show.id), String(first.show.id), 'the other show');

  await page.getByTestId('captions').click();
  assert.equal(await osd().textContent(), 'CC OFF');
  assert.equal(await page.getByTestId('tv-captions').count(), 0);
  await page.getByTestId('volume-up').click();
  assert.equal(await osd().textContent(), 'VOL 16');

  await page.getByTestId('power').click();
  assert.equal(await tv().getAttribute('data-display'), 'closing');
  await tv().waitFor({ state: 'detached', timeout: 10000 });
  assert.equal((await s.studio.snapshot()).viewState, 'LIBRARY');
  await page.getByTestId('archives-heading').waitFor();
  assert.equal(s.dialogs.length, 0, JSON.stringify(s.dialogs));
});
