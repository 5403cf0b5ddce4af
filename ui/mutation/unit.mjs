// The unit tests that judge the core's mutants, in one process (node --test would
// start a process for each file, several times the cost of the tests themselves).
// Leaves out the lint and the module graph, which read the instrumented files as text.
const names = ['bridge', 'hostKeyPrompt', 'hostRules', 'hostTrust', 'quickCommands', 'risky', 'storage'];
for (const name of names) await import(`../tests/unit/${name}.test.mjs`);
