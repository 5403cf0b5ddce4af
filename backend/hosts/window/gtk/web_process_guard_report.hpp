// The message by which a web process tells the window that the guard runs in it.
#pragma once

namespace qel::window {

// The message the web-process guard (web_process_guard.cpp) sends to the web
// view for each page made in its process, once the process keeps its memory to
// itself. The window serves the page only to a process that sent it
// (guard_gate.hpp): a guard file that is there but does not load would
// otherwise leave the page in an open process without a word.
inline constexpr char kGuardReportMessage[] = "qel-web-process-guarded";

}  // namespace qel::window
