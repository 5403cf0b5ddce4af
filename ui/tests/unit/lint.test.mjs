// The lint rule that keeps src/core/ free of the browser, tried on small modules
// as if they lay in core/ and elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const eslint = new ESLint({ cwd: ui });

async function problems(code, where) {
  const [result] = await eslint.lintText(code, { filePath: join(ui, where) });
  return result.messages.map((message) => message.ruleId ?? message.message);
}

test('a core module that touches the browser fails the lint', async (t) => {
  const touches = [
    'export const title = () => document.title;',
    'export const width = () => window.innerWidth;',
    'export const read = (key) => localStorage.getItem(key);',
    'export const read = (key) => globalThis.localStorage.getItem(key);',
    'export const doc = () => globalThis.document;',
    'export const later = (f) => requestAnimationFrame(f);',
    'export const option = () => new Option("a", "b");',
    'export const ask = () => confirm("?");',
  ];
  for (const code of touches) {
    await t.test(code, async () => {
      const found = await problems(code, 'src/core/probe.js');
      assert.ok(found.length > 0, 'no problem reported');
    });
  }
});

test('what core modules may use passes, and the DOM is fine outside core', async () => {
  const pure = [
    'export const id = () => crypto.randomUUID();',
    'export const bytes = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));',
    'export const copy = (v) => JSON.parse(JSON.stringify(v));',
  ].join('\n');
  assert.deepEqual(await problems(pure, 'src/core/probe.js'), []);
  assert.deepEqual(await problems('export const title = () => document.title;', 'src/form/probe.js'), []);
});

test('the page\'s own modules pass the lint', async () => {
  const results = await eslint.lintFiles(['src', 'eslint.config.js', 'build.mjs']);
  const found = results.flatMap((r) => r.messages.map((m) => `${r.filePath}:${m.line} ${m.ruleId}: ${m.message}`));
  assert.deepEqual(found, []);
});
