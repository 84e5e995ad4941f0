// "Export Episode" in the browser: rendered from the viewer with its progress bar, played back in
// Chromium, and a render from an Archives card cancelled with nothing left behind.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { produceShow, until } from './studio_steps.mjs';

let s;
let page;

before(async () => {
  s = await openStudio();
  page = s.page;
  await produceShow(s);
});

after(async () => {
  await s?.close();
});

const episodeFiles = () => readdirSync(path.join(s.studio.dataDir, 'episodes')).sort();

// Debian's Chromium may be built without H.264; then the WebM is what it plays.
async function playableFormat() {
  const h264 = await page.evaluate(() => document.createElement('video').canPlayType('video/mp4; codecs="avc1.640028, mp4a.40.2"'));
  return h264 ? 'mp4' : 'webm';
}

test('an episode rendered from the viewer plays in the browser, and its time advances', async () => {
  const format = await playableFormat();
  console.log(`Chromium plays the ${format === 'mp4' ? 'MP4 (H.264)' : 'WebM: it has no H.264'}`);
  await page.getByTestId('export-button').click();
  await page.getByTestId('export-episode').click();
  const dialog = page.getByTestId('episode-export');
  await dialog.waitFor();
  await page.getByTestId('episode-format').selectOption(format);
  await page.getByTestId('episode-seconds').fill('1');
  await page.getByTestId('episode-render').click();
  const progress = page.getByTestId('episode-progress');
  await progress.waitFor();
  await page.locator('[data-testid=episode-progress][data-state=done]').waitFor({ timeout: 240000 });
  assert.match(await page.getByTestId('episode-status').textContent(), /^Episode ready \(0:1[0-9]\)\.$/);
  assert.equal(await page.getByRole('progressbar', { name: 'Episode render' }).getAttribute('aria-valuenow'), '100');
  const link = page.getByTestId('episode-download');
  assert.equal(await link.textContent(), `Download .${format.toUpperCase()}`);
  const href = await link.getAttribute('href');
  assert.match(href, /^\/download\/episode\/\d+\?sig=[0-9a-f]{64}$/);

  // Played from the same address the download link saves, with the page's own credentials.
  const played = await page.evaluate(async (src) => {
    const video = document.createElement('video');
    video.muted = true;
    video.src = src;
    document.body.append(video);
    try {
      await video.play();
    } catch (error) {
      return { error: String(error), code: video.error?.code ?? null };
    }
    const start = performance.now();
    while (video.currentTime < 1 && performance.now() - start < 60000) await new Promise((r) => setTimeout(r, 100));
    const result = { currentTime: video.currentTime, width: video.videoWidth, height: video.videoHeight, duration: video.duration };
    video.remove();
    return result;
  }, href);
  assert.ok(!played.error, JSON.stringify(played));
  assert.ok(played.currentTime >= 1, `currentTime stayed at ${played.currentTime}`);
  assert.equal(played.width, 640);
  assert.equal(played.height, 480);

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('a render started from an Archives card can be cancelled and leaves no file', async () => {
  const before = episodeFiles();
  assert.equal(before.length, 2, `the finished episode and its captions: ${before}`);
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await page.getByTestId('show-card').first().waitFor();
  await page.getByTestId('show-card').first().getByRole('button', { name: 'Export Episode' }).click();
  await page.getByTestId('episode-export').waitFor();
  // The viewer's finished render is this show's newest one until a new one starts.
  await page.locator('[data-testid=episode-progress][data-state=done]').waitFor();
  await page.getByTestId('episode-seconds').fill('30');
  await page.getByTestId('episode-render').click();
  await page.locator('[data-testid=episode-progress][data-state=rendering]').waitFor();
  await until(async () => /^Rendering scene \d of 4: .+/.test(await page.getByTestId('episode-status').textContent()),
    { timeoutMs: 120000, what: 'a scene being rendered' });
  await page.getByTestId('episode-cancel').click();
  await page.locator('[data-testid=episode-progress][data-state=cancelled]').waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId('episode-status').textContent(), 'Render cancelled.');
  assert.deepEqual(episodeFiles(), before);
});
