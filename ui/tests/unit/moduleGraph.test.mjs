// The shape of the page's module graph: floors from the DOM-free core up to the
// start-up module, every import going down a floor or staying in its own folder,
// and no circle anywhere. A circle or an upward import is how a change in one
// corner of the page comes to need changes everywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../../src');

// Lowest first. A folder or top-level module not listed here fails the test: a new
// one takes its place in this order on purpose.
const FLOORS = ['core', 'bridge.js', 'page', 'terminal', 'form', 'list', 'main.js'];

function modules(dir = src) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modules(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

const floorOf = (file) => relative(src, file).split('/')[0];
const name = (file) => relative(src, file);

// Static imports and re-exports, and dynamic imports of a fixed name (code the page
// loads on demand).
function importsOf(file) {
  const text = readFileSync(file, 'utf8');
  const found = [];
  for (const match of text.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push(match[1]);
  for (const match of text.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+['"]([^'"]+)['"]/gms)) found.push(match[1]);
  for (const match of text.matchAll(/^\s*import\s+['"]([^'"]+)['"]/gm)) found.push(match[1]);
  return found;
}

const graph = new Map(
  modules().map((file) => [
    file,
    importsOf(file).map((specifier) => ({
      specifier,
      target: specifier.startsWith('.') ? resolve(dirname(file), specifier) : null,
    })),
  ]),
);

test('every module lies on a known floor', () => {
  for (const file of graph.keys()) assert.ok(FLOORS.includes(floorOf(file)), `${name(file)} is on no floor`);
});

test('imports go down a floor or stay in their folder', () => {
  for (const [file, imports] of graph) {
    const floor = FLOORS.indexOf(floorOf(file));
    for (const { specifier, target } of imports) {
      if (!target) {
        // Packages: only the terminal window draws with xterm.js; the core uses none.
        assert.notEqual(floorOf(file), 'core', `${name(file)} imports the package ${specifier}`);
        continue;
      }
      assert.ok(existsSync(target), `${name(file)} imports ${specifier}, which does not exist`);
      const same = dirname(target) === dirname(file) && floorOf(file) !== 'bridge.js' && floorOf(file) !== 'main.js';
      assert.ok(
        same || FLOORS.indexOf(floorOf(target)) < floor,
        `${name(file)} imports ${name(target)} on the same or a higher floor`,
      );
    }
  }
});

test('no circle of imports', () => {
  const done = new Set();
  const path = [];
  const visit = (file) => {
    if (done.has(file)) return;
    const at = path.indexOf(file);
    assert.ok(at < 0, `circle: ${[...path.slice(at), file].map(name).join(' → ')}`);
    path.push(file);
    for (const { target } of graph.get(file) ?? []) if (target && graph.has(target)) visit(target);
    path.pop();
    done.add(file);
  };
  for (const file of graph.keys()) visit(file);
});
