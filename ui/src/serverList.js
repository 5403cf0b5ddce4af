// Placeholder until the server list panel lands; the module keeps these exports.
import { hooks } from './state.js';

export function renderServerList() {}

export function setupServerList() {
  hooks.renderServerList = renderServerList;
}
