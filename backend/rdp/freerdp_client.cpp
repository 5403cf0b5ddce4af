#include "rdp/freerdp_client.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/build_info.hpp"
#include "common/os/child_process.hpp"
#include "common/os/system_error.hpp"
#include "common/secure_wipe.hpp"
#include "rdp/freerdp_output.hpp"
#include "rdp/freerdp_process.hpp"
#include "rdp/rdp_rules.hpp"

namespace qel::rdp {

namespace {

RdpStartFailure not_installed(const std::string& program) {
  return {"未找到 " + program + "，请先安装 FreeRDP（软件包 freerdp2-x11）。"};
}

RdpStart failed(std::string text) {
  return {nullptr, RdpStartFailure{std::move(text)}};
}

// The one line the client reads: the password and a line feed, built in a buffer
// that is wiped, so no unwiped copy is left behind by a reallocation.
Secret password_line(const Secret& password) {
  std::string line;
  line.reserve(password.size() + 1);
  line.append(password.view());
  line += '\n';
  return Secret(std::move(line));
}

// A configuration folder of the client's own for one launch, fresh and empty.
// FreeRDP trusts what its known_hosts2 file holds over a pin, and it writes that
// file even for a certificate it refused; in a folder nobody else uses, the pin
// alone decides. It lies in the user's runtime folder (private, and emptied at
// log-out should this program end before the client) and is removed once the
// client has ended.
std::optional<std::string> make_config_dir() {
  std::error_code error;
  std::filesystem::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, error))
    base = runtime;
  else
    base = std::filesystem::temp_directory_path(error);
  if (base.empty()) return std::nullopt;
  std::string pattern = (base / (std::string(kApplicationId) + "-freerdp-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // 0700
  return pattern;
}

std::string bracketed(const std::string& host) {
  return is_ipv6_literal(host) ? "[" + host + "]" : host;
}

}  // namespace

std::string freerdp_certificate_pin(const CertificateDigest& digest) {
  return "/cert:fingerprint:sha256:" + colon_hex(digest, HexCase::lower);
}

FreeRdpClient::FreeRdpClient(Options options) : options_(std::move(options)) {}

std::optional<RdpStartFailure> FreeRdpClient::unavailable() const {
  if (os::find_program(options_.program)) return std::nullopt;
  return not_installed(options_.program);
}

RdpStart FreeRdpClient::start(RdpLogin login) {
  const auto path = os::find_program(options_.program);
  if (!path) return {nullptr, not_installed(options_.program)};
  // The client reads one line: a line feed or a NUL would cut the password short
  // and log in with the wrong one.
  if (login.password.view().find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
    return failed("密码中含有换行符或空字符，FreeRDP 无法读取这样的密码。");

  // FreeRDP 2 reads "/v:[addr]:port" as port 0, so the port always goes apart.
  const std::string address_arg = "/v:" + bracketed(login.host);
  const std::string port_arg = "/port:" + std::to_string(login.port);
  const std::string user_arg = "/u:" + login.user;
  const std::string pin_arg = freerdp_certificate_pin(login.certificate);
  const std::string filters_arg = "/log-filters:" + std::string(kFreeRdpLogFilters);
  std::vector<const char*> argv = {path->c_str()};
  argv.push_back(address_arg.c_str());
  if (login.port != 3389) argv.push_back(port_arg.c_str());
  for (const char* arg : {user_arg.c_str(), "/from-stdin:force", "-sec-rdp", pin_arg.c_str(),
                          "/log-level:ERROR", filters_arg.c_str()})
    argv.push_back(arg);
  if (login.fullscreen) argv.push_back("/f");

  auto config_dir = make_config_dir();
  if (!config_dir) return failed("无法创建 FreeRDP 的配置目录：" + os::system_error_text(errno));
  auto drop_config_dir = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(*config_dir, ignored);
  };

  int input[2];
  int output[2];
  if (!os::open_pipe(input)) {
    drop_config_dir();
    return failed(os::system_error_text(errno));
  }
  os::Fd input_read(input[0]);
  os::Fd input_write(input[1]);
  // Standard output and error on a terminal: through a pipe the client's
  // standard output would wait in its buffer until it ends, and with it the
  // session's gdi line.
  if (!os::open_pseudo_terminal(output)) {
    drop_config_dir();
    return failed(os::system_error_text(errno));
  }
  os::Fd output_read(output[0]);
  os::Fd output_write(output[1]);

  os::ChildSetup setup;
  setup.stdin_fd = input_read.get();
  setup.stdout_fd = output_write.get();
  setup.stderr_fd = output_write.get();
  setup.environment = {"XDG_CONFIG_HOME=" + *config_dir};
  const os::SpawnedChild child = os::spawn_child(*path, argv, setup);
  if (child.pid < 0) {
    drop_config_dir();
    return failed(os::system_error_text(child.error));
  }
  input_read.reset();
  output_write.reset();

  const Secret line = password_line(login.password);
  login.password.wipe_now();
  os::write_all_to_pipe(input_write.get(), line.view().data(), line.size());
  // Closing the pipe ends its input: a client that asks anything more (whether
  // to trust a certificate that does not match the pin) finds no answer and gives up.
  input_write.reset();
  return {std::make_unique<FreeRdpProcess>(
              child.pid, std::move(output_read), std::move(*config_dir),
              FreeRdpProcess::Timing{options_.connected_after, options_.logon_within}),
          std::nullopt};
}

std::unique_ptr<RdpClient> make_platform_rdp_client() {
  return std::make_unique<FreeRdpClient>();
}

}  // namespace qel::rdp
