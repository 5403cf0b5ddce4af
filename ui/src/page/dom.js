// The two element helpers every drawing module uses.
export const el = (id) => document.getElementById(id);

// A new element of the kind, with a class and a text (each optional). Texts go in as
// text, never as markup.
export function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}
