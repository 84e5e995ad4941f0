// A data folder moved to another account: the keys sealed under the first account's master key
// cannot be opened. The studio says so once, with what to do, and the next start is quiet.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startStudio, tempDir } from '../harness.mjs';

// Each account has its own master key file; no desktop keyring is reached.
const account = () => ({ XDG_CONFIG_HOME: tempDir('reelwright-account-'), DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: '' });

const told = (label) => `The saved ${label} could not be decrypted: it was sealed under a master key this account does not ` +
  'have (a data folder moved from another account, or a lost key file). Enter it again in the Command Center.';

async function run(dataDir, env, steps) {
  const studio = await startStudio({ dataDir, env });
  try {
    // The new studio may get the port the one before had: a connection kept from that one fails
    // once, and the next request opens a fresh one.
    for (let tries = 1; ; tries += 1) {
      try {
        await studio.snapshot();
        break;
      } catch (error) {
        if (tries === 3) throw error;
      }
    }
    return await steps(studio);
  } finally {
    await studio.stop();
  }
}

test('keys the account cannot open are told once, with the way to mend it, and the rest of the settings stay', async () => {
  const dataDir = tempDir();
  const first = account();
  const second = account();

  await run(dataDir, first, async (studio) => {
    const { settings } = await studio.snapshot();
    const next = {
      ...settings,
      geminiKey: 'AIza-moved-key-0001',
      modelPrefs: { WRITE: 'quorvel/deep' },
      quorvel: { ...settings.quorvel, apiKey: 'dv-basic', baseUrl: 'http://127.0.0.1:9/v1' },
    };
    await studio.call('POST', '/api/settings/apply', { settings: next });
    await studio.waitFor((x) => x.settings?.geminiKey === 'AIza-moved-key-0001', { what: 'the saved keys' });
  });
  // The first account itself opens them again without a word.
  await run(dataDir, first, async (studio) => {
    const snap = await studio.snapshot();
    assert.equal(snap.settings.geminiKey, 'AIza-moved-key-0001');
    assert.equal(snap.notice ?? null, null);
  });

  const afterMove = await run(dataDir, second, (studio) => studio.waitFor((x) => x.notice, { what: 'the start-up notice' }));
  assert.equal(afterMove.notice, `${told('Google Gemini API key')} ${told('runtime key')}`);
  assert.equal(afterMove.settings.geminiKey, '');
  assert.equal(afterMove.settings.quorvel.apiKey, 'dv-basic');

  const nextStart = await run(dataDir, second, (studio) => studio.snapshot());
  assert.equal(nextStart.notice ?? null, null, 'told once');
  assert.deepEqual(nextStart.settings.modelPrefs, { WRITE: 'quorvel/deep' });
  assert.equal(nextStart.settings.quorvel.baseUrl, 'http://127.0.0.1:9/v1');
  assert.equal(nextStart.settings.quorvel.apiKey, 'dv-basic');
  assert.equal(nextStart.settings.geminiKey, '');
});
