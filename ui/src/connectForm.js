// Placeholder until the connection form lands; the module keeps these exports.
import { hooks } from './state.js';

export function showFormMessage(_text, _type = 'error') {}

export function refreshGroupSelect(_groupId) {}

export function setupConnectForm() {
  hooks.refreshGroupSelect = refreshGroupSelect;
}
