// Totals of the mutation run's reports: node mutation/summary.mjs core rdp ...
// Score: killed (and timed out) among the mutants that ran; survivors listed.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const total = { killed: 0, survived: 0, other: 0 };
for (const part of process.argv.slice(2)) {
  const file = join(here, 'reports', `${part}.json`);
  if (!existsSync(file)) {
    console.log(`${part}: no report`);
    continue;
  }
  const report = JSON.parse(readFileSync(file, 'utf8'));
  const counts = { killed: 0, survived: 0, other: 0 };
  const survivors = [];
  for (const [path, { source, mutants }] of Object.entries(report.files)) {
    const lines = source.split('\n');
    for (const mutant of mutants) {
      if (mutant.status === 'Killed' || mutant.status === 'Timeout') counts.killed += 1;
      else if (mutant.status === 'Survived' || mutant.status === 'NoCoverage') {
        counts.survived += 1;
        const line = mutant.location.start.line;
        survivors.push(`  ${path}:${line} ${mutant.mutatorName}: ${mutant.replacement ?? ''} | ${lines[line - 1].trim()}`);
      } else counts.other += 1;
    }
  }
  for (const key of Object.keys(total)) total[key] += counts[key];
  const score = (100 * counts.killed) / (counts.killed + counts.survived || 1);
  console.log(`${part}: ${score.toFixed(1)}% (${counts.killed} killed, ${counts.survived} survived, ${counts.other} not run)`);
  for (const line of survivors) console.log(line);
}
const score = (100 * total.killed) / (total.killed + total.survived || 1);
console.log(`total: ${score.toFixed(1)}% (${total.killed} killed, ${total.survived} survived, ${total.other} not run)`);
