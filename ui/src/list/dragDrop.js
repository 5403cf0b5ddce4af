// Dragging servers within the shown system: onto an item puts the dragged server
// directly before it (in its group), onto a group heading puts it at the end of
// that group. Storage refuses a move across systems as well.
import { loadServers, moveServer, systemOf } from '../core/storage.js';

let draggedServerId = null;

export function isDragging() {
  return draggedServerId !== null;
}

function draggedSystem() {
  if (!draggedServerId) return null;
  const record = loadServers().find((server) => server.id === draggedServerId);
  return record ? systemOf(record) : null;
}

function clearDragMarks() {
  for (const node of document.querySelectorAll('.is-dragging, .is-drop-target')) {
    node.classList.remove('is-dragging', 'is-drop-target');
  }
}

function endDrag() {
  draggedServerId = null;
  clearDragMarks();
}

// Leaving for a child of the same element is no leave.
function leaves(element, event) {
  return !(event.relatedTarget instanceof Node && element.contains(event.relatedTarget));
}

// A drag that carries files comes from outside the page (a file manager, the
// desktop): the page takes none. Caught before any element of the page sees
// it and accepted with no effect, so that neither a list item nor a text field
// takes it and the engine does not open the file in place of the page.
export function refuseFileDrags(target) {
  for (const type of ['dragenter', 'dragover', 'drop']) {
    target.addEventListener(
      type,
      (event) => {
        if (!event.dataTransfer?.types.includes('Files')) return;
        event.preventDefault();
        event.stopPropagation();
        event.dataTransfer.dropEffect = 'none';
      },
      true,
    );
  }
}

export function makeItemDraggable(item, record) {
  item.draggable = true;
  item.addEventListener('dragstart', (event) => {
    draggedServerId = record.id;
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', record.id);
    requestAnimationFrame(() => {
      if (draggedServerId === record.id) item.classList.add('is-dragging');
    });
  });
  item.addEventListener('dragend', endDrag);
  item.addEventListener('dragover', (event) => {
    if (!draggedServerId || draggedServerId === record.id) return;
    if (draggedSystem() !== systemOf(record)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    item.classList.add('is-drop-target');
  });
  item.addEventListener('dragleave', (event) => {
    if (leaves(item, event)) item.classList.remove('is-drop-target');
  });
  item.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    item.classList.remove('is-drop-target');
    const dragged = draggedServerId;
    // The redraw below removes the dragged element, whose dragend then never
    // reaches the page: the drag ends here.
    endDrag();
    if (dragged && dragged !== record.id) moveServer(dragged, record.groupId ?? '', record.id);
  });
}

export function makeHeadingDropTarget(heading, system, group) {
  heading.addEventListener('dragover', (event) => {
    if (draggedSystem() !== system) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    heading.classList.add('is-drop-target');
  });
  heading.addEventListener('dragleave', (event) => {
    if (leaves(heading, event)) heading.classList.remove('is-drop-target');
  });
  heading.addEventListener('drop', (event) => {
    event.preventDefault();
    heading.classList.remove('is-drop-target');
    const dragged = draggedServerId;
    endDrag();
    if (dragged) moveServer(dragged, group ? group.id : '');
  });
}
