// "Export All" of a library of about 60 MB through headless Chromium (its own download, with the
// Accept-Encoding it always sends) against `reelwright --serve`, set against reading the same
// media bytes from the library's SQLite file. Run by bench/run; REELWRIGHT_BUILD names the build
// that holds reelwright; EXPORT_MB overrides the size.
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import path from 'node:path';

import { launchBrowser, startStudio, tempDir } from '../e2e/harness.mjs';

const TARGET_MB = Number(process.env.EXPORT_MB ?? 60);
const STILLS_PER_SHOW = 4;
const RUNS = 3;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const studio = await startStudio();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(studio.launchUrl);
  await page.getByRole('button', { name: 'Archives', exact: true }).waitFor();

  // Distinct 1024 x 768 JPEG stills drawn by the browser; base64 in the archive makes them 4/3.
  let mediaBytes = 0;
  let shows = 0;
  while (mediaBytes * 4 / 3 < TARGET_MB * 1e6) {
    const stills = await page.evaluate(({ seed, count }) => {
      const out = [];
      for (let s = 0; s < count; s += 1) {
        const canvas = document.createElement('canvas');
        canvas.width = 1024;
        canvas.height = 768;
        const g = canvas.getContext('2d');
        let x = (seed * count + s) * 7919 + 1;
        for (let k = 0; k < 3000; k += 1) {
          x = (x * 1103515245 + 12345) % 2147483648;
          g.fillStyle = `hsl(${x % 360} 70% ${20 + (x % 60)}%)`;
          g.fillRect(x % 1024, (x >> 10) % 768, 4 + (x % 60), 4 + ((x >> 4) % 50));
        }
        out.push(canvas.toDataURL('image/jpeg', 0.95));
      }
      return out;
    }, { seed: shows, count: STILLS_PER_SHOW });
    for (const still of stills) mediaBytes += (still.length - still.indexOf(',') - 1) * 0.75;
    await studio.call('POST', '/api/import', {
      id: `export-${shows}`, showTitle: `Export Show ${shows}`, timestamp: 1_700_000_000_000 + shows,
      scenes: stills.map((imageUrl, i) => ({ id: i + 1, title: `Scene ${i + 1}`, description: 'A still.', visualPrompt: 'still', imageUrl })),
    });
    shows += 1;
  }
  await studio.waitFor((s) => s.library.length === shows, { what: 'the library' });
  await page.reload();
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await page.getByTestId('show-card').first().waitFor();

  // The raw read: every stored medium's bytes out of SQLite, with a warm page cache as for the export.
  const database = path.join(studio.dataDir, 'Reelwright_DB');
  const rawRead = () => {
    const start = process.hrtime.bigint();
    execFileSync('sqlite3', ['-readonly', database, 'SELECT bytes FROM media'], { stdio: ['ignore', 'ignore', 'inherit'] });
    return Number(process.hrtime.bigint() - start) / 1e9;
  };
  rawRead();
  const raw = median(Array.from({ length: RUNS }, rawRead));

  const scratch = tempDir('reelwright-export-bench-');
  const exports = [];
  let archiveBytes = 0;
  for (let run = 0; run < RUNS; run += 1) {
    const start = process.hrtime.bigint();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('Export All').click()]);
    const failure = await download.failure();
    if (failure) throw new Error(`the export failed in Chromium: ${failure}`);
    exports.push(Number(process.hrtime.bigint() - start) / 1e9);
    const file = path.join(scratch, `run-${run}.json`);
    await download.saveAs(file);
    archiveBytes = statSync(file).size;
  }
  const exported = median(exports);
  console.log(`Export All through Chromium: ${shows} shows, archive ${(archiveBytes / 1e6).toFixed(1)} MB, ` +
    `media ${(mediaBytes / 1e6).toFixed(1)} MB; median of ${RUNS}: ${exported.toFixed(2)} s, raw read ${raw.toFixed(2)} s`);
  console.log(`Export All of ${(archiveBytes / 1e6).toFixed(0)} MB through Chromium vs a raw read of its media from ` +
    `the library: ${(exported / raw).toFixed(1)} : 1 (target <= 3 : 1)`);
} finally {
  await browser.close().catch(() => {});
  await studio.stop();
}
