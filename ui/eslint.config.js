// Lint of the page. Above all it keeps src/core/ free of the browser: the modules
// there hold the page's rules and data, run under node --test as they run in the
// page, and must stay that way, as a terminal library keeps its core apart from
// the code that draws. A core module that reaches for the document, the window or
// anything else of the browser fails the lint (and with it the test command).
import js from '@eslint/js';
import globals from 'globals';

// What a core module may use beyond the language itself: present in browsers and
// in Node alike, and none of it the page's document or window.
const coreGlobals = {
  atob: 'readonly',
  btoa: 'readonly',
  console: 'readonly',
  crypto: 'readonly',
  queueMicrotask: 'readonly',
  structuredClone: 'readonly',
  TextDecoder: 'readonly',
  TextEncoder: 'readonly',
};

// Named so that the message says why, not only that the name is unknown.
const browserOnly = [
  'document',
  'window',
  'self',
  'navigator',
  'location',
  'history',
  'localStorage',
  'sessionStorage',
  'alert',
  'confirm',
  'prompt',
  'requestAnimationFrame',
  'getComputedStyle',
  'matchMedia',
  'ResizeObserver',
  'MutationObserver',
  'Element',
  'HTMLElement',
  'Node',
  'Option',
  'Event',
];
const coreMessage = 'src/core/ is DOM-free: take it as an argument, or move the code out of core/.';

export default [
  { ignores: ['dist/**', 'node_modules/**', 'mutation/node_modules/**', 'mutation/.stryker-tmp/**', 'mutation/reports/**'] },
  js.configs.recommended,
  {
    files: ['src/**/*.js'],
    ignores: ['src/core/**'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['src/core/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: coreGlobals },
    rules: {
      'no-undef': 'error',
      'no-restricted-globals': ['error', ...browserOnly.map((name) => ({ name, message: coreMessage }))],
      'no-restricted-properties': [
        'error',
        ...browserOnly.map((property) => ({ object: 'globalThis', property, message: coreMessage })),
      ],
    },
  },
  {
    files: ['*.js', '*.mjs', 'tests/**/*.mjs', 'mutation/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node } },
  },
  {
    // Browser tests hand functions to the page, which run there.
    files: ['tests/browser/**/*.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
