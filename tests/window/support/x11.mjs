// Real X input and window facts for tests that need what WebDriver cannot do
// (an HTML drag and drop, a right click, the window's icon property).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function x11(display, command, args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display.display } });
  return stdout;
}

// The program's top-level window id, found by its title.
export async function windowId(display, title = 'QEL') {
  const out = await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  return out.trim().split('\n')[0];
}

// The visible top-level window of a process (by _NET_WM_PID).
export async function windowOfProcess(display, pid) {
  const out = await x11(display, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
  return out.trim().split('\n')[0];
}

// Presses button 1 at `from`, moves in steps to `to` and releases: a real drag.
export async function drag(display, from, to, steps = 12) {
  await x11(display, 'xdotool', ['mousemove', String(from.x), String(from.y), 'mousedown', '1']);
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await x11(display, 'xdotool', ['mousemove', String(x), String(y), 'sleep', '0.03']);
  }
  await x11(display, 'xdotool', ['sleep', '0.1', 'mouseup', '1']);
}

// Windows currently mapped on the screen (popup menus included).
export async function viewableWindows(display) {
  const out = await x11(display, 'xwininfo', ['-root', '-tree']);
  const ids = [];
  for (const m of out.matchAll(/^\s+(0x[0-9a-f]+) /gm)) ids.push(m[1]);
  const viewable = [];
  for (const id of ids) {
    const info = await x11(display, 'xwininfo', ['-id', id]).catch(() => '');
    if (/Map State: IsViewable/.test(info)) viewable.push(id);
  }
  return viewable;
}
