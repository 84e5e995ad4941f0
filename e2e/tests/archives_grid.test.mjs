// The Archives grid with a library of a few hundred shows: only the cards near the viewport are in
// the page, the last show is reached by scrolling, and cards show the stills' small renditions.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { produceShow, until } from './studio_steps.mjs';

const IMPORTED = 300;
// Far fewer than the library, whatever the window: a few screens of rows.
const MOST_CARDS_IN_PAGE = 60;

let s;
let page;
let produced;

before(async () => {
  s = await openStudio();
  page = s.page;
  produced = await produceShow(s, { color: '#16a34a', seed: 4 });
  for (let i = 0; i < IMPORTED; i += 1) {
    const number = String(i).padStart(3, '0');
    await s.studio.call('POST', '/api/import', {
      id: `imported-${number}`,
      showTitle: `Imported ${number}`,
      timestamp: 1_000_000 + i, // older than the produced show, so it stays first
      scenes: [{ id: 1, title: 'Cold open', description: 'Small.', visualPrompt: 'small' }],
    });
  }
  await s.studio.waitFor((snap) => snap.library.length === IMPORTED + 1, { what: 'the imported library' });
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await page.getByTestId('archives-heading').waitFor();
});

after(async () => {
  await s?.close();
});

const cardCount = () => page.getByTestId('show-card').count();
const lastTitle = `Imported 000`;

test('only the cards near the viewport are in the page, and scrolling reaches the last show', async () => {
  assert.equal(await page.getByTestId('archives-heading').textContent(), `Archives (${IMPORTED + 1})`);
  await page.getByTestId('show-card').first().waitFor();
  const atTop = await cardCount();
  assert.ok(atTop > 0 && atTop <= MOST_CARDS_IN_PAGE, `${atTop} cards in the page at the top`);
  assert.equal(await page.getByTestId('card-title').first().textContent(), produced.showTitle);
  assert.equal(await page.getByText(lastTitle, { exact: true }).count(), 0, 'the last show is not rendered yet');

  // The page is as tall as the whole grid, so the scroll bar tells the truth.
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  assert.ok(height > 40 * 300, `page height ${height}`);

  // Step down through the library as a user scrolling would; the count stays bounded all the way.
  let most = atTop;
  for (let y = 0; y < height; y += 2000) {
    await page.evaluate((top) => window.scrollTo(0, top), y);
    await page.waitForTimeout(0);
    most = Math.max(most, await cardCount());
  }
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const last = page.getByText(lastTitle, { exact: true });
  await last.waitFor();
  assert.ok(await last.isVisible(), 'the last show is on screen at the bottom');
  most = Math.max(most, await cardCount());
  assert.ok(most <= MOST_CARDS_IN_PAGE, `at most ${most} cards in the page while scrolling`);
  assert.equal(await page.getByText(produced.showTitle, { exact: true }).count(), 0, 'the first card left the page');

  // Back at the top, the first card is there again and works.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.getByText(produced.showTitle, { exact: true }).waitFor();
});

test('a card shows the still\'s small rendition, grey until hovered', async () => {
  await page.evaluate(() => window.scrollTo(0, 0));
  const card = page.getByTestId('show-card').first();
  const image = card.getByTestId('card-image');
  await image.waitFor();
  const shown = await s.studio.call('GET', `/api/shows/${encodeURIComponent(String(produced.id))}`);
  // Renditions are made in the background; the small still stands in until then.
  const src = await until(async () => {
    const now = await image.getAttribute('src');
    return now?.split('?')[0] !== shown.scenes[0].imageUrl && now;
  }, { what: 'the rendition, not the full still' });
  assert.match(src, /^\/media\/[0-9a-f]{64}\?sig=[0-9a-f]{64}$/);
  const rendition = await page.evaluate(async (url) => {
    const res = await fetch(url, { credentials: 'same-origin' });
    return { type: res.headers.get('content-type'), size: (await res.arrayBuffer()).byteLength };
  }, src);
  assert.equal(rendition.type, 'image/webp');
  assert.ok(rendition.size < 64 * 1024, `rendition of ${rendition.size} bytes`);
  await until(() => image.evaluate((img) => img.complete && img.naturalWidth === 320), { what: 'the rendition loaded' });

  const grey = async () => /grayscale\((1|100%)\)/.test(await image.evaluate((img) => getComputedStyle(img).filter));
  assert.ok(await grey(), 'grey at rest');
  await card.hover();
  await until(async () => !(await grey()), { what: 'colour on hover' });
});
