// The offline runtime as a new user meets it: a pilot from a photo, then a clip of one of its
// stills, each through the studio API. Reports wall time through the studio against the CPU time the
// runtime itself spent on the same work. The gap is waiting: polls, sleeps, the studio's own work.
// Run by bench/run with REELWRIGHT_BUILD set to the Release build.
import { connectRuntime, startSim, startStudio } from '../e2e/harness.mjs';
import { cpuSeconds, photoPng } from './bench_helpers.mjs';

const TARGET = 3;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

// Wall and runtime CPU seconds of one operation, from its request until `done` holds.
async function timed(studio, simPid, start, done, what) {
  const cpu0 = cpuSeconds(simPid);
  const t0 = process.hrtime.bigint();
  await start();
  const snap = await studio.waitFor(done, { timeoutMs: 600000, what });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return { wall, cpu: cpuSeconds(simPid) - cpu0, snap };
}

function ratioLine(name, wall, cpu) {
  const ratio = cpu > 0 ? wall / cpu : Infinity;
  const holds = ratio <= TARGET ? 'holds' : 'MISSED';
  return `${name}, wall time through the studio vs the runtime's CPU time: ${ratio.toFixed(1)} : 1 ` +
    `(${wall.toFixed(2)} s vs ${cpu.toFixed(2)} s; target at most ${TARGET} : 1, ${holds})`;
}

const sim = await startSim();
const studio = await startStudio();
try {
  await connectRuntime(studio, sim.baseUrl);
  const pilot = { wall: 0, cpu: 0 };
  const clip = { wall: 0, cpu: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const before = (await studio.snapshot()).library.length;
    const photo = photoPng(round).toString('base64');
    const p = await timed(studio, sim.child.pid, () => studio.call('POST', '/api/photos', { photos: [photo] }),
      (s) => s.viewState === 'VIEWING' && s.library.length === before + 1, 'the pilot');
    pilot.wall += p.wall;
    pilot.cpu += p.cpu;
    const scene = p.snap.currentShow.scenes[0];
    if (!scene.imageUrl?.startsWith('/media/')) throw new Error('the pilot has no still from the runtime');
    const c = await timed(studio, sim.child.pid, () => studio.call('POST', '/api/scenes/video', { sceneId: scene.id }),
      (s) => {
        const now = s.currentShow?.scenes?.find((x) => x.id === scene.id);
        if (now?.videoStatus === 'failed') throw new Error(`the clip failed: ${now.videoError}`);
        return Boolean(now?.videoUrl);
      }, 'the clip');
    clip.wall += c.wall;
    clip.cpu += c.cpu;
    console.log(`round ${round + 1}: pilot ${p.wall.toFixed(2)} s (runtime CPU ${p.cpu.toFixed(2)} s), ` +
      `clip ${c.wall.toFixed(2)} s (runtime CPU ${c.cpu.toFixed(2)} s)`);
  }
  console.log(ratioLine(`offline pilot (${ROUNDS} photos)`, pilot.wall, pilot.cpu));
  console.log(ratioLine(`offline clip of a still (${ROUNDS} clips)`, clip.wall, clip.cpu));
} finally {
  await studio.stop();
  await sim.stop();
}
