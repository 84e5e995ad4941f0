// The Archives screen against `reelwright --serve` and the offline runtime: a show's archive exported
// and imported back, a file that is not JSON, clone and delete, the whole library exported and
// imported back byte for byte, and list archives.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openStudio, signedPath, tempDir } from '../harness.mjs';
import { nextDialog, produceShow } from './studio_steps.mjs';

let s;
let page;
let scratch;

before(async () => {
  s = await openStudio();
  page = s.page;
  scratch = tempDir('reelwright-archives-');
  await produceShow(s, { color: '#16a34a', seed: 1 });
  await produceShow(s, { color: '#a21caf', seed: 2 });
});

after(async () => {
  await s?.close();
});

const cards = () => page.getByTestId('show-card');
const heading = () => page.getByTestId('archives-heading');
const cardTitles = () => page.getByTestId('card-title').allTextContents();
const goToArchives = async () => {
  await page.getByRole('button', { name: 'Archives', exact: true }).click();
  await heading().waitFor();
};

test("a show's JSON exported from the viewer imports back and keeps the count", async () => {
  const show = (await s.studio.snapshot()).currentShow;
  await page.getByTestId('export-button').click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('Download .JSON').click()]);
  assert.equal(await page.getByTestId('export-menu').count(), 0, 'choosing closes the menu');
  const file = path.join(scratch, download.suggestedFilename());
  await download.saveAs(file);
  assert.match(download.suggestedFilename(), /_data\.json$/);
  const archive = JSON.parse(await readFile(file, 'utf8'));
  assert.equal(String(archive.id), String(show.id));
  assert.equal(archive.showTitle, show.showTitle);
  assert.equal(archive.scenes.length, show.scenes.length);

  await goToArchives();
  const count = (await s.studio.snapshot()).library.length;
  assert.equal(count, 2);
  assert.equal(await heading().textContent(), `Archives (${count})`);
  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(file));
  assert.deepEqual(result, { type: 'alert', message: 'Successfully imported 1 archives.' });
  assert.equal((await s.studio.snapshot()).library.length, count);
  assert.equal(await heading().textContent(), `Archives (${count})`);
  assert.equal(await cards().count(), count);
  // Cleared at once, so the same file can be picked again.
  assert.equal(await page.getByTestId('import-input').inputValue(), '');
});

test('a file that is not JSON is refused with an alert and changes nothing', async () => {
  await goToArchives();
  const count = await cards().count();
  const bad = path.join(scratch, 'broken.json');
  await writeFile(bad, '{ not json');
  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(bad));
  assert.deepEqual(result, { type: 'alert', message: 'Invalid JSON file. Please upload a valid Reelwright Archive export.' });
  assert.equal(await cards().count(), count);
  assert.equal((await s.studio.snapshot()).library.length, count);
});

test('a clone is listed first, and delete removes a card without a question', async () => {
  await goToArchives();
  const titles = await cardTitles();
  const count = titles.length;
  const older = cards().nth(1);
  const original = await older.getByTestId('card-title').textContent();
  await older.getByRole('button', { name: 'Clone / Duplicate' }).click();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=show-card]').length === n + 1, count);
  assert.equal((await cardTitles())[0], `${original} (Copy)`);
  assert.equal((await s.studio.snapshot()).viewState, 'LIBRARY', 'cloning does not open the show');

  const asked = s.dialogs.length;
  const cloneId = await cards().first().getAttribute('data-show-id');
  await cards().first().getByTestId('card-delete').click();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=show-card]').length === n, count);
  assert.equal(s.dialogs.length, asked, 'deleting asks nothing');
  assert.equal(await page.locator(`[data-show-id="${cloneId}"]`).count(), 0);
  assert.deepEqual(await cardTitles(), titles);
  assert.ok(!(await s.studio.snapshot()).library.some((show) => String(show.id) === cloneId));
});

test('"Export All" imports back through the Archives screen and exports byte for byte the same', async () => {
  await goToArchives();
  const count = (await s.studio.snapshot()).library.length;
  assert.ok(count >= 2);
  const exportAll = async (name) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByText('Export All').click()]);
    const file = path.join(scratch, name);
    await download.saveAs(file);
    return file;
  };
  const first = await exportAll('first.json');
  const archive = JSON.parse(await readFile(first, 'utf8'));
  assert.ok(Array.isArray(archive), 'a library archive is a list');
  assert.equal(archive.length, count);

  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(first));
  assert.deepEqual(result, { type: 'alert', message: `Successfully imported ${count} archives.` });
  assert.equal((await s.studio.snapshot()).library.length, count, 'the same shows again change nothing');
  const second = await exportAll('second.json');
  assert.ok((await readFile(second)).equals(await readFile(first)), 'the re-export differs');
  // Every thumbnail still loads from the studio.
  const statuses = await page.evaluate(async () => {
    const sources = [...document.querySelectorAll('[data-testid=show-card] img')].map((img) => img.src);
    return Promise.all(sources.map(async (src) => (await fetch(src, { credentials: 'same-origin' })).status));
  });
  assert.ok(statuses.length >= 2);
  assert.deepEqual(statuses, statuses.map(() => 200));
});

test('a list archive counts only the shows it stores, and 5 and "5" are two shows', async () => {
  await goToArchives();
  const count = (await s.studio.snapshot()).library.length;
  const file = path.join(scratch, 'list.json');
  await writeFile(file, JSON.stringify([
    { id: 5, showTitle: 'Number Five', timestamp: 1, scenes: [] },
    { id: '5', showTitle: 'Text Five', timestamp: 2, scenes: [] },
    { showTitle: 'No id', scenes: [] },
    'not a show',
  ]));
  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(file));
  // The entries that are not shows are skipped, and said so.
  assert.deepEqual(result, { type: 'alert', message: '2 shows imported; 2 entries skipped (not shows).' });
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=show-card]').length === n, count + 2);
  const library = (await s.studio.snapshot()).library;
  assert.deepEqual(library.filter((show) => String(show.id) === '5').map((show) => [show.id, show.showTitle]).sort(),
    [[5, 'Number Five'], ['5', 'Text Five']]);

  const notAnArchive = path.join(scratch, 'object.json');
  await writeFile(notAnArchive, JSON.stringify({ id: 9, scenes: [] }));
  const refused = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(notAnArchive));
  assert.deepEqual(refused, { type: 'alert', message: 'Import failed: Invalid format: File must be a Reelwright Archive.' });
  assert.equal((await s.studio.snapshot()).library.length, count + 2);
});

// Chromium accepts br and gzip for every download; exports leave as they are (compressing them on
// the fly took minutes for tens of MB) and arrive whole: the library archive holds the same shows,
// and a broadcast page plays its show with the network off.
test('exports arrive whole and uncompressed through Chromium, and a broadcast page plays offline', async () => {
  await goToArchives();
  const library = (await s.studio.snapshot()).library;
  const [archiveDownload] = await Promise.all([page.waitForEvent('download'), page.getByText('Export All').click()]);
  const archiveFile = path.join(scratch, 'whole-library.json');
  await archiveDownload.saveAs(archiveFile);
  const archive = JSON.parse(await readFile(archiveFile, 'utf8'));
  assert.deepEqual(archive.map((show) => String(show.id)), library.map((show) => String(show.id)));
  assert.deepEqual(archive.map((show) => show.showTitle), library.map((show) => show.showTitle));

  const card = cards().first();
  const id = await card.getAttribute('data-show-id');
  const [pageDownload] = await Promise.all([page.waitForEvent('download'), card.getByTitle('Export Broadcast HTML').click()]);
  const pageFile = path.join(scratch, pageDownload.suggestedFilename());
  await pageDownload.saveAs(pageFile);
  assert.match(pageDownload.suggestedFilename(), /_Broadcast\.html$/);
  const shown = archive.find((show) => String(show.id) === id);
  const html = await readFile(pageFile, 'utf8');
  assert.match(html, /<\/html>\s*$/, 'the page ends where a whole page ends');
  // A download raises no response event in the page; the same addresses fetched by the page go
  // through the same network stack with the same Accept-Encoding.
  const encodings = await page.evaluate(async (paths) => Promise.all(paths.map(async (where) => {
    const res = await fetch(where);
    await res.arrayBuffer();
    return [where, res.status, res.headers.get('content-encoding')];
  })), ['/download/library', `/download/broadcast/${encodeURIComponent(JSON.stringify(shown.id))}`]
    .map((where) => signedPath(s.studio.token, where)));
  for (const [where, status, encoding] of encodings) {
    assert.equal(status, 200, where);
    assert.equal(encoding, null, `${where} was compressed on the fly`);
  }

  const offline = await s.browser.newContext({ offline: true });
  try {
    const player = await offline.newPage();
    await player.goto(`file://${pageFile}`);
    await player.waitForFunction(
      (title) => document.getElementById('title')?.textContent === title, shown.scenes[0].title, { timeout: 30000 });
    assert.equal(await player.title(), `${shown.showTitle} - Broadcast Archive`);
  } finally {
    await offline.close();
  }
});

test('an import never replaces another show: a taken id, 5.0 beside 5, and one id twice are kept as copies', async () => {
  await goToArchives();
  const before = (await s.studio.snapshot()).library;
  const file = path.join(scratch, 'taken.json');
  // Written as text: 5.0 must reach the studio as it was typed.
  await writeFile(file, `[
    {"id": 5, "showTitle": "Number Five", "timestamp": 1, "scenes": []},
    {"id": 5, "showTitle": "Impostor Five", "timestamp": 3, "scenes": []},
    {"id": 5.0, "showTitle": "Float Five", "timestamp": 4, "scenes": []},
    {"id": "fresh-twice", "showTitle": "Fresh", "timestamp": 5, "scenes": []},
    {"id": "fresh-twice", "showTitle": "Fresh Again", "timestamp": 6, "scenes": []}
  ]`);
  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(file));
  assert.deepEqual(result, {
    type: 'alert',
    message: 'Imported 5 archives: 1 added, 1 already in the library, 3 kept as copies under new ids, since their ids belong to other shows.',
  });
  const after = (await s.studio.snapshot()).library;
  assert.equal(after.length, before.length + 4);
  const titled = (title) => after.filter((show) => show.showTitle === title);
  assert.deepEqual(titled('Number Five').map((show) => show.id), [5], 'the stored show 5 stays as it was');
  assert.deepEqual(titled('Fresh').map((show) => show.id), ['fresh-twice']);
  for (const title of ['Impostor Five', 'Float Five', 'Fresh Again']) {
    const [copy] = titled(title);
    assert.ok(copy, `${title} is kept`);
    assert.ok(![5, '5', 'fresh-twice'].includes(copy.id), `${title} has a new id: ${copy.id}`);
  }
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=show-card]').length === n, after.length);
});

test('an import tells what it lost on the way in: an entry that is not a show, a scene that is not one, a still that is not an image', async () => {
  await goToArchives();
  const before = (await s.studio.snapshot()).library.length;
  const file = path.join(scratch, 'lossy.json');
  const page64 = Buffer.from('<html><script>alert(1)</script></html>').toString('base64');
  await writeFile(file, JSON.stringify([
    { id: 'lossy-1', showTitle: 'Lossy One', timestamp: 7, scenes: [{ id: 1, title: 'Kept' }, 'not a scene'] },
    { id: 'lossy-2', showTitle: 'Lossy Two', timestamp: 8, scenes: [{ id: 1, title: 'Fake', imageUrl: `data:image/png;base64,${page64}` }] },
    { title: 'no id, no show title' },
  ]));
  const result = await nextDialog(s.dialogs, () => page.getByTestId('import-input').setInputFiles(file));
  assert.deepEqual(result, {
    type: 'alert',
    message: '2 shows imported; 1 entry skipped (not a show), 1 scene dropped, 1 still replaced.',
  });
  assert.equal((await s.studio.snapshot()).library.length, before + 2);
  const two = await s.studio.call('GET', `/api/shows/${encodeURIComponent('lossy-2')}`);
  assert.doesNotMatch(two.scenes[0].imageUrl, /html|script/);
});
