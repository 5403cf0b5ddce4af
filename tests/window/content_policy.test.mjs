// The page's policy also shuts what the page never uses: an injected <base>
// cannot move its relative URLs, an injected form cannot send what was typed
// anywhere (not even to the page's own origin), and no <object> loads.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, startDisplay } from './support/webdriver.mjs';

let display, profile, app;

before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop()));

test('base, form and object are refused by the policy', async () => {
  const result = await app.session.executeAsync(`
    const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const base = document.createElement('base');
    base.href = 'http://127.0.0.1:9/';
    document.head.append(base);
    const object = document.createElement('object');
    object.data = '/index.html';
    document.body.append(object);
    const form = document.createElement('form');
    form.method = 'post';
    form.action = '/index.html';
    const field = document.createElement('input');
    field.name = 'password';
    field.value = 'typed';
    form.append(field);
    document.body.append(form);
    form.submit();
    setTimeout(() => done({ violations: [...new Set(violations)].sort(), base: document.baseURI,
      page: location.href }), 500);`);
  assert.deepEqual(result.violations.filter((d) => ['base-uri', 'form-action', 'object-src'].includes(d)),
    ['base-uri', 'form-action', 'object-src']);
  assert.equal(result.base, 'qel://localhost/index.html');
  assert.equal(result.page, 'qel://localhost/index.html');
});

// (The events address itself is in use by every window test that waits for an event.)
test('the page may fetch its events address and nothing else', async () => {
  const result = await app.session.executeAsync(`
    const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
    const tryFetch = (url) => fetch(url, { cache: 'no-store' }).then(() => 'fetched', () => 'refused');
    Promise.all(['/index.html', 'qel://localhost/assets/app.css', 'http://127.0.0.1:9/']
      .map(tryFetch)).then((outcomes) => setTimeout(() => done({ outcomes, violations }), 200));`);
  assert.deepEqual(result.outcomes, ['refused', 'refused', 'refused']);
  assert.equal(result.violations.length, 3);
});
