// Which fingerprint the page may offer the backend as trusted for a connect.
//
// A fingerprint the user accepted says "this key belongs to the server at this
// address" and nothing more. When the host or the port of a saved server is edited,
// the key recorded for the old address must not be held against the new one:
// offering it would turn the first-use question into the changed-key warning, and
// accepting that warning would write the new server's key over the old server's, so
// users would learn to click through the one dialog that protects them. So a
// fingerprint is stored with the address it was accepted for, and offered to that
// address only.
//
// Pure and kind-neutral: SSH host keys use HOST_KEY_FIELDS; the Remote Desktop
// certificates follow the same rule with fields of their own.

// The record fields that hold one kind of fingerprint and its address.
export const HOST_KEY_FIELDS = Object.freeze({ fingerprint: 'fingerprint', address: 'fingerprintAddress' });

// { host, port } of anything that has a host and a port (a record, the form's values).
export function addressOf(source) {
  return { host: String(source?.host ?? '').trim(), port: Number(source?.port) };
}

// Host names (and the hex digits of IPv6 addresses) do not depend on case.
export function sameAddress(a, b) {
  if (!a || !b) return false;
  return String(a.host).toLowerCase() === String(b.host).toLowerCase() && Number(a.port) === Number(b.port);
}

function isAddress(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof value.host === 'string' &&
    value.host !== '' &&
    Number.isInteger(value.port) &&
    value.port >= 1 &&
    value.port <= 65535
  );
}

/**
 * The record's trust: { fingerprint, address }, or null when it has no fingerprint.
 * A fingerprint stored before addresses were kept (or with an unreadable address)
 * counts as accepted for the record's own host and port: that is where the versions
 * that wrote it connected, and it keeps their users from being asked again.
 */
export function recordTrust(record, fields = HOST_KEY_FIELDS) {
  const fingerprint = record?.[fields.fingerprint];
  if (typeof fingerprint !== 'string' || fingerprint === '') return null;
  const stored = record[fields.address];
  const address = isAddress(stored) ? { host: stored.host, port: stored.port } : addressOf(record);
  return { fingerprint, address };
}

// The fingerprint to offer when connecting to this address; null means first use.
export function trustedFingerprint(trust, address) {
  return trust && sameAddress(trust.address, address) ? trust.fingerprint : null;
}

// The first of the candidates (trusts or nulls, in order of preference) that was
// accepted for this address, or null.
export function trustFor(candidates, address) {
  return candidates.find((trust) => trust && sameAddress(trust.address, address)) ?? null;
}

// The record fields that store a trust, in the order they are written; {} for none.
export function trustFields(trust, fields = HOST_KEY_FIELDS) {
  if (!trust) return {};
  return {
    [fields.fingerprint]: trust.fingerprint,
    [fields.address]: { host: trust.address.host, port: trust.address.port },
  };
}
