#include "rdp/freerdp_client.hpp"

#include <unistd.h>

#include <vector>

#include "common/os/child_process.hpp"
#include "common/os/system_error.hpp"
#include "common/secure_wipe.hpp"

namespace qel::rdp {

namespace {

RdpStart failed(std::string text, bool not_found = false) {
  return {nullptr, RdpStartFailure{not_found, std::move(text)}};
}

class FreeRdpProcess final : public RdpProcess {
 public:
  explicit FreeRdpProcess(pid_t pid) : pid_(pid) {}
  std::optional<int> wait() override { return os::wait_child(pid_); }

 private:
  pid_t pid_;
};

// The one line the client reads: the password and a line feed, built in a buffer
// that is wiped, so no unwiped copy is left behind by a reallocation.
Secret password_line(const Secret& password) {
  std::string line;
  line.reserve(password.size() + 1);
  line.append(password.view());
  line += '\n';
  return Secret(std::move(line));
}

}  // namespace

FreeRdpClient::FreeRdpClient(ClientOutput output, std::string program)
    : output_(output), program_(std::move(program)) {}

RdpStart FreeRdpClient::start(RdpLogin login) {
  const auto path = os::find_program(program_);
  if (!path) return failed("program not found", true);
  // The client reads one line: a line feed or a NUL would cut the password short
  // and log in with the wrong one.
  if (login.password.view().find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
    return failed("the password holds a line break or a NUL, which FreeRDP cannot read");

  const std::string address_arg = "/v:" + login.server_address;
  const std::string user_arg = "/u:" + login.user;
  std::vector<const char*> argv = {program_.c_str(), address_arg.c_str(), user_arg.c_str(),
                                   "/from-stdin", "/cert:tofu"};
  if (login.fullscreen) argv.push_back("/f");

  int ends[2];
  if (!os::open_pipe(ends)) return failed(os::system_error_text(errno));
  os::Fd read_end(ends[0]);
  os::Fd write_end(ends[1]);

  os::ChildSetup setup;
  setup.stdin_fd = read_end.get();
  if (output_ == ClientOutput::to_stderr) setup.stdout_fd = STDERR_FILENO;
  const os::SpawnedChild child = os::spawn_child(*path, argv, setup);
  if (child.pid < 0) return failed(os::system_error_text(child.error));
  read_end.reset();

  const Secret line = password_line(login.password);
  login.password.wipe_now();
  os::write_all_to_pipe(write_end.get(), line.view().data(), line.size());
  return {std::make_unique<FreeRdpProcess>(child.pid), std::nullopt};
}

std::unique_ptr<RdpClient> make_platform_rdp_client(ClientOutput output) {
  return std::make_unique<FreeRdpClient>(output);
}

}  // namespace qel::rdp
