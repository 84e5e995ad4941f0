// Quick Connect against `reelwright --serve`: a pasted connect link to the offline runtime fills the
// Command Center and is stored by "Apply Config"; screenshots are read by the studio's QR decoder;
// Chromium's fake camera shows a QR of a connect link that the scan loop takes by itself.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';

import { launchBrowser, makePng, ROOT, startSim, startStudio, tempDir } from '../harness.mjs';
import { until } from './studio_steps.mjs';

const FIXTURES = path.join(ROOT, 'e2e/fixtures');
const CAMERA_LINK = { baseUrl: 'http://127.0.0.1:9/v1', apiKey: 'cam-key-e2e', appName: 'camera-e2e' };
const MESSAGES = {
  pasteNotALink: 'That is not a connect link. It looks like http://<host>:8088/connect#k=…, the text of the runtime’s QR.',
  qrNotALink: 'That QR is not a Quorvel connect link. Use Show QR on the runtime (Console › OpenAI-compatible endpoint, or Setup › Providers).',
  noQr: 'No QR code found in that image. Crop closer to the code and try again.',
  unreadable: 'Could not read that image.',
};

// The RGB pixels of a PNG written with filter 0 on every row (as the fixtures are).
function readPlainPng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9]], [8, 2], 'fixture must be 8-bit RGB');
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width * 3 + 1)], 0, 'fixture rows must be unfiltered');
    raw.copy(rgb, y * width * 3, y * (width * 3 + 1) + 1, (y + 1) * (width * 3 + 1));
  }
  return { width, height, rgb };
}

// One 640 x 480 frame, the QR centred on white, as the fake camera's Y4M file.
function cameraFile(png) {
  const W = 640;
  const H = 480;
  const { width, height, rgb } = readPlainPng(readFileSync(png));
  const luma = Buffer.alloc(W * H, 235);
  const left = (W - width) >> 1;
  const top = (H - height) >> 1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) luma[(top + y) * W + left + x] = rgb[(y * width + x) * 3] < 128 ? 16 : 235;
  }
  const chroma = Buffer.alloc((W / 2) * (H / 2), 128);
  const file = path.join(tempDir(), 'qr_camera.y4m');
  writeFileSync(file, Buffer.concat([
    Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420jpeg\nFRAME\n`), luma, chroma, chroma,
  ]));
  return file;
}

let sim;
let studio;
let browser;
let page;
const decodeCalls = [];

before(async () => {
  sim = await startSim();
  studio = await startStudio();
  browser = await launchBrowser({
    extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-video-capture=${cameraFile(path.join(FIXTURES, 'qr_connect_link.png'))}`],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  page = await context.newPage();
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/qr/decode') decodeCalls.push(request);
  });
  await page.goto(studio.launchUrl);
});

after(async () => {
  await browser?.close().catch(() => {});
  await studio?.stop();
  await sim?.stop();
});

const quickConnect = () => page.getByRole('dialog', { name: 'Quick Connect' });
const status = () => quickConnect().getByRole('status');

async function openQuickConnect() {
  if (!(await page.getByTestId('command-center').isVisible())) {
    await page.getByRole('button', { name: 'CMD', exact: true }).click();
    await page.getByTestId('command-center').waitFor();
  }
  await page.getByRole('tab', { name: 'Quorvel', exact: true }).click();
  await page.getByRole('button', { name: 'Scan QR', exact: true }).click();
  await quickConnect().waitFor();
}

async function applyConfig() {
  await page.getByTestId('cc-apply').click();
  await page.getByTestId('command-center').waitFor({ state: 'detached' });
}

test('a pasted connect link to the runtime fills the Command Center and is stored by Apply Config', async () => {
  await openQuickConnect();
  const field = quickConnect().getByRole('textbox');
  const apply = quickConnect().getByRole('button', { name: 'Apply', exact: true });
  assert.equal(await apply.isDisabled(), true, 'Apply waits for text');
  await field.fill('   ');
  assert.equal(await apply.isDisabled(), true, 'blank after trimming');

  await field.fill(`${sim.origin}/connect#k=dv basic`);
  await apply.click();
  assert.equal(await status().textContent(), MESSAGES.pasteNotALink);
  assert.equal(await quickConnect().isVisible(), true);

  await field.fill(`  ${sim.origin}/connect#k=dv-basic&n=e2e-paste  `);
  await field.press('Enter');
  await quickConnect().waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('cc-base-url').inputValue(), sim.baseUrl);
  await until(async () => (await page.getByTestId('cc-health').textContent()) === 'online', { what: 'the linked runtime online' });

  await applyConfig();
  const snap = await studio.waitFor((s) => s.settings?.quorvel?.baseUrl === sim.baseUrl, { what: 'the applied link' });
  assert.equal(snap.settings.quorvel.enabled, true);
  assert.equal(snap.settings.quorvel.apiKey, 'dv-basic');
  assert.equal(snap.settings.quorvel.appName, 'e2e-paste');
});

test('screenshots go through the studio decoder: a wrong code, no code, not an image; closing ways', async () => {
  await openQuickConnect();
  const picker = page.getByTestId('quick-connect-file');
  const before = decodeCalls.length;
  const cases = [
    [path.join(FIXTURES, 'qr_web_address.png'), MESSAGES.qrNotALink],
    [{ name: 'plain.png', mimeType: 'image/png', buffer: await makePng(page, { width: 320, height: 240 }) }, MESSAGES.noQr],
    [{ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('these are not pixels') }, MESSAGES.unreadable],
    // The same file again is read again: the picker is cleared after each choice.
    [path.join(FIXTURES, 'qr_web_address.png'), MESSAGES.qrNotALink],
  ];
  for (const [file, message] of cases) {
    await picker.setInputFiles(file);
    await until(async () => (await status().textContent()) === message, { what: `"${message}"` });
  }
  const hasDetector = await page.evaluate(() => 'BarcodeDetector' in window);
  if (!hasDetector) assert.ok(decodeCalls.length - before >= 3, 'frames were sent to /api/qr/decode');

  // A click inside the panel keeps it; Escape closes only Quick Connect.
  await quickConnect().getByText('Or paste the connect link').click();
  assert.equal(await quickConnect().isVisible(), true);
  await page.keyboard.press('Escape');
  await quickConnect().waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('command-center').isVisible(), true);

  // A click on the dark layer outside the panel closes it too.
  await page.getByRole('button', { name: 'Scan QR', exact: true }).click();
  await quickConnect().waitFor();
  await page.getByTestId('quick-connect').click({ position: { x: 5, y: 5 } });
  await quickConnect().waitFor({ state: 'detached' });
});

test('the camera reads a connect link QR by itself and hands it to the Command Center', async () => {
  await openQuickConnect();
  const sent = decodeCalls.length;
  await quickConnect().getByRole('button', { name: 'Start camera', exact: true }).click();
  // The scan loop takes the link, stops the camera and the Command Center closes the dialog.
  await quickConnect().waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(await page.getByTestId('cc-base-url').inputValue(), CAMERA_LINK.baseUrl);
  if (!(await page.evaluate(() => 'BarcodeDetector' in window))) assert.ok(decodeCalls.length > sent, 'camera frames were decoded by the studio');
  await applyConfig();
  const snap = await studio.waitFor((s) => s.settings?.quorvel?.baseUrl === CAMERA_LINK.baseUrl, { what: 'the scanned link' });
  assert.equal(snap.settings.quorvel.apiKey, CAMERA_LINK.apiKey);
  assert.equal(snap.settings.quorvel.appName, CAMERA_LINK.appName);
});
