// The entity lab against `reelwright --serve` and the offline runtime: opened from the scene viewer,
// cancelled without a trace, then an invented entity, new records and a deletion committed and stored.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { produceShow, until } from './studio_steps.mjs';

let s;
let page;
let show;

before(async () => {
  s = await openStudio();
  page = s.page;
  show = await produceShow(s, { color: '#9333ea', seed: 3 });
  assert.ok(show.entities.length >= 2, 'the analysis wrote entities');
});

after(async () => {
  await s?.close();
});

const lab = () => page.getByTestId('entity-lab');
const items = () => page.getByTestId('entity-item');
const names = () => page.getByTestId('entity-name').allTextContents();
const storedEntities = async () => (await s.studio.call('GET', `/api/shows/${encodeURIComponent(show.id)}`)).entities;
const openLab = async () => {
  await page.getByRole('button', { name: 'World DB' }).click();
  await lab().waitFor();
};
const labClosed = async () => {
  await lab().waitFor({ state: 'detached' });
  await s.studio.waitFor((snap) => !snap.entityLabOpen, { what: 'the lab flag off' });
};

test('the lab lists the show, edits stay private, and Cancel or Escape leave the show untouched', async () => {
  await openLab();
  assert.equal((await s.studio.snapshot()).entityLabOpen, true);
  assert.deepEqual(await names(), show.entities.map((e) => e.name));
  await page.getByTestId('lab-placeholder').getByText('Select an Entity to Modify').waitFor();

  await items().nth(1).click();
  const second = show.entities[1];
  assert.equal(await page.getByTestId('editor-name').inputValue(), second.name);
  assert.equal(await page.getByTestId('editing-heading').textContent(), `Editing: ${String(second.id).slice(0, 8)}`);

  // A blank name is not written back when the field is left.
  await page.getByTestId('editor-name').fill('');
  await page.getByTestId('editor-description').click();
  assert.equal((await names())[1], second.name);

  await page.getByTestId('delete-record').click();
  assert.equal(await items().count(), show.entities.length - 1);
  await page.getByTestId('lab-cancel').click();
  await labClosed();
  assert.deepEqual(await storedEntities(), show.entities);

  await openLab();
  assert.equal(await items().count(), show.entities.length, 'a fresh working list');
  await page.keyboard.press('Escape');
  await labClosed();
});

test('an entity invented by the runtime, two new records and a deletion are committed and stored', async () => {
  await openLab();
  const first = show.entities[0];
  await items().first().click();
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/entity/generate'), { timeout: 120000 }),
    page.getByTestId('randomize').click(),
  ]);
  assert.equal(reply.status(), 200, await reply.text());
  await until(async () => (await page.getByTestId('randomize').textContent()).includes('Randomize'),
    { what: 'the invention' });
  assert.equal(s.dialogs.length, 0, `no alert: ${JSON.stringify(s.dialogs)}`);
  const invented = {
    name: await page.getByTestId('editor-name').inputValue(),
    description: await page.getByTestId('editor-description').inputValue(),
  };
  assert.ok(invented.name.trim().length > 0);
  assert.notEqual(invented.name, first.name);
  assert.equal((await names())[0], invented.name, 'the list took the invention');

  await page.getByTestId('new-entity').click();
  await page.getByTestId('new-entity').click();
  assert.equal(await items().count(), show.entities.length + 2);
  assert.equal(await items().last().getAttribute('data-selected'), 'true');
  assert.equal(await page.getByTestId('editor-name').inputValue(), 'NEW_ENTITY');
  await page.getByTestId('type-button').filter({ hasText: 'LOCATION' }).click();
  const badge = items().last().getByTestId('entity-badge');
  assert.equal(await badge.textContent(), 'LOCATION');
  assert.equal(await badge.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(217, 119, 6)');

  const doomed = show.entities[show.entities.length - 1];
  await items().nth(show.entities.length - 1).click();
  assert.equal(await page.getByTestId('editor-name').inputValue(), doomed.name);
  await page.getByTestId('delete-record').click();
  await page.getByTestId('lab-placeholder').waitFor();

  await page.getByTestId('commit').click();
  await labClosed();
  const stored = await storedEntities();
  const kept = show.entities.slice(1, -1);
  assert.equal(stored.length, show.entities.length + 1);
  assert.equal(String(stored[0].id), String(first.id), 'the invention keeps the id');
  assert.equal(stored[0].name, invented.name);
  assert.equal(stored[0].description, invented.description);
  assert.deepEqual(stored.slice(1, 1 + kept.length), kept);
  const added = stored.slice(1 + kept.length);
  assert.deepEqual(added.map((e) => [e.name, e.type, e.description]), [
    ['NEW_ENTITY', 'OBJECT', 'Description pending...'],
    ['NEW_ENTITY', 'LOCATION', 'Description pending...'],
  ]);
  for (const entity of added) assert.match(String(entity.id), /^[0-9a-z]{9}$/);
  assert.ok(!stored.some((e) => String(e.id) === String(doomed.id) && e.name === doomed.name));
  assert.deepEqual((await s.studio.snapshot()).currentShow.entities, stored);
});
