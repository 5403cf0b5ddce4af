// What a test or the benchmark driving the page reads of the terminal, whatever
// renderer draws it: the WebGL renderer draws into a canvas and leaves no text in
// the document. Only under automation (navigator.webdriver: WebDriver, the browser
// tests); a user's page exposes nothing.
export function exposeTerminalToAutomation(terminal, host) {
  if (!navigator.webdriver) return;
  const viewportLine = (row) => terminal.buffer.active.getLine(terminal.buffer.active.viewportY + row);
  const rowText = (row) => viewportLine(row)?.translateToString(true) ?? '';
  // What each visible row showed when the renderer last drew it.
  const drawn = [];
  terminal.onRender(({ start, end }) => {
    for (let row = start; row <= end; row++) drawn[row] = rowText(row);
    drawn.length = terminal.rows;
  });
  // A reset or a switch of buffer clears the renderer's drawing until it next draws.
  terminal.buffer.onBufferChange(() => {
    drawn.length = 0;
  });
  window.__qelTerminal = Object.freeze({
    // The renderer drawing now: "dom" or "webgl".
    renderer: () => host.dataset.renderer,
    size: () => ({ cols: terminal.cols, rows: terminal.rows }),
    // The visible rows' text as the buffer holds it now, one string per row, trailing
    // blanks cut; written output is there once parsed, before it is drawn.
    rows: () => Array.from({ length: terminal.rows }, (_, row) => rowText(row)),
    // The same as the renderer last drew it: what the user sees.
    drawnRows: () => Array.from({ length: terminal.rows }, (_, row) => drawn[row] ?? ''),
    // The palette index of the foreground of the first visible cell that starts
    // text, or null (default colour or another colour mode); undefined if no row has it.
    foregroundOf(text) {
      for (let row = 0; row < terminal.rows; row++) {
        const line = viewportLine(row);
        if (!line) continue;
        // A wide character takes two cells and one place in the text: map back.
        let chars = '';
        const cellAt = [];
        for (let x = 0; x < line.length; x++) {
          const cell = line.getCell(x);
          if (cell.getWidth() === 0) continue;
          const c = cell.getChars() || ' ';
          for (let i = 0; i < c.length; i++) cellAt.push(x);
          chars += c;
        }
        const at = chars.indexOf(text);
        if (at < 0) continue;
        const cell = line.getCell(cellAt[at]);
        return cell.isFgPalette() ? cell.getFgColor() : null;
      }
      return undefined;
    },
    // Calls back after each drawing of rows (first and last row drawn); answers a
    // function that stops it.
    onRender(callback) {
      const subscription = terminal.onRender(({ start, end }) => callback(start, end));
      return () => subscription.dispose();
    },
  });
}
