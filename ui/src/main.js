// Placeholder start-up: proves the bridge until the real page lands.
import { invoke } from './bridge.js';

const line = document.getElementById('bridgeCheck');
invoke('disconnect_ssh', { sessionId: 'none' })
  .then((v) => { line.textContent = `bridge ok: ${JSON.stringify(v)}`; })
  .catch((e) => { line.textContent = `bridge error: ${e.message ?? e}`; });
