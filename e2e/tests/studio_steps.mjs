// Steps shared by the scene viewer and Archives browser tests.
import { makePng } from '../harness.mjs';

export async function until(check, { timeoutMs = 60000, what = 'a condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// From the start screen: one photo through the intake, then the scene viewer of the new show.
export async function produceShow({ page, studio }, { color = '#0ea5e9', seed = 0 } = {}) {
  const before = (await studio.snapshot()).library.length;
  await page.getByRole('button', { name: 'Studio', exact: true }).click();
  await page.getByTestId('photo-input').waitFor({ state: 'attached' });
  const photo = await makePng(page, { color, seed });
  await page.getByTestId('photo-input').setInputFiles({ name: `photo-${seed}.png`, mimeType: 'image/png', buffer: photo });
  const snap = await studio.waitFor((s) => s.viewState === 'VIEWING' && s.library.length === before + 1,
    { timeoutMs: 180000, what: 'the new show in the viewer' });
  await page.locator('[data-view-state=VIEWING] [data-testid=scene-viewer]').waitFor();
  return snap.currentShow;
}

// The next dialog that an action brings up.
export async function nextDialog(dialogs, action) {
  const seen = dialogs.length;
  await action();
  return until(() => dialogs[seen], { what: 'a dialog' });
}
