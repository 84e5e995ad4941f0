// What a long show costs, and dream mode left running, through the studio API against the offline
// runtime (`reelwright --serve` and `reelwright-runtime-sim`, each with a temporary folder).
//
// 1. A scene added (POST /api/scenes/add: the runtime writes and draws it) to a show of 1,000
//    scenes vs one of 4: the studio's CPU time and the bytes one open event stream receives per
//    addition. Target: at most 1.5 : 1 for each.
// 2. Dream mode for DREAM_SCENES scenes (1,000 by default), with the runtime killed and restarted
//    and a window in which every route answers 500 half-way: per 100 scenes the studio's and the
//    runtime's memory, the studio's CPU and event bytes per scene, and the studio's threads; then a
//    fresh studio that opens the same show. Targets: the studio within 20 % of the fresh one, the
//    runtime within 20 % of its size after the first 100 scenes; dream back on by itself.
//
// REELWRIGHT_BUILD names the build (bench/run passes its Release build); ADDS sets the additions
// per show in part 1 (5), DREAM_SCENES the length of part 2 (0 skips it).
import { connectRuntime, readEvents, startSim, startStudio, tempDir } from '../e2e/harness.mjs';
import { cpuSeconds, photoPng, rssMb, threadCount } from './bench_helpers.mjs';

const ADDS = Number(process.env.ADDS ?? 5);
const DREAM_SCENES = Number(process.env.DREAM_SCENES ?? 1000);
const LONG = 1000;

// A show of n scenes, each with its own small still (a listing or a scene costs the same whatever
// the still's size: the show holds it by reference).
function showOf(id, n) {
  const scenes = [];
  for (let i = 0; i < n; i++) {
    scenes.push({ id: 1765000000000 + i, title: `Scene ${i + 1}`,
      description: 'Carla finds the rent money in the couch and tells nobody, which goes as well as it sounds.',
      visualPrompt: `a 90s sitcom living room, beat ${i + 1}`,
      imageUrl: `data:image/png;base64,${photoPng(i % 250, 64, 48).toString('base64')}` });
  }
  return { id, showTitle: `Show of ${n}`, tagline: 'Measured.', timestamp: 1765000000000 + n,
    entities: [{ id: 'c1', name: 'Carla', type: 'CHARACTER', description: 'Lead' }], scenes };
}

// Resolves when test(event, data) holds for a frame on the stream.
function frameWatcher() {
  let waiting = [];
  return {
    onFrame(event, data) {
      waiting = waiting.filter((w) => !(w.test(event, data) && (w.resolve(), true)));
    },
    until(test, what, timeoutMs = 600000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
        waiting.push({ test, resolve: () => { clearTimeout(timer); resolve(); } });
      });
    },
  };
}

const addsScene = (event, data) => event === 'show' && (data.changes ?? []).some((c) => c.op === 'add');
const settle = () => new Promise((r) => setTimeout(r, 500));

// Part 1: CPU and stream bytes per scene added to the open show.
async function costOfAdding(studio, showId) {
  await studio.call('POST', '/api/shows/open', { id: showId });
  await studio.waitFor((s) => s.viewState === 'VIEWING' && s.currentShow?.id === showId, { what: `${showId} open` });
  const watch = frameWatcher();
  const stream = readEvents(studio, (event, data) => watch.onFrame(event, data));
  await settle();
  const bytes0 = stream.bytes;
  const cpu0 = cpuSeconds(studio.child.pid);
  for (let i = 0; i < ADDS; i++) {
    let added = false;
    const done = watch.until((event, data) => {
      if (addsScene(event, data)) added = true;
      return added && event === 'snapshot' && data.viewState === 'VIEWING';
    }, 'a scene added');
    await studio.call('POST', '/api/scenes/add', { instruction: `Carla hides the remote, take ${i + 1}` });
    await done;
  }
  await settle();
  const cpu = (cpuSeconds(studio.child.pid) - cpu0) / ADDS;
  const bytes = (stream.bytes - bytes0) / ADDS;
  stream.stop();
  await stream.done;
  return { cpu, bytes };
}

function ratioLine(name, long, short, unit) {
  const ratio = short > 0 ? long / short : Infinity;
  return `${name}, ${LONG} scenes vs 4: ${ratio.toFixed(2)} : 1 (${long.toFixed(unit === 's' ? 3 : 0)} ${unit} vs ` +
    `${short.toFixed(unit === 's' ? 3 : 0)} ${unit}; target at most 1.5 : 1, ${ratio <= 1.5 ? 'holds' : 'MISSED'})`;
}

// Part 2: the long dream.
async function soak(sim, simState, studio, dataDir) {
  const port = new URL(sim.origin).port;
  await studio.call('POST', '/api/shows/open', { id: 'short' });
  await studio.waitFor((s) => s.viewState === 'VIEWING' && s.currentShow?.id === 'short', { what: 'the show open' });
  let scenes = (await studio.snapshot()).currentShow.scenes.length;
  const watch = frameWatcher();
  const stream = readEvents(studio, (event, data) => {
    if (addsScene(event, data)) scenes += data.changes.filter((c) => c.op === 'add').length;
    if (event === 'show' && data.show) scenes = data.show.scenes?.length ?? scenes;  // a stream that fell behind
    watch.onFrame(event, data);
  });
  const target = scenes + DREAM_SCENES;
  const rows = [];
  let mark = { scenes, cpu: cpuSeconds(studio.child.pid), bytes: 0 };
  let simAfter100 = null;
  let disturbed = false;
  await studio.call('POST', '/api/dream/toggle', {});
  const start = scenes;
  while (scenes < target) {
    const next = Math.min(target, mark.scenes + 100);
    await watch.until(() => scenes >= next, `${next} scenes`);
    const cpu = cpuSeconds(studio.child.pid);
    const row = { scenes: scenes - start, studioMb: rssMb(studio.child.pid), simMb: rssMb(sim.child.pid),
      cpuPerScene: (cpu - mark.cpu) / (scenes - mark.scenes), bytesPerScene: (stream.bytes - mark.bytes) / (scenes - mark.scenes),
      threads: threadCount(studio.child.pid) };
    rows.push(row);
    console.log(`${String(row.scenes).padStart(5)} scenes: studio ${row.studioMb.toFixed(0)} MB, runtime ` +
      `${row.simMb.toFixed(0)} MB, studio CPU ${row.cpuPerScene.toFixed(3)} s/scene, ` +
      `${row.bytesPerScene.toFixed(0)} event bytes/scene, ${row.threads} studio threads`);
    if (simAfter100 === null && row.scenes >= 100) simAfter100 = row.simMb;
    mark = { scenes, cpu, bytes: stream.bytes };
    if (!disturbed && scenes - start >= DREAM_SCENES / 2) {
      disturbed = true;
      // The runtime dies and comes back, then every route fails for 10 s: dream must go on alone.
      sim.child.kill('SIGKILL');
      await sim.exited;
      await studio.waitFor((s) => s.dreamPrompt.startsWith('Dream paused after '), { what: 'the pause' });
      sim = await startSim(['--port', port], { stateDir: simState });
      const before = scenes;
      await watch.until(() => scenes > before, 'a scene after the restart');
      await sim.setFaults({ rules: [{ status: 500, message: 'The backlot is flooded.' }] });
      await studio.waitFor((s) => s.dreamPrompt.includes('The backlot is flooded.'), { what: 'the fault window' });
      await new Promise((r) => setTimeout(r, 10000));
      await sim.setFaults({});
      const mended = scenes;
      await watch.until(() => scenes > mended, 'a scene after the fault window');
      const s = await studio.snapshot();
      console.log(`restart and fault window ridden out: dream mode ${s.dreamMode ? 'on' : 'OFF'}, ` +
        `${scenes - start} scenes so far`);
      mark = { scenes, cpu: cpuSeconds(studio.child.pid), bytes: stream.bytes };
    }
  }
  await studio.call('POST', '/api/dream/toggle', {});
  await studio.waitFor((s) => !s.dreamMode && s.viewState === 'VIEWING', { what: 'dream off' });
  await settle();
  const studioEnd = rssMb(studio.child.pid);
  const simEnd = rssMb(sim.child.pid);
  stream.stop();
  await stream.done;
  await studio.stop();
  // A fresh studio holding the same show.
  const fresh = await startStudio({ dataDir });
  await fresh.call('POST', '/api/shows/open', { id: 'short' });
  await fresh.waitFor((s) => s.viewState === 'VIEWING' && s.currentShow?.id === 'short', { what: 'the show open again' });
  await settle();
  const freshMb = rssMb(fresh.child.pid);
  await fresh.stop();
  const first = rows[0];
  const last = rows[rows.length - 1];
  const line = (name, a, b, unit, target) => {
    const ratio = a / b;
    return `${name}: ${ratio.toFixed(2)} : 1 (${a.toFixed(unit === 's' ? 3 : 0)} ${unit} vs ${b.toFixed(unit === 's' ? 3 : 0)} ${unit}` +
      (target ? `; target at most ${target} : 1, ${ratio <= target ? 'holds' : 'MISSED'})` : ')');
  };
  console.log(line(`studio memory after ${DREAM_SCENES} dream scenes vs a fresh studio opening the same show`, studioEnd, freshMb, 'MB', 1.2));
  if (simAfter100 !== null) console.log(line(`runtime memory after ${DREAM_SCENES} dream scenes vs after the first 100`, simEnd, simAfter100, 'MB', 1.2));
  console.log(line('studio CPU per dream scene, last 100 vs first 100', last.cpuPerScene, first.cpuPerScene, 's'));
  console.log(line('event bytes per dream scene, last 100 vs first 100', last.bytesPerScene, first.bytesPerScene, 'B'));
  return sim;
}

const simState = tempDir('reelwright-sim-');
let sim = await startSim([], { stateDir: simState });
const dataDir = tempDir();
const studio = await startStudio({ dataDir });
try {
  await connectRuntime(studio, sim.baseUrl);
  await studio.call('POST', '/api/import', [showOf('short', 4), showOf('long', LONG)]);
  await studio.waitFor((s) => s.library.length === 2, { what: 'the two shows imported', timeoutMs: 600000 });
  const short = await costOfAdding(studio, 'short');
  const long = await costOfAdding(studio, 'long');
  console.log(ratioLine(`a scene added (${ADDS} each), studio CPU per scene`, long.cpu, short.cpu, 's'));
  console.log(ratioLine(`a scene added (${ADDS} each), event bytes per scene on one stream`, long.bytes, short.bytes, 'B'));
  if (DREAM_SCENES > 0) sim = await soak(sim, simState, studio, dataDir);
} finally {
  await studio.stop();
  await sim.stop();
}
