// Page state shared by the modules. Kept in memory only; nothing here is stored.
export const state = {
  // Server record that the form edits; null while the form describes a new server.
  loadedServerId: null,
  // Whether the loaded server has a saved password, as the backend last answered.
  hasSavedPassword: false,
  // Fingerprint trusted for the form's server (the record's, or one just accepted),
  // and the address ({ host, port }) it was accepted for: it is offered to that
  // address only.
  // The system ("ssh" or "rdp") it belongs to: an SSH host key and a Remote
  // Desktop certificate are never held against each other.
  knownFingerprint: null,
  knownFingerprintAddress: null,
  knownFingerprintSystem: null,
  // "ssh" or "rdp": the list's tab and the form's mode always change together.
  currentSystem: 'ssh',
  // Session whose output the terminal shows; null when none is active.
  activeSessionId: null,
  // Whether new output scrolls the terminal to its last line.
  followOutput: true,
  // Batch mode of the server list and the ids ticked in it.
  batchMode: false,
  batchSelection: new Set(),
  // Set while the save flow, or a connect flow, waits on the backend. Those flows
  // write the loaded server's record after their waits, so while one runs the form
  // keeps its server, and a second run of the same flow is refused.
  saving: false,
  connecting: false,
};
