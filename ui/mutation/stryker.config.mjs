// Stryker's configuration for the page's mutation run: one part of the page (see
// scopes.mjs) per run, named by QEL_MUTATION_SCOPE. Run from ui/ by scripts/mutation.sh.
import { scopes } from './scopes.mjs';

const name = process.env.QEL_MUTATION_SCOPE ?? 'core';
const scope = scopes[name];
if (!scope) throw new Error(`unknown mutation scope ${name}: ${Object.keys(scopes).join(', ')}`);

export default {
  // The command runner runs the page's own tests (node --test; the browser tests
  // build the instrumented page and switch the mutant on in it, see the harness).
  testRunner: 'command',
  commandRunner: { command: scope.command },
  coverageAnalysis: 'off',
  mutate: scope.mutate,
  concurrency: scope.concurrency ?? 1,
  // A browser file takes a minute on a busy machine; a mutant that hangs the page
  // is caught by the tests' own waits long before this.
  timeoutMS: 60000,
  timeoutFactor: 2,
  tempDirName: 'mutation/.stryker-tmp',
  ignorePatterns: ['/dist', '/mutation/node_modules', '/mutation/reports', '/mutation/.stryker-tmp', '/artifacts'],
  reporters: ['clear-text', 'json', 'progress-append-only'],
  jsonReporter: { fileName: `mutation/reports/${name}.json` },
  cleanTempDir: 'always',
};
