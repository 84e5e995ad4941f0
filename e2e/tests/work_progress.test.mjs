// Long work on the Archives screen: an import shows a progress bar with what is done and left,
// carried on the event stream, and a cancelled import stores nothing from the archive (a show it
// had replaced comes back as it was).
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openStudio, tempDir } from '../harness.mjs';
import { nextDialog, until } from './studio_steps.mjs';

let s;
let page;
let scratch;

before(async () => {
  s = await openStudio();
  page = s.page;
  scratch = tempDir('reelwright-progress-');
});

after(async () => {
  await s?.close();
});

// A library archive of `count` shows, each with a long description, so that it takes a while.
async function archiveFile(name, count, { firstId, firstTitle } = {}) {
  const filler = 'The couch creaks again as the studio audience laughs. '.repeat(100);
  const shows = [];
  for (let i = 0; i < count; i++) {
    shows.push({
      id: i === 0 && firstId ? firstId : `progress-${name}-${i}`,
      showTitle: i === 0 && firstTitle ? firstTitle : `Show ${i}`,
      timestamp: 1700000000000 + i,
      setting: filler,
      scenes: [{ id: 1, title: 'Pilot', description: filler }],
    });
  }
  const file = path.join(scratch, `${name}.json`);
  await writeFile(file, JSON.stringify(shows));
  return file;
}

const goToArchives = async () => {
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await page.getByTestId('archives-heading').waitFor();
};
const bar = () => page.getByTestId('work-progress');

test('an import shows its progress in bytes, done and left, and the bar goes when it ends', async () => {
  await goToArchives();
  const before = (await s.studio.snapshot()).library.length;
  const file = await archiveFile('whole', 150);
  const seen = [];
  const done = nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(file));
  // Sampled while it runs: the text tells done and left, and the bar only grows.
  const sampling = (async () => {
    while (seen.length < 2000) {
      const text = await page.getByTestId('work-progress-text').textContent({ timeout: 100 }).catch(() => null);
      const now = await page.getByRole('progressbar').getAttribute('aria-valuenow', { timeout: 100 }).catch(() => null);
      if (text !== null && now !== null) seen.push({ text, now: Number(now) });
      if (s.dialogs.length > 0 && seen.length > 0) break;
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  const result = await done;
  await sampling;
  assert.deepEqual(result, { type: 'alert', message: 'Successfully imported 150 archives.' });
  assert.ok(seen.length > 0, 'the bar was shown');
  for (const sample of seen) assert.match(sample.text, /^Importing [\d.]+ [KMG]B of [\d.]+ MB \([\d.]+ [KMG]B left\)$/);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].now >= seen[i - 1].now, 'the bar never shrinks');
  await bar().waitFor({ state: 'detached' });
  assert.equal((await s.studio.snapshot()).library.length, before + 150);
});

test('a cancelled import stores nothing from the archive and brings back the show it replaced', async () => {
  await goToArchives();
  const original = await archiveFile('original', 1, { firstId: 'kept-show', firstTitle: 'The Original' });
  assert.deepEqual(await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(original)),
    { type: 'alert', message: 'Successfully imported 1 archives.' });
  const before = (await s.studio.snapshot()).library;

  const file = await archiveFile('cancelled', 4000, { firstId: 'kept-show', firstTitle: 'The Replacement' });
  const result = await nextDialog(s.dialogs, async () => {
    await page.getByTestId('import-input').setInputFiles(file);
    // Cancelled once the first shows are stored, the replacement among them.
    await s.studio.waitFor((snap) => snap.work && snap.work.done > 0, { what: 'the import under way' });
    await page.getByTestId('work-cancel').click();
  });
  assert.deepEqual(result, { type: 'alert', message: 'Import cancelled. Nothing from the archive was stored.' });
  await bar().waitFor({ state: 'detached' });
  const after = await until(async () => {
    const snap = await s.studio.snapshot();
    return snap.work ? null : snap.library;
  }, { what: 'the import to end' });
  assert.deepEqual(after.map((show) => [show.id, show.showTitle]), before.map((show) => [show.id, show.showTitle]));
  assert.equal(after.find((show) => show.id === 'kept-show').showTitle, 'The Original');
  assert.equal(await page.getByTestId('archives-heading').textContent(), `Archives (${before.length})`);
});
