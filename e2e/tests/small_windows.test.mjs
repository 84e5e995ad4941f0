// Small windows, against `reelwright --serve` and the offline runtime: at 800×480 and 1024×600 every
// dialog's heading and main buttons can be brought into view, and the Retro TV keeps every key of the
// set on screen down to 640×400; the progress line does not leave a word alone on its last line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { makePng, openStudio } from '../harness.mjs';
import { expectNoSeriousViolations, expectReachable } from '../a11y.mjs';
import { produceShow, until } from './studio_steps.mjs';

const VIEWPORTS = [
  { width: 800, height: 480 },
  { width: 1024, height: 600 },
];

let s;
let page;

before(async () => {
  s = await openStudio({ viewport: VIEWPORTS[0] });
  page = s.page;
  await produceShow(s, { color: '#f43f5e', seed: 9 });
});

after(async () => {
  await s?.close();
});

const heading = (text) => page.getByRole('heading', { name: text, exact: true });
const button = (name) => page.getByRole('button', { name, exact: true });

async function openViewer() {
  if (await page.getByTestId('scene-viewer').count()) return;
  await button('Archives').click();
  await page.getByTestId('show-card').first().getByRole('button', { name: 'Playback', exact: true }).click();
  await page.getByTestId('scene-viewer').waitFor();
}

for (const viewport of VIEWPORTS) {
  const size = `${viewport.width}×${viewport.height}`;

  test(`${size}: broadcast mode and the entity lab show their headings and main buttons`, async () => {
    await page.setViewportSize(viewport);
    await openViewer();
    await page.getByTestId('broadcast-button').click();
    await expectReachable(page.getByTestId('broadcast-close'), 'the broadcast close button');
    await page.keyboard.press('Escape');
    await page.getByTestId('broadcast').waitFor({ state: 'detached' });

    await button('📂 World DB').click();
    await page.getByTestId('entity-lab').waitFor();
    await expectReachable(heading('World Model Database'), 'the lab heading');
    for (const id of ['lab-close', 'new-entity', 'lab-cancel', 'commit']) {
      await expectReachable(page.getByTestId(id), id);
    }
    await page.getByTestId('entity-item').first().click();
    await expectReachable(page.getByTestId('editor-name'), 'the name field');
    await expectReachable(heading('World Model Database'), 'the lab heading, once more');
    await page.keyboard.press('Escape');
    await page.getByTestId('entity-lab').waitFor({ state: 'detached' });
  });

  test(`${size}: the scene on screen and its buttons are seen together, and Apply Config without scrolling`, async () => {
    await page.setViewportSize(viewport);
    await openViewer();
    const screen = page.getByTestId('scene-screen');
    await screen.evaluate((el) => el.scrollIntoView({ block: 'start' }));
    for (const id of ['clip-button', 'delete-button']) {
      await page.locator(`[data-testid=slide][data-current=true] [data-testid=${id}]`).waitFor();
      const box = await page.locator(`[data-testid=slide][data-current=true] [data-testid=${id}]`).boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, `${id} in view with the scene: ${JSON.stringify(box)}`);
    }
    await button('CMD').click();
    await page.getByTestId('command-center').waitFor();
    for (const name of ['Routing', 'Quorvel', 'Keys', 'Custom']) {
      await page.getByRole('tab', { name, exact: true }).click();
      const box = await page.getByTestId('cc-apply').boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, `Apply Config in view on ${name}: ${JSON.stringify(box)}`);
    }
    await page.getByTestId('cc-close').click();
    await page.getByTestId('command-center').waitFor({ state: 'detached' });
  });

  test(`${size}: the Command Center and Quick Connect can be scrolled to their tops and buttons`, async () => {
    await page.setViewportSize(viewport);
    await button('CMD').click();
    await page.getByTestId('command-center').waitFor();
    for (const name of ['Routing', 'Quorvel', 'Keys', 'Custom']) {
      await page.getByRole('tab', { name, exact: true }).click();
      await expectReachable(heading('Command Center'), `the Command Center heading on ${name}`);
      await expectReachable(page.getByTestId('cc-close'), 'Close [X]');
      await expectReachable(page.getByTestId('cc-apply'), 'Apply Config');
    }

    // Test's and Add Provider's answers show where the user is looking.
    const form = page.getByTestId('cc-custom-form');
    const notice = page.getByTestId('cc-notice');
    for (const action of ['Test', 'Add Provider']) {
      // Scrolled to the top first, so that the answer lands below the scroll box's edge.
      await page.getByTestId('cc-tab-custom').evaluate((el) => { el.scrollTop = 0; });
      const before = await notice.textContent().catch(() => null);
      await form.getByRole('button', { name: action, exact: true }).click();
      await until(async () => (await notice.textContent().catch(() => null)) !== before, { what: `the notice of ${action}` });
      await until(async () => {
        const box = await notice.boundingBox();
        const area = await page.getByTestId('cc-tab-custom').boundingBox();
        return box && area && box.y >= area.y - 0.5 && box.y + box.height <= Math.min(area.y + area.height, viewport.height) + 0.5;
      }, { what: `the notice of ${action} in view`, timeoutMs: 10000 });
    }

    await page.getByRole('tab', { name: 'Quorvel', exact: true }).click();
    await button('Scan QR').click();
    await page.getByTestId('quick-connect').waitFor();
    await expectReachable(heading('Quick Connect'), 'the Quick Connect heading');
    for (const name of ['Close [X]', 'Start camera', 'Scan an image', 'Apply']) {
      await expectReachable(page.getByTestId('quick-connect').getByRole('button', { name, exact: true }), name);
    }
    await page.keyboard.press('Escape');
    await page.getByTestId('quick-connect').waitFor({ state: 'detached' });
    await page.getByTestId('cc-close').click();
    await page.getByTestId('command-center').waitFor({ state: 'detached' });
  });
}

test('the Retro TV keeps every key of the set on screen from 640×400 up, PWR included', async () => {
  await page.setViewportSize(VIEWPORTS[0]);
  await button('Archives').click();
  await page.getByTestId('retro-tv-banner').click();
  const tv = page.getByTestId('retro-tv');
  // The screen opens from a collapsed line once the set is on.
  await page.locator('[data-testid=retro-tv][data-display=playing]').waitFor({ timeout: 15000 });
  const keys = ['channel-up', 'channel-down', 'volume-up', 'volume-down', 'captions', 'power', 'tv-screen'];
  for (const viewport of [{ width: 640, height: 400 }, ...VIEWPORTS, { width: 800, height: 600 }, { width: 1280, height: 720 }]) {
    await page.setViewportSize(viewport);
    for (const id of keys) {
      // The set cannot scroll: each key lies wholly inside the window as it is.
      const box = await page.getByTestId(id).boundingBox();
      assert.ok(box && box.width > 0, `${id} is laid out at ${viewport.width}×${viewport.height}`);
      const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height;
      assert.ok(inside, `${id} lies inside ${viewport.width}×${viewport.height}: ${JSON.stringify(box)}`);
    }
    // The set and the panel do not overlap.
    const screen = await page.getByTestId('tv-screen').boundingBox();
    const panel = await page.getByTestId('tv-controls').boundingBox();
    const apart = screen.x + screen.width <= panel.x + 0.5 || screen.y + screen.height <= panel.y + 0.5;
    assert.ok(apart, `screen and panel apart at ${viewport.width}×${viewport.height}`);
  }
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByTestId('power').click();
  await s.studio.waitFor((snap) => snap.viewState === 'LIBRARY', { what: 'back in the Archives' });
});

test('at 1280 px the progress line leaves no word alone on its last line, and never reads scene 0', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  // A slow runtime keeps the progress screen up long enough to look at.
  const faults = await fetch(`${s.sim.origin}/__sim/faults`).then((r) => r.json());
  await fetch(`${s.sim.origin}/__sim/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...faults, latencyMs: 400 }),
  });
  try {
    await button('Studio').click();
    await page.getByTestId('photo-input').waitFor({ state: 'attached' });
    const photo = await makePng(page, { color: '#a855f7', seed: 11 });
    await page.getByTestId('photo-input').setInputFiles({ name: 'slow.png', mimeType: 'image/png', buffer: photo });
    const status = page.getByText(/^Rendering classic 90s scene \d+ of \d+\.\.\.$/);
    await status.waitFor({ timeout: 120000 });
    await expectNoSeriousViolations(page, 'the progress screen');
    const lines = await status.evaluate((el) => {
      const text = el.firstChild;
      const words = [];
      const re = /\S+/g;
      let match;
      while ((match = re.exec(text.data))) {
        const range = document.createRange();
        range.setStart(text, match.index);
        range.setEnd(text, match.index + match[0].length);
        words.push({ word: match[0], top: Math.round(range.getBoundingClientRect().top) });
      }
      const rows = new Map();
      for (const w of words) rows.set(w.top, [...(rows.get(w.top) ?? []), w.word]);
      return [...rows.values()];
    });
    assert.ok(lines.at(-1).length > 1, `a lone word on the last line: ${JSON.stringify(lines)}`);
    const seen = new Set();
    const end = Date.now() + 180000;
    while (!['VIEWING', 'ERROR'].includes((await s.studio.snapshot()).viewState) && Date.now() < end) {
      const text = await status.textContent({ timeout: 1000 }).catch(() => null);
      if (text) seen.add(text);
    }
    assert.equal((await s.studio.snapshot()).viewState, 'VIEWING');
    assert.ok(![...seen].some((text) => text.includes('scene 0')), [...seen].join(' | '));
  } finally {
    await fetch(`${s.sim.origin}/__sim/faults`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(faults),
    });
  }
});
