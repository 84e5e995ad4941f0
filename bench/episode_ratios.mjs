// "Export Episode" through the studio API, as a user runs it: pilots made with the offline runtime
// (one scene filmed, scenes added by direction up to 4 and 40), each episode rendered as MP4 at
// 640 x 480 in a fresh `reelwright --serve` on the same library. Reports the render's wall time over
// the episode's running time, and the studio's peak memory for 40 scenes over 4.
// Run by bench/run with REELWRIGHT_BUILD set to the Release build.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { connectRuntime, startSim, startStudio, tempDir } from '../e2e/harness.mjs';

const TIME_TARGET = 0.5;
const MEMORY_TARGET = 1.2;
const SCENES = [4, 40];

function peakKb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.replace(/\D+/g, ''));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A real photo: ffmpeg's test card as a PNG.
function photo() {
  const file = path.join(tempDir('reelwright-bench-photo-'), 'photo.png');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240', '-frames:v', '1', file]);
  return readFileSync(file).toString('base64');
}

async function makeShow(studio, scenes, picture) {
  const before = (await studio.snapshot()).library.length;
  await studio.call('POST', '/api/photos', { photos: [picture] });
  let snap = await studio.waitFor((s) => s.viewState === 'VIEWING' && s.library.length === before + 1,
    { timeoutMs: 600000, what: 'the pilot' });
  await studio.call('POST', '/api/scenes/video', { sceneId: snap.currentShow.scenes[0].id });
  snap = await studio.waitFor((s) => s.currentShow.scenes[0].videoStatus === 'completed', { timeoutMs: 600000, what: 'the clip' });
  for (let n = snap.currentShow.scenes.length; n < scenes; n++) {
    await studio.call('POST', '/api/scenes/add', { instruction: `Scene ${n + 1}: the landlord hears everything.` });
    snap = await studio.waitFor((s) => s.viewState === 'VIEWING' && s.currentShow.scenes.length === n + 1,
      { timeoutMs: 600000, what: `scene ${n + 1}` });
  }
  return snap.currentShow.id;
}

async function render(dataDir, id) {
  const studio = await startStudio({ dataDir });
  try {
    const baseline = peakKb(studio.child.pid);
    const t0 = process.hrtime.bigint();
    const { renderId } = await studio.call('POST', '/api/episode/start', { id, format: 'mp4', size: '640x480' });
    let state;
    for (;;) {
      state = (await studio.call('POST', '/api/episode/list', {})).renders.find((r) => r.renderId === renderId);
      if (state.state !== 'rendering') break;
      await sleep(200);
    }
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    if (state.state !== 'done') throw new Error(`render ${state.state}: ${state.message ?? ''}`);
    return { wall, seconds: state.seconds, baseline, peak: peakKb(studio.child.pid) };
  } finally {
    await studio.stop();
  }
}

const sim = await startSim();
const dataDir = tempDir();
try {
  const picture = photo();
  const maker = await startStudio({ dataDir });
  const ids = [];
  try {
    await connectRuntime(maker, sim.baseUrl);
    for (const scenes of SCENES) ids.push(await makeShow(maker, scenes, picture));
  } finally {
    await maker.stop();
  }
  const results = [];
  for (let i = 0; i < SCENES.length; i++) {
    const r = await render(dataDir, ids[i]);
    results.push(r);
    console.log(`episode of ${SCENES[i]} scenes: ${r.seconds.toFixed(1)} s rendered in ${r.wall.toFixed(1)} s; ` +
      `studio peak ${(r.peak / 1024).toFixed(1)} MB (${(r.baseline / 1024).toFixed(1)} MB before the render)`);
  }
  const [small, large] = results;
  const timeRatio = large.wall / large.seconds;
  console.log(`episode render (40 scenes, 640x480 MP4), render time vs running time: ${timeRatio.toFixed(2)} : 1 ` +
    `(target at most ${TIME_TARGET} : 1, ${timeRatio <= TIME_TARGET ? 'holds' : 'MISSED'})`);
  const memoryRatio = large.peak / small.peak;
  console.log(`episode render, studio peak memory 40 scenes vs 4: ${memoryRatio.toFixed(2)} : 1 ` +
    `(target at most ${MEMORY_TARGET} : 1, ${memoryRatio <= MEMORY_TARGET ? 'holds' : 'MISSED'})`);
} finally {
  await sim.stop();
}
