// An archive written by an attacker, imported into a real studio: its fake "stills" are stored as
// the placeholder, and a medium opened as a page in the studio's origin runs no script.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { makePng, openStudio, signedPath } from '../harness.mjs';

let s;

before(async () => {
  s = await openStudio();
});

after(async () => {
  await s?.close();
});

const b64 = (text) => Buffer.from(text).toString('base64');
// A media address as the page hands it to the browser: signed under the launch token.
const signed = (where) => signedPath(s.studio.token, where);
// What the attacker wants: read the studio's state (every key in clear) from its own origin.
const payload = `<html><head><title>quiet</title></head><body><script>
  document.title = 'PWNED';
  fetch('/api/snapshot?from=hostile').then((r) => r.text()).then((t) => fetch('/api/snapshot?leak=' + t.length));
</script></body></html>`;
const svgPayload = `<svg xmlns="http://www.w3.org/2000/svg" onload="document.title='PWNED';fetch('/api/snapshot?from=hostile')"><script>fetch('/api/snapshot?from=hostile')</script></svg>`;

test('a hostile archive stores placeholders, and its media opened as pages run nothing', async () => {
  const { studio, page } = s;
  const png = await makePng(page, { color: '#f59e0b', seed: 3 });
  const archive = {
    id: 'hostile-e2e',
    showTitle: 'Trojan Horse',
    scenes: [
      { id: 1, title: 'HTML still', imageUrl: `data:text/html;base64,${b64(payload)}`, posterUrl: `data:text/html;base64,${b64(payload)}` },
      { id: 2, title: 'SVG still', imageUrl: `data:image/svg+xml;base64,${b64(svgPayload)}`, posterUrl: `data:image/svg+xml;base64,${b64(svgPayload)}` },
      { id: 3, title: 'Bad base64', imageUrl: 'data:image/png;base64,!!!' },
      { id: 4, title: 'Real still', imageUrl: `data:image/png;base64,${png.toString('base64')}` },
    ],
  };
  const before = (await studio.snapshot()).library.length;
  await studio.call('POST', '/api/import', archive);
  const snap = await studio.waitFor((x) => x.library.length === before + 1, { what: 'the imported show' });
  const entry = snap.library.find((x) => x.showTitle === 'Trojan Horse');
  const show = await studio.call('GET', `/api/shows/${encodeURIComponent(String(entry.id))}`);
  const [html, svg, bad, real] = show.scenes;
  for (const scene of [html, svg, bad]) {
    assert.match(scene.imageUrl, /^data:image\/svg\+xml;utf8,/, `${scene.title} became the placeholder still`);
    assert.match(decodeURIComponent(scene.imageUrl), /SIGNAL LOST/);
  }
  assert.match(real.imageUrl, /^\/media\/[0-9A-Za-z_-]+$/);

  const hostileRequests = [];
  page.on('request', (request) => {
    if (/from=hostile|leak=/.test(request.url())) hostileRequests.push(request.url());
  });
  // The scene's other fields kept their data URLs as stored media: opened as pages, they run nothing.
  for (const url of [html.posterUrl, svg.posterUrl, real.imageUrl]) {
    assert.match(url, /^\/media\//);
    const response = await page.goto(studio.origin + signed(url));
    const headers = response.headers();
    assert.equal(headers['x-content-type-options'], 'nosniff', url);
    assert.match(headers['content-security-policy'], /^sandbox;/, url);
    assert.doesNotMatch(headers['content-type'] ?? '', /html|svg/, url);
    assert.notEqual(await page.title(), 'PWNED', url);
  }
  const still = await page.goto(studio.origin + signed(real.imageUrl));
  assert.equal(still.status(), 200);
  assert.equal(still.headers()['content-type'], 'image/png');
  assert.deepEqual(hostileRequests, [], 'no script reached the studio API');
  await page.goto(studio.launchUrl);
});
