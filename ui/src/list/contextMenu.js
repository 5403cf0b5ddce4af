// The server item's own context menu: one entry, "删除服务器". It replaces the web
// view's menu on server items and closes on any press elsewhere, Escape or a
// scroll of the list.
import { deleteServer } from './serverDelete.js';

// Keeps the menu this far inside the window's edges.
const EDGE_GAP = 8;

let contextMenuServerId = null;

const menu = () => document.getElementById('serverContextMenu');

export function menuPosition(pointerX, pointerY, menuWidth, menuHeight, viewWidth, viewHeight) {
  return {
    left: Math.max(0, Math.min(pointerX, viewWidth - menuWidth - EDGE_GAP)),
    top: Math.max(0, Math.min(pointerY, viewHeight - menuHeight - EDGE_GAP)),
  };
}

export function openContextMenu(event, serverId) {
  event.preventDefault();
  contextMenuServerId = serverId;
  const box = menu();
  box.hidden = false;
  const { width, height } = box.getBoundingClientRect();
  const { left, top } = menuPosition(
    event.clientX,
    event.clientY,
    width,
    height,
    window.innerWidth,
    window.innerHeight,
  );
  box.style.left = `${left}px`;
  box.style.top = `${top}px`;
  document.getElementById('deleteServerMenuItem').focus();
}

export function closeContextMenu() {
  menu().hidden = true;
  contextMenuServerId = null;
}

function isOpen() {
  return !menu().hidden;
}

export function setupContextMenu() {
  document.getElementById('deleteServerMenuItem').addEventListener('click', () => {
    // Closing clears the target, so take it first.
    const id = contextMenuServerId;
    closeContextMenu();
    if (id) deleteServer(id);
  });
  document.addEventListener(
    'pointerdown',
    (event) => {
      if (isOpen() && !menu().contains(event.target)) closeContextMenu();
    },
    true,
  );
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isOpen()) closeContextMenu();
  });
  document.getElementById('serverList').addEventListener('scroll', () => {
    if (isOpen()) closeContextMenu();
  });
  // A menu placed for the old window size could now stand outside it.
  window.addEventListener('resize', () => {
    if (isOpen()) closeContextMenu();
  });
}
