// Prints figures of the window program under Xvfb: start to page loaded (through
// WebKitWebDriver, so slightly more than the program alone), an inline command's
// round trip, window close to process end, and the memory of the program with
// its web engine processes.
//   node bench/window_startup.mjs [runs]     (QEL_BINARY defaults to build/…/qel)
import { readFile } from 'node:fs/promises';
import { childPids, launchApp, makeProfile, startDisplay } from '../tests/window/support/webdriver.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function pssKiB(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  return Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
}

const display = await startDisplay();
const startup = [], roundTrip = [], exit = [], memory = [];
for (let i = 0; i < runs; i++) {
  const profile = await makeProfile();
  const app = await launchApp({ display, profile });
  startup.push(app.startupMs);
  roundTrip.push(await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      for (let i = 0; i < 20; i++) await window.__qel.invoke('disconnect_ssh', { sessionId: 'w' });
      const n = 300, start = performance.now();
      for (let i = 0; i < n; i++) await window.__qel.invoke('disconnect_ssh', { sessionId: 'x' });
      done((performance.now() - start) / n);
    })();`));
  const pids = [app.pid, ...(await childPids(app.pid))];
  memory.push((await Promise.all(pids.map(pssKiB))).reduce((a, b) => a + b, 0) / 1024);
  await app.quit();
  exit.push(app.exitMs);
  await profile.remove();
}
await display.stop();

console.log(`runs: ${runs}`);
console.log(`start to page loaded: median ${median(startup).toFixed(0)} ms (min ${Math.min(...startup).toFixed(0)})`);
console.log(`invoke round trip:    median ${median(roundTrip).toFixed(3)} ms`);
console.log(`close to process end: median ${median(exit).toFixed(0)} ms`);
console.log(`memory (PSS, program + engine processes): median ${median(memory).toFixed(0)} MiB`);
