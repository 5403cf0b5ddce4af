// Events from backend threads reach listen() handlers in the page: in order, with
// their payload keys in the sender's order, batched under a flood, and only for
// live subscriptions. Uses qel-event-probe, the same shell with test commands that
// emit from a thread of their own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, startDisplay } from './support/webdriver.mjs';

let display, profile, app;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile, binary: process.env.QEL_EVENT_PROBE });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop()));

// Subscribes, asks the probe for `count` events and collects what arrives.
function collect(count, event = 'ssh-output') {
  return app.session.executeAsync(`
    const [count, event, done] = arguments;
    const seen = [];
    window.__qel.listen(event, (e) => {
      const bytes = e.payload.bytes;
      seen.push({
        keys: Object.keys(e.payload), payload: e.payload, name: e.event,
        bytes: bytes instanceof Uint8Array ? Array.from(bytes) : null,
      });
      if (seen.length === count) setTimeout(() => done(seen), 200);
    }).then(async () => {
      await window.__qel.invoke('emit_test_events', { event, count });
    });`, [count, event]);
}

test('an event from another thread arrives with its payload in order', async () => {
  const [first, second] = await collect(2, 'ssh-status');
  assert.equal(first.name, 'ssh-status');
  assert.deepEqual(first.keys, ['session_id', 'seq', 'data']);
  // Text that is not UTF-8 cannot reach the page as it is.
  assert.deepEqual(first.payload, { session_id: 'probe', seq: '0', data: 'a\uFFFDb' });
  assert.deepEqual(second.payload, { session_id: 'probe', seq: '1', data: 'x' });
  assert.equal(first.bytes, null);
});

test('terminal output arrives as its bytes, and as Base64 for a listener that asks', async () => {
  const [first, second] = await collect(2);
  assert.equal(first.name, 'ssh-output');
  assert.deepEqual(first.keys, ['session_id', 'seq', 'data']);
  assert.deepEqual(first.bytes, [0x61, 0xff, 0x62]);
  assert.deepEqual(first.payload, { session_id: 'probe', seq: '0', data: 'Yf9i' });
  assert.deepEqual(second.bytes, [0x78]);
  assert.deepEqual(second.payload, { session_id: 'probe', seq: '1', data: 'eA==' });
});

test('a flood of events all arrive, in order, without starving the page', async () => {
  const count = 20000;
  const seen = await collect(count);
  assert.equal(seen.length, count);
  seen.forEach((e, i) => {
    assert.equal(e.payload.seq, String(i));
    assert.deepEqual(e.bytes, i === 0 ? [0x61, 0xff, 0x62] : [0x78]);
  });
  assert.equal(await app.session.execute('return 1 + 1'), 2);
});

test('every listener gets the event; a throwing one does not stop the others; unlisten ends it', async () => {
  const result = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const got = { a: 0, b: 0, gone: 0, other: 0 };
    (async () => {
      await window.__qel.listen('ssh-status', () => { got.a++; throw new Error('handler fault'); });
      await window.__qel.listen('ssh-status', () => { got.b++; });
      await window.__qel.listen('ssh-output', () => { got.other++; });
      const unlisten = await window.__qel.listen('ssh-status', () => { got.gone++; });
      unlisten();
      await window.__qel.invoke('emit_test_events', { event: 'ssh-status', count: 3 });
      setTimeout(() => done(got), 1000);
    })();`);
  assert.deepEqual(result, { a: 3, b: 3, gone: 0, other: 0 });
});

test('subscriptions end with the page: a reload starts with none', async () => {
  await app.session.execute(`
    window.__qel.listen('ssh-status', () => { localStorage.setItem('stale-handler', 'called'); });
    location.reload();`);
  await app.waitForPage();
  const result = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    let fresh = 0;
    window.__qel.listen('ssh-status', () => { fresh++; }).then(async () => {
      await window.__qel.invoke('emit_test_events', { event: 'ssh-status', count: 2 });
      setTimeout(() => done({ fresh, stale: localStorage.getItem('stale-handler') }), 1000);
    });`);
  assert.deepEqual(result, { fresh: 2, stale: null });
});

test('answers from other threads arrive, and a reply nobody answers still settles', async () => {
  assert.deepEqual(await app.invoke('answer_from_worker'), { ok: 'worker' });
  const dropped = await app.invoke('drop_reply');
  assert.equal(dropped.isError, true);
  assert.ok(dropped.error.startsWith('命令执行失败：'), dropped.error);
});
