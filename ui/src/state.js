// Page state shared by the modules. Kept in memory only; nothing here is stored.
export const state = {
  // Server record that the form edits; null while the form describes a new server.
  loadedServerId: null,
  // Whether the loaded server has a saved password, as the backend last answered.
  hasSavedPassword: false,
  // Fingerprint trusted for the form's server: the record's, or one just accepted.
  knownFingerprint: null,
  // "ssh" or "rdp": the list's tab and the form's mode always change together.
  currentSystem: 'ssh',
  // Session whose output the terminal shows; null when none is active.
  activeSessionId: null,
  // Whether new output scrolls the terminal to its last line.
  followOutput: true,
  // Batch mode of the server list and the ids ticked in it.
  batchMode: false,
  batchSelection: new Set(),
};

// Redraw hooks. Storage operations end with a redraw of the list or a refill of the
// form's group select; the modules that draw those register themselves here at start-up,
// so the pure storage module never imports DOM code.
// refreshGroupSelect(groupId) refills the form's group select and chooses groupId
// (null: no group chosen); selectedGroupId() tells the group the select shows now, so a
// refill can keep the user's choice.
export const hooks = {
  renderServerList: () => {},
  refreshGroupSelect: (_groupId) => {},
  selectedGroupId: () => null,
};
