// The one subscription through which the server list (and the form's group select)
// learn that something they show has changed. Storage and the flows announce a
// change; the drawing modules subscribe at start-up. So nothing that changes the
// lists imports the code that draws them, and no module waits on another in a circle.
//
// A change may say what happened to the groups:
//   { groups: 'reset' }  the group select is refilled with no group chosen
//   { groups: 'keep' }   the group select is refilled keeping its choice
// Without it only the list is redrawn.

const subscribers = new Set();

// Returns a function that ends the subscription.
export function onListChange(subscriber) {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

// Subscribers run in the order they subscribed.
export function listChanged(change = {}) {
  for (const subscriber of [...subscribers]) subscriber(change);
}
