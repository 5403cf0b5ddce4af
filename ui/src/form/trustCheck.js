// Trust on first use, and a loud warning when a key changed: a connect that the
// backend refuses for an untrusted key asks the user, and only with the user's
// consent runs once more, trusting the key shown. The page never accepts a key by
// itself, and never asks twice: a retry that meets yet another key ends the attempt.
// Used for SSH host keys; the Remote Desktop certificates take the same path with
// a subject of their own (see core/hostKeyPrompt.js).
import { keyChangedAgainMessage, keyQuestion, parseKeyRefusal } from '../core/hostKeyPrompt.js';

/**
 * subject   the kind of key (texts and refusal prefixes)
 * trusted   the fingerprint to offer first, or null
 * attempt   (fingerprint) => promise of the connect's answer
 * accept    (fingerprint) => void, records a key the user accepted, before the retry
 * Resolves with the answer; rejects with an error text.
 */
export async function connectTrustingKey({ subject, trusted, attempt, accept }) {
  try {
    return await attempt(trusted);
  } catch (error) {
    const refusal = parseKeyRefusal(error, subject);
    if (!refusal) throw error;
    if (!window.confirm(keyQuestion(refusal, subject))) throw subject.declined;
    accept(refusal.fingerprint);
    try {
      return await attempt(refusal.fingerprint);
    } catch (retryError) {
      const again = parseKeyRefusal(retryError, subject);
      throw again ? keyChangedAgainMessage(again, subject) : retryError;
    }
  }
}
