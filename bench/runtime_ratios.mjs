// The offline runtime as a new user meets it: a pilot from a photo, then a clip of one of its
// stills, each through the studio API. Reports wall time through the studio against the CPU time the
// runtime itself spent on the same work. The gap is waiting: polls, sleeps, the studio's own work.
// Run by bench/run with REELWRIGHT_BUILD set to the Release build.
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { connectRuntime, startSim, startStudio } from '../e2e/harness.mjs';

const TARGET = 3;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

// utime + stime of a process, in seconds (Linux counts them in 1/100 s).
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A small PNG photo: a two-colour gradient, different for each round.
function photoPng(round, width = 160, height = 120) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [0];
    for (let x = 0; x < width; x++) {
      row.push((x * 3 + round * 70) & 0xff, (y * 2 + round * 40) & 0xff, (120 + round * 50 + x) & 0xff);
    }
    rows.push(...row);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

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
