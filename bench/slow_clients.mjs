// Slow clients against `reelwright --serve`: 250 connections each send one byte of a request head
// every 2 s, and meanwhile the token holder makes 9 calls; prints how many were answered and the
// slowest answer, set against the same calls with no slow clients. Run by bench/run;
// REELWRIGHT_BUILD names the build that holds reelwright; SLOW_CLIENTS overrides the count.
import net from 'node:net';

import { startStudio } from '../e2e/harness.mjs';

const SLOW = Number(process.env.SLOW_CLIENTS ?? 250);
const CALLS = 9;
const CALL_LIMIT_MS = 60000;

const studio = await startStudio();
const sockets = [];
try {
  const port = Number(new URL(studio.origin).port);
  const timeCalls = async () => {
    const times = [];
    for (let i = 0; i < CALLS; i += 1) {
      const start = performance.now();
      try {
        await fetch(`${studio.origin}/api/snapshot`, {
          headers: { Authorization: `Bearer ${studio.token}` }, signal: AbortSignal.timeout(CALL_LIMIT_MS),
        }).then((res) => res.text());
        times.push(performance.now() - start);
      } catch {
        break; // not answered within the limit
      }
    }
    return times;
  };
  await timeCalls(); // the first calls warm the studio up
  const quiet = await timeCalls();

  const head = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Padding: `;
  for (let i = 0; i < SLOW; i += 1) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    sockets.push(socket);
  }
  let sent = 0;
  const trickle = setInterval(() => {
    const byte = sent < head.length ? head[sent] : 'a';
    for (const socket of sockets) if (!socket.destroyed) socket.write(byte);
    sent += 1;
  }, 2000);
  sockets.forEach((socket) => socket.write(head[0]));
  sent = 1;
  await new Promise((r) => setTimeout(r, 3000)); // every slow client is in
  const slow = await timeCalls();
  clearInterval(trickle);
  const worst = (times) => (times.length ? Math.max(...times) : NaN);
  console.log(`token holder's calls with ${SLOW} slow clients: ${slow.length} of ${CALLS} answered within ` +
    `${CALL_LIMIT_MS / 1000} s, slowest ${worst(slow).toFixed(0)} ms (without them: ${worst(quiet).toFixed(0)} ms)`);
  console.log(`slowest call with ${SLOW} slow clients vs none: ${(worst(slow) / worst(quiet)).toFixed(1)} : 1 ` +
    `(target: all ${CALLS} answered, each within 1 s)`);
} finally {
  for (const socket of sockets) socket.destroy();
  await studio.stop();
}
