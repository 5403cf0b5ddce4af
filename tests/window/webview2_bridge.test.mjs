// The WebView2 window's bridge script, run in a fresh script context with a
// stand-in for the engine's chrome.webview object (its errors are of that
// context's classes, hence the checks by name): requests and their answers,
// events as JSON and as shared bytes, and what the page may not change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.env.QEL_WEBVIEW2_BRIDGE_JS, 'utf8');

function loadBridge({ sharedBuffers = true } = {}) {
  const listeners = new Map();
  const posted = [];
  const released = [];
  const webview = {
    postMessage: (message) => posted.push(message),
    addEventListener: (type, handler) => listeners.set(type, handler),
  };
  if (sharedBuffers) webview.releaseBuffer = (buffer) => released.push(buffer);
  const window = { chrome: { webview } };
  window.btoa = (text) => Buffer.from(text, 'latin1').toString('base64');
  // A listener's failure is thrown again in a task of its own; kept here.
  const thrown = [];
  const deferred = (task) => {
    try {
      task();
    } catch (error) {
      thrown.push(error);
    }
  };
  const context = vm.createContext({ window, TextDecoder, queueMicrotask: deferred });
  vm.runInContext(source, context);
  const dispatch = (type, event) => listeners.get(type)(event);
  return { qel: window.__qel, window, posted, released, thrown, dispatch };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

test('a request goes out as JSON text and its answer settles the right promise', async () => {
  const { qel, posted, dispatch } = loadBridge();
  const first = qel.invoke('connect_ssh', { host: 'h', password: 'p' });
  const second = qel.invoke('disconnect_ssh');
  const [a, b] = posted.map((text) => JSON.parse(text));
  assert.equal(typeof posted[0], 'string');
  assert.deepEqual({ cmd: a.cmd, args: a.args }, { cmd: 'connect_ssh', args: { host: 'h', password: 'p' } });
  assert.deepEqual({ cmd: b.cmd, args: b.args }, { cmd: 'disconnect_ssh', args: {} });
  assert.notEqual(a.id, b.id);
  dispatch('message', { data: { id: b.id, error: '会话不存在' } });
  dispatch('message', { data: { id: a.id, result: { sessionId: 's1' } } });
  dispatch('message', { data: { id: a.id, result: 'late duplicate' } });
  assert.deepEqual(await first, { sessionId: 's1' });
  await assert.rejects(second, (error) => error.name === 'Error' && error.message === '会话不存在');
});

test('a request that cannot be sent is rejected at once', async () => {
  const { qel, posted } = loadBridge();
  const isTypeError = (error) => error.name === 'TypeError';
  await assert.rejects(qel.invoke(42), isTypeError);
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(qel.invoke('x', cyclic), isTypeError);
  assert.equal(posted.length, 0);
});

test('events reach every listener in order, as JSON and as shared bytes', async () => {
  const { qel, released, thrown, dispatch } = loadBridge();
  const seen = [];
  await qel.listen('ssh-status', ({ payload }) => seen.push(['status', payload.status]));
  const stop = await qel.listen('ssh-output', ({ payload }) =>
    seen.push(['output', Array.from(payload.bytes ?? []), payload.data]),
  );
  await qel.listen('ssh-output', () => {
    throw new Error('one failing listener');
  });

  dispatch('message', { data: { events: [['ssh-status', { status: 'connected' }]] } });

  const line = JSON.stringify([
    ['ssh-output', { sessionId: 's', data: null }, 3],
    ['ssh-status', { status: 'closed' }],
    ['ssh-output', { sessionId: 's', data: null }, 1],
  ]);
  const body = new Uint8Array([...Buffer.from(`${line}\n`), 0, 1, 255, 104]);
  const shared = body.buffer;
  dispatch('sharedbufferreceived', { getBuffer: () => shared });
  assert.deepEqual(released, [shared], 'the shared memory is handed back');
  new Uint8Array(shared).fill(7); // released memory may change: the page kept a copy

  stop();
  dispatch('message', { data: { events: [['ssh-output', { data: 'aGk=' }]] } });
  await flush();
  assert.deepEqual(seen, [
    ['status', 'connected'],
    ['output', [0, 1, 255], 'AAH/'],
    ['status', 'closed'],
    ['output', [104], 'aA=='],
  ]);
  assert.equal(thrown.length, 3, 'the failing listener saw every output event');
});

test('a runtime without shared buffers still gets a working bridge', async () => {
  const { qel, posted, dispatch } = loadBridge({ sharedBuffers: false });
  const seen = [];
  await qel.listen('ssh-status', ({ payload }) => seen.push(payload.status));
  const answer = qel.invoke('has_server_password', { id: 'a' });
  dispatch('message', { data: { id: JSON.parse(posted[0]).id, result: true } });
  dispatch('message', { data: { events: [['ssh-status', { status: 'connected' }]] } });
  assert.equal(await answer, true);
  assert.deepEqual(seen, ['connected']);
});

test('the page cannot replace the bridge, and it names the platform', () => {
  const { qel, window } = loadBridge();
  assert.equal(qel.platform, 'Windows');
  assert.ok(Object.isFrozen(qel));
  assert.throws(
    () => {
      'use strict';
      window.__qel = {};
    },
    (error) => error.name === 'TypeError',
  );
  assert.equal(window.__qel, qel);
});
