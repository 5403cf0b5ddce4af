// What a test or the benchmark driving the page reads of the terminal, whatever
// renderer draws it: the WebGL renderer draws into a canvas and leaves no text in
// the document. Only under automation (navigator.webdriver: WebDriver, the browser
// tests); a user's page exposes nothing.
export function exposeTerminalToAutomation(terminal, host) {
  if (!navigator.webdriver) return;
  const viewportLine = (row) => terminal.buffer.active.getLine(terminal.buffer.active.viewportY + row);
  window.__qelTerminal = Object.freeze({
    // The renderer drawing now: "dom" or "webgl".
    renderer: () => host.dataset.renderer,
    size: () => ({ cols: terminal.cols, rows: terminal.rows }),
    // The visible rows' text, one string per row, trailing blanks cut.
    rows: () => Array.from({ length: terminal.rows }, (_, row) => viewportLine(row)?.translateToString(true) ?? ''),
    // The palette index of the foreground of the first visible cell that starts
    // text, or null (default colour or another colour mode); undefined if no row has it.
    foregroundOf(text) {
      for (let row = 0; row < terminal.rows; row++) {
        const line = viewportLine(row);
        const at = line?.translateToString(false).indexOf(text) ?? -1;
        if (at < 0) continue;
        const cell = line.getCell(at);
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
