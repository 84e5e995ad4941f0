// Scrolls the Archives grid through a library of 1,000 shows in headless Chromium against
// `reelwright --serve`, and prints the share of frames over budget and the bytes downloaded.
// Run by bench/run; REELWRIGHT_BUILD names the build that holds reelwright; SHOWS overrides the count.
import { launchBrowser, startStudio } from '../e2e/harness.mjs';

const SHOWS = Number(process.env.SHOWS ?? 1000);
const FRAME_BUDGET_MS = 16.7;
// Frame timestamps come in 0.1 ms steps, so a frame on time reads 16.6 to 16.8 ms: a frame is
// dropped when its interval spans a second vsync, and an interval of n vsyncs drops n - 1.
const VSYNC_MS = 1000 / 60;
const STEP_PX = 120; // scrolled per frame
const PASSES = 3;

const studio = await startStudio();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
  await page.goto(studio.launchUrl);
  await page.getByRole('button', { name: 'Archives', exact: true }).waitFor();

  // Distinct 1024 x 768 stills drawn by the browser, stored as the studio stores any still.
  let stillBytes = 0;
  for (let i = 0; i < SHOWS; i += 1) {
    const still = await page.evaluate((seed) => {
      const canvas = document.createElement('canvas');
      canvas.width = 1024;
      canvas.height = 768;
      const g = canvas.getContext('2d');
      g.fillStyle = `hsl(${(seed * 37) % 360} 60% 45%)`;
      g.fillRect(0, 0, 1024, 768);
      let x = seed * 7919;
      for (let k = 0; k < 400; k += 1) {
        x = (x * 1103515245 + 12345) % 2147483648;
        g.fillStyle = `hsl(${x % 360} 70% ${30 + (x % 40)}%)`;
        g.fillRect(x % 1024, (x >> 10) % 768, 20 + (x % 200), 20 + ((x >> 4) % 150));
      }
      return canvas.toDataURL('image/jpeg', 0.92);
    }, i);
    stillBytes += (still.length - still.indexOf(',') - 1) * 0.75;
    const id = `scroll-${String(i).padStart(4, '0')}`;
    await studio.call('POST', '/api/import', {
      id, showTitle: `Scroll Show ${i}`, timestamp: 1_700_000_000_000 + i,
      scenes: [{ id: 1, title: 'Cold open', description: 'A still.', visualPrompt: 'still', imageUrl: still }],
    });
  }
  await studio.waitFor((s) => s.library.length === SHOWS, { what: 'the library' });
  // Renditions are made in the background after each import: the grid is measured once every
  // show lists its rendition rather than its full still.
  const fullStill = new Map();
  for (const show of (await studio.snapshot()).library) {
    fullStill.set(show.id, (await studio.call('GET', `/api/shows/${encodeURIComponent(JSON.stringify(show.id))}`)).scenes[0].imageUrl);
  }
  await studio.waitFor((s) => s.library.every((show) => show.thumbnailUrl && show.thumbnailUrl !== fullStill.get(show.id)),
    { timeoutMs: 1800000, what: 'every rendition' });

  // One scroll from the top to the last show; the first pass fetches the renditions, the later
  // ones scroll the same grid again from the browser's cache.
  const scrollOnce = async () => {
    await page.reload();
    await page.getByRole('button', { name: 'Archives', exact: true }).click();
    await page.getByTestId('show-card').first().waitFor();
    return page.evaluate(async ({ step }) => {
      performance.setResourceTimingBufferSize(100000);
      performance.clearResourceTimings();
      const intervals = [];
      let most = 0;
      await new Promise((resolve) => {
        let last = performance.now();
        const frame = (now) => {
          intervals.push(now - last);
          last = now;
          most = Math.max(most, document.querySelectorAll('[data-testid=show-card]').length);
          const bottom = document.documentElement.scrollHeight - window.innerHeight;
          if (window.scrollY >= bottom) return resolve();
          window.scrollBy(0, step);
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      });
      // Let the last images finish before counting what was fetched.
      await new Promise((r) => setTimeout(r, 2000));
      const bytes = performance.getEntriesByType('resource').reduce((sum, e) => sum + (e.transferSize || e.encodedBodySize || 0), 0);
      const lastShown = document.body.textContent.includes('Scroll Show 0');
      return { intervals: intervals.slice(1), bytes, most, lastShown };
    }, { step: STEP_PX });
  };
  const dropShare = (intervals) => {
    const dropped = intervals.reduce((sum, ms) => sum + Math.max(0, Math.round(ms / VSYNC_MS) - 1), 0);
    return { dropped, share: (100 * dropped) / (intervals.length + dropped) };
  };

  const passes = [];
  for (let pass = 0; pass < PASSES; pass += 1) passes.push(await scrollOnce());
  const first = passes[0];
  const shares = passes.map((p) => dropShare(p.intervals).share);
  const over = first.intervals.filter((ms) => ms > FRAME_BUDGET_MS).length;
  const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
  // The first pass is what a user meets: every rendition comes from the studio, none from the cache.
  console.log(`  5. Archives grid, scrolling ${SHOWS} shows in Chromium, first (cold) pass: ${shares[0].toFixed(1)} % of frames dropped   [target < 5 %]`);
  console.log(`     later passes, renditions from the browser's cache: ${shares.slice(1).map((x) => `${x.toFixed(1)} %`).join(', ')}; first pass intervals read over ${FRAME_BUDGET_MS} ms, timer steps included: ${((100 * over) / first.intervals.length).toFixed(1)} % of ${first.intervals.length}`);
  console.log(`     downloaded while scrolling: ${mb(first.bytes)} (the full stills: ${mb(stillBytes)}); at most ${Math.max(...passes.map((p) => p.most))} cards in the page; last show reached: ${passes.every((p) => p.lastShown)}   [target < 20 MB]`);
} finally {
  await browser.close().catch(() => {});
  await studio.stop();
}
