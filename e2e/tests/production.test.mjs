// From photo to pilot in the browser, against `reelwright --serve` and the offline runtime.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { makePng, openStudio, signedPath } from '../harness.mjs';

const TEN_MB = 10 * 1024 * 1024;

test('the start screen strip names the runtime modes that will serve each role', async () => {
  const s = await openStudio();
  try {
    const strip = s.page.getByTestId('route-strip');
    await strip.getByText('quorvel/').first().waitFor();
    const routes = await s.studio.call('POST', '/api/routes', { settings: (await s.studio.snapshot()).settings });
    for (const role of ['ANALYZE', 'WRITE', 'IMAGE']) {
      const route = routes.routes[role];
      assert.equal(route.providerType, 'quorvel', `${role} goes to the runtime`);
      assert.ok(route.quorvelMode, `${role} has a mode id`);
    }
    const text = await strip.innerText();
    assert.match(text, /read photo/i);
    assert.match(text, /write scenes/i);
    assert.match(text, /render frames/i);
    for (const role of ['ANALYZE', 'WRITE', 'IMAGE']) assert.ok(text.includes(routes.routes[role].quorvelMode), text);
  } finally {
    await s.close();
  }
});

test('a picked photo is analysed, filmed with a bar, and opens as a stored show of four stills', async () => {
  // A slow runtime keeps each phase on screen long enough to be seen.
  const s = await openStudio({ simArgs: ['--latency', '250'] });
  try {
    const { page, studio } = s;
    await page.getByTestId('route-strip').waitFor();
    const photo = await makePng(page, { color: '#0ea5e9' });
    await page.getByTestId('photo-input').setInputFiles({ name: 'family.png', mimeType: 'image/png', buffer: photo });

    await page.getByText('Consulting the Writers...').waitFor({ timeout: 60000 });
    await page.getByText('Finding the comedic core of your essence...').waitFor();
    await page.getByText('Filming the Pilot...').waitFor({ timeout: 120000 });
    await page.getByText(/Rendering classic 90s scene [1-4] of 4\.\.\./).waitFor();
    const width = await page.getByTestId('progress-fill').evaluate((el) => el.style.width);
    assert.match(width, /^(25|50|75|100)%$/);

    const viewing = await studio.waitFor((snap) => snap.viewState === 'VIEWING', { what: 'VIEWING' });
    assert.equal(viewing.library.length, 1);
    const show = await studio.call('GET', `/api/shows/${encodeURIComponent(viewing.currentShow.id)}`);
    assert.equal(show.scenes.length, 4);
    for (const scene of show.scenes) {
      assert.match(scene.imageUrl, /^\/media\/[0-9A-Za-z_-]+$/);
      const res = await page.request.get(studio.origin + signedPath(studio.token, scene.imageUrl));
      assert.equal(res.status(), 200);
      assert.match(res.headers()['content-type'], /^image\//);
    }
    assert.equal(viewing.library[0].sceneCount, 4);
    assert.ok(!JSON.stringify(viewing).includes('base64,'), 'a snapshot carries URLs, not media bytes');
  } finally {
    await s.close();
  }
});

test('on a slow runtime the progress screen says what it waits for and how long', async () => {
  const s = await openStudio();
  try {
    const { page, sim } = s;
    await page.getByTestId('route-strip').waitFor();
    await sim.setFaults({ latencyMs: 7000, latencyRoutes: ['chat'] });
    const photo = await makePng(page, { color: '#a3e635' });
    await page.getByTestId('photo-input').setInputFiles({ name: 'slow.png', mimeType: 'image/png', buffer: photo });
    const line = page.getByTestId('progress-waiting');
    await line.waitFor({ timeout: 60000 });
    assert.match(await line.textContent(), /^Waiting for the series bible: [5-9] s so far$/);
    await sim.setFaults({});
    await s.studio.waitFor((snap) => snap.viewState === 'VIEWING', { what: 'VIEWING' });
  } finally {
    await s.close();
  }
});

test('three files with one oversized give one alert, then a batch of two ends in the archives', async () => {
  const s = await openStudio();
  try {
    const { page, studio, dialogs } = s;
    await page.getByTestId('route-strip').waitFor();
    const a = await makePng(page, { color: '#22c55e', seed: 1 });
    const b = await makePng(page, { color: '#f97316', seed: 2 });
    const huge = Buffer.alloc(TEN_MB + 1, 7);
    await page.getByTestId('photo-input').setInputFiles([
      { name: 'a.png', mimeType: 'image/png', buffer: a },
      { name: 'huge.png', mimeType: 'image/png', buffer: huge },
      { name: 'b.png', mimeType: 'image/png', buffer: b },
    ]);
    const done = await studio.waitFor((snap) => snap.viewState === 'LIBRARY' && snap.library.length === 2,
      { timeoutMs: 240000, what: 'the end of the batch' });
    assert.equal(done.library.length, 2);
    // Alerts: the skipped file first, then the end of the batch.
    const deadline = Date.now() + 30000;
    while (dialogs.filter((d) => d.type === 'alert').length < 2 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const alerts = dialogs.filter((d) => d.type === 'alert').map((d) => d.message);
    assert.deepEqual(alerts, [
      '1 file(s) skipped: only images up to 10MB are accepted.',
      'Batch processing complete! All sitcoms have been archived.',
    ]);
  } finally {
    await s.close();
  }
});

test('a failing analysis shows "Static Signal" with its message', async () => {
  const s = await openStudio({ simArgs: ['--fail', '500:internal_error:chat'] });
  try {
    const { page, studio } = s;
    await page.getByTestId('route-strip').waitFor();
    const photo = await makePng(page);
    await page.getByTestId('photo-input').setInputFiles({ name: 'p.png', mimeType: 'image/png', buffer: photo });
    const failed = await studio.waitFor((snap) => snap.viewState === 'ERROR', { what: 'ERROR' });
    assert.ok(failed.errorMessage && failed.errorMessage.length > 0);
    const view = page.getByTestId('error-view');
    await view.waitFor();
    await view.getByText('Static Signal').waitFor();
    assert.ok((await view.innerText()).includes(failed.errorMessage));
    assert.equal(failed.library.length, 0, 'nothing was stored');
  } finally {
    await s.close();
  }
});
