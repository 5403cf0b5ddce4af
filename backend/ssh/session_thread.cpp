#include "ssh/session_thread.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "ssh/ssh_texts.hpp"
#include "ssh/thread_name.hpp"

namespace qel::ssh {

Result<void> start_session_thread(SessionThreadState state) {
  // Shared with the thread, so that a thread that cannot start leaves the state
  // here to be released on return.
  auto owned = std::make_shared<SessionThreadState>(std::move(state));
  try {
    std::thread thread([owned] {
      name_this_thread("qel-session");
      run_session(std::move(*owned));
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return fail(std::string(texts::kThreadFailed) + e.what());
  }
  return {};
}

}  // namespace qel::ssh
