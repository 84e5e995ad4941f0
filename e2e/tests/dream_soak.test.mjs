// Dream mode left alone against the offline runtime: it rides out a runtime restart and a window
// of failures on its own, a scene a page has seen survives a kill of the studio, and only a key
// the runtime refuses stops it. The long run of the same is bench/dream_soak.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connectRuntime, readEvents, startSim, startStudio, tempDir } from '../harness.mjs';

const SCENES = 4;

function importedShow() {
  const scenes = [];
  for (let i = 0; i < SCENES; i++) {
    scenes.push({ id: 5000 + i, title: `Cold open ${i + 1}`, description: 'The family argues over the remote.',
      visualPrompt: `a 90s sitcom living room, beat ${i + 1}` });
  }
  return { id: 'soak', showTitle: 'Soak Street', tagline: 'It never stops.', timestamp: 1765000000000,
    entities: [{ id: 'c1', name: 'Carla', type: 'CHARACTER', description: 'Lead' }], scenes };
}

const sceneCount = (s) => s.currentShow?.scenes?.length ?? 0;

test('dream mode goes on by itself after a runtime restart and a fault window; what was shown was kept', async () => {
  const simState = tempDir('reelwright-sim-');
  let sim = await startSim([], { stateDir: simState });
  const port = new URL(sim.origin).port;
  const dataDir = tempDir();
  let studio = await startStudio({ dataDir });
  try {
    await connectRuntime(studio, sim.baseUrl);
    await studio.call('POST', '/api/import', importedShow());
    await studio.waitFor((s) => s.library.length === 1, { what: 'the imported show' });
    await studio.call('POST', '/api/shows/open', { id: 'soak' });
    await studio.call('POST', '/api/dream/toggle', {});
    let s = await studio.waitFor((x) => sceneCount(x) >= SCENES + 2, { what: 'two dream scenes' });
    assert.equal(s.dreamMode, true);

    // The runtime dies: dream pauses with the reason and stays on.
    sim.child.kill('SIGKILL');
    await sim.exited;
    s = await studio.waitFor((x) => x.dreamPrompt.startsWith('Dream paused after '), { what: 'the dream line to pause' });
    assert.equal(s.dreamMode, true, 'a runtime that is gone is a hiccup');
    // Worded by whichever step met the gap: the runtime's chat or its jobs media plane.
    assert.match(s.dreamPrompt, /trying again in \d+ s: .*(is not running|is not reachable)/);
    const beforeRestart = sceneCount(s);
    sim = await startSim(['--port', port], { stateDir: simState });
    s = await studio.waitFor((x) => sceneCount(x) >= beforeRestart + 2, { what: 'dream scenes after the restart' });
    assert.equal(s.dreamMode, true);

    // Every route answers 500 for a while.
    await sim.setFaults({ rules: [{ status: 500, message: 'The backlot is flooded.' }] });
    s = await studio.waitFor((x) => /^Dream paused after .*The backlot is flooded\./.test(x.dreamPrompt),
      { what: 'a pause for the fault window' });
    assert.equal(s.dreamMode, true);
    const beforeMend = sceneCount(await studio.snapshot());
    await sim.setFaults({});
    s = await studio.waitFor((x) => sceneCount(x) >= beforeMend + 2, { what: 'dream scenes after the fault window' });
    assert.equal(s.dreamMode, true, 'only the user turns dream off');

    // The studio is killed the moment a new scene reaches a page.
    let seen = null;
    const events = readEvents(studio, (event, data) => {
      if (seen || event !== 'show' || !data.changes) return;
      const add = data.changes.find((change) => change.op === 'add');
      if (!add) return;
      seen = add.scene;
      studio.child.kill('SIGKILL');
    });
    await studio.exited;
    events.stop();
    await events.done;
    assert.ok(seen, 'a scene appeared on the stream before the kill');
    studio = await startStudio({ dataDir });
    const stored = await studio.call('GET', '/api/shows/soak');
    const kept = stored.scenes.find((scene) => scene.id === seen.id);
    assert.ok(kept, `the scene ${seen.id} seen on the stream was stored`);
    assert.equal(kept.title, seen.title);
    assert.equal(kept.imageUrl, seen.imageUrl);

    // A key the runtime refuses is no hiccup: dream stops and says so.
    await connectRuntime(studio, sim.baseUrl);
    await studio.call('POST', '/api/shows/open', { id: 'soak' });
    await sim.setFaults({ rules: [{ status: 401, code: 'unauthorized' }] });
    await studio.call('POST', '/api/dream/toggle', {});
    s = await studio.waitFor((x) => !x.dreamMode, { what: 'dream mode to stop' });
    assert.match(s.notice ?? '', /paste the runtime key/);
    assert.equal(s.dreamPrompt, '');
  } finally {
    await studio.stop();
    await sim.stop();
  }
});
