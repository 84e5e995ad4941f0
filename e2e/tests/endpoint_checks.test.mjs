// Test and List Models of the custom endpoints editor: both show they are waiting and give up on an
// endpoint that takes the connection and never answers, and the same bad input gets the same words
// from both buttons.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { openStudio } from '../harness.mjs';
import { until } from './studio_steps.mjs';

let s;
let page;
let silent;
const held = [];
const heads = [];
let givenUp = 0; // connections the asking side closed

before(async () => {
  // Takes every connection and reads the request; answers nothing until the test ends.
  silent = net.createServer((socket) => {
    held.push(socket);
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      if (head.includes('\r\n\r\n')) heads.push(head.split('\r\n')[0]);
    });
    socket.on('end', () => { givenUp += 1; });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  s = await openStudio();
  page = s.page;
});

after(async () => {
  for (const socket of held) socket.destroy();
  silent?.close();
  await s?.close();
});

const notice = () => page.getByTestId('cc-notice');
const form = () => page.getByTestId('cc-custom-form');
const field = (name) => form().locator(`[data-field=${name}]`);
const testButton = () => page.getByTestId('cc-custom-test');
const listButton = () => page.getByTestId('cc-custom-list-models');

async function openCustomTab() {
  await page.getByRole('button', { name: 'CMD', exact: true }).click();
  await page.getByTestId('command-center').waitFor();
  await page.getByRole('tab', { name: 'Custom', exact: true }).click();
}

async function closeCommandCenter() {
  await page.getByTestId('cc-close').click();
  await page.getByTestId('command-center').waitFor({ state: 'detached' });
}

test('an endpoint that takes the connection and never answers: both buttons show they wait, then give up', async () => {
  await openCustomTab();
  const url = `http://127.0.0.1:${silent.address().port}/v1`;
  await field('baseUrl').fill(url);
  const buttons = [
    { button: testButton, idle: 'Test', waiting: 'Testing…', notice: `Testing ${url}...` },
    { button: listButton, idle: 'List Models', waiting: 'Listing…', notice: `Listing models at ${url}...` },
  ];
  for (const [i, b] of buttons.entries()) {
    assert.equal(await b.button().getAttribute('aria-busy'), 'false');
    await b.button().click();
    assert.equal(await b.button().textContent(), b.waiting);
    assert.equal(await b.button().getAttribute('aria-busy'), 'true');
    assert.equal(await notice().textContent(), b.notice);
    await until(() => heads.length === i + 1, { what: 'the request at the silent endpoint' });
    assert.equal(heads[i], 'GET /v1/models HTTP/1.1');
    await until(async () => (await notice().textContent()) === 'Could not reach that endpoint.',
      { what: `${b.idle} giving up` });
    assert.equal(await b.button().textContent(), b.idle);
    assert.equal(await b.button().getAttribute('aria-busy'), 'false');
  }
  // The studio hung up both times; the endpoint never did.
  await until(() => givenUp === 2, { what: 'both connections closed by the studio' });
  await closeCommandCenter();
});

test('the same bad base URL gets the same words from Test and List Models', async () => {
  await openCustomTab();
  const cases = [
    ['///', 'Enter a base URL first.'],
    ['ftp://127.0.0.1/v1', 'The base URL must be an http:// or https:// address without spaces.'],
    ['localhost:11434/v1', 'The base URL must be an http:// or https:// address without spaces.'],
    ['http://', 'The base URL must be an http:// or https:// address without spaces.'],
    ['http://127.0.0.1:9/v 1', 'The base URL must be an http:// or https:// address without spaces.'],
    ['http://127.0.0.1:9/v1 ', 'The base URL must be an http:// or https:// address without spaces.'],
    // Nothing listens on the discard port.
    ['HTTP://127.0.0.1:9/v1', 'Could not reach that endpoint.'],
  ];
  for (const [url, words] of cases) {
    await field('baseUrl').fill(url);
    const said = [];
    for (const button of [testButton, listButton]) {
      await button().click();
      await until(async () => (await button().getAttribute('aria-busy')) === 'false', { what: `the answer for ${url}` });
      said.push(await notice().textContent());
    }
    assert.deepEqual(said, [words, words], url);
  }
  await closeCommandCenter();
});
