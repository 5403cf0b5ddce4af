// Watches one X window from the X server's side, for the end-to-end bench: every
// key press the server handles (XRecord, whatever client sent it — xdotool here)
// and every drawing into the window or its children (XDamage). Each line on
// stdout is one event with the wall clock in microseconds when this probe got it,
// so that the bench can set the page's own timestamps beside them:
//   key <us> <keycode>
//   damage <us> <x> <y> <width> <height>
// Both arrive over the same kind of connection to the same server, so the time
// from a key to the next drawing is what a person would see, for any program.
// Runs until stdin closes.  Usage: qel-e2e-x-probe WINDOW_ID
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

long long now_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void watch_tree(Display* display, Window window, std::vector<Damage>& damages) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return;
  // An input-only window never holds a drawing (and cannot be watched).
  if (attributes.c_class == InputOutput)
    damages.push_back(XDamageCreate(display, window, XDamageReportRawRectangles));
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) watch_tree(display, children[i], damages);
  if (children != nullptr) XFree(children);
}

void on_record(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordFromServer && data->data != nullptr) {
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    if (event->u.u.type == KeyPress) {
      std::printf("key %lld %u\n", now_us(), static_cast<unsigned>(event->u.u.detail));
      std::fflush(stdout);
    }
  }
  XRecordFreeData(data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  Display* drawing = XOpenDisplay(nullptr);
  Display* control = XOpenDisplay(nullptr);
  Display* recording = XOpenDisplay(nullptr);
  if (drawing == nullptr || control == nullptr || recording == nullptr) {
    std::fprintf(stderr, "x-probe: no display\n");
    return 1;
  }
  int damage_event = 0;
  int damage_error = 0;
  int major = 0;
  int minor = 0;
  if (!XDamageQueryExtension(drawing, &damage_event, &damage_error) ||
      !XRecordQueryVersion(control, &major, &minor)) {
    std::fprintf(stderr, "x-probe: the server has no DAMAGE or RECORD\n");
    return 1;
  }
  std::vector<Damage> damages;
  watch_tree(drawing, target, damages);
  XFlush(drawing);

  XRecordClientSpec clients = XRecordAllClients;
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = KeyPress;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XFree(range);
  XSync(control, False);
  if (XRecordEnableContextAsync(recording, context, on_record, nullptr) == 0) {
    std::fprintf(stderr, "x-probe: cannot record\n");
    return 1;
  }
  std::printf("ready %lld\n", now_us());
  std::fflush(stdout);

  pollfd fds[3] = {{ConnectionNumber(drawing), POLLIN, 0},
                   {ConnectionNumber(recording), POLLIN, 0},
                   {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(drawing) > 0) {
      XEvent event;
      XNextEvent(drawing, &event);
      if (event.type == damage_event + XDamageNotify) {
        const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
        std::printf("damage %lld %d %d %d %d\n", now_us(), notify->area.x, notify->area.y,
                    notify->area.width, notify->area.height);
        std::fflush(stdout);
      }
    }
    XRecordProcessReplies(recording);
    if (poll(fds, 3, -1) < 0) break;
    if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  // The recording connection still waits for the context's last reply, so closing
  // it would block: the process ends and the server drops all three.
  XRecordDisableContext(control, context);
  XFlush(control);
  std::fflush(stdout);
  std::_Exit(0);
}
