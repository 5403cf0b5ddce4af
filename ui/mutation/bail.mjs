// Runs node --test with the given arguments and stops at the first failing test:
// one failure is all a planted fault or a mutant needs, and the rest of a browser file
// would cost minutes. Exit status 1 on a failure, else the test run's own.
//   node mutation/bail.mjs [--test-name-pattern=…] tests/browser/form.test.mjs
import { spawn } from 'node:child_process';

const child = spawn(process.execPath, ['--test', '--test-reporter=tap', ...process.argv.slice(2)], {
  stdio: ['ignore', 'pipe', 'inherit'],
  // Its own process group, so that the stop reaches the test file's process, which
  // closes its browser on SIGTERM.
  detached: true,
});
let failed = false;
let pending = '';
child.stdout.on('data', (chunk) => {
  process.stdout.write(chunk);
  pending += chunk;
  const lines = pending.split('\n');
  pending = lines.pop();
  if (!failed && lines.some((line) => /^\s*not ok \d+ /.test(line))) {
    failed = true;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
});
child.on('exit', (code) => {
  process.exitCode = failed ? 1 : code ?? 1;
});
