// open_rdp: decodes the request and hands it to the Remote Desktop launcher,
// which runs on the blocking pool (it reads the server's certificate over the
// network first). A saved password is read before, on the credential thread.
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/saved_password_read.hpp"
#include "rdp/certificate_probe.hpp"
#include "rdp/rdp_launcher.hpp"

namespace qel::commands {

namespace {

// asio hands a spawned coroutine's value back only if it can default-construct
// one, hence the pointer.
using LaunchOutcome = std::unique_ptr<Result<void>>;

asio::awaitable<LaunchOutcome> launch(rdp::RdpRequest request, CommandServices& services,
                                      SavedPasswordReader read_saved) {
  const rdp::RdpLaunchServices launch_services{std::move(read_saved),
                                               [](std::string_view host, std::uint16_t port) {
                                                 return rdp::read_server_certificate(host, port);
                                               },
                                               services.rdp_client, services.events};
  co_return std::make_unique<Result<void>>(rdp::open_rdp(std::move(request), launch_services));
}

// GCC 12 takes asio's frame allocator, which hands large frames to the global
// operator new and takes them back through its own operator delete, for a
// mismatch once this frame passes a certain size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Answer> open_rdp(nlohmann::json args, CommandServices& services) {
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "open_rdp"};
  rdp::RdpRequest request;
  auto host = read.text("host");
  if (!host) co_return std::move(host).take_error();
  auto port = read.u16("port");
  if (!port) co_return std::move(port).take_error();
  auto username = read.text("username");
  if (!username) co_return std::move(username).take_error();
  auto password = read.secret("password");
  if (!password) co_return std::move(password).take_error();
  auto credential_id = read.optional_text("credentialId");
  if (!credential_id) co_return std::move(credential_id).take_error();
  auto fingerprint = read.optional_text("trustedFingerprint");
  if (!fingerprint) co_return std::move(fingerprint).take_error();
  auto fullscreen = read.boolean("fullscreen");
  if (!fullscreen) co_return std::move(fullscreen).take_error();

  request.host = std::move(host).value();
  request.port = port.value();
  request.username = std::move(username).value();
  request.password = std::move(password).value();
  request.credential_id = std::move(credential_id).value();
  request.trusted_fingerprint = std::move(fingerprint).value();
  request.fullscreen = fullscreen.value();

  // A saved password is read on the credential thread, after the checks that
  // come before it, so that a refused request never touches the keyring.
  std::optional<SavedPasswordRead> saved;
  if (request.password.empty() && request.credential_id) {
    if (auto checked = rdp::check_rdp_target(request); !checked)
      co_return std::move(checked).take_error();
    saved = co_await read_saved_password(services, *request.credential_id);
  }
  std::tuple<std::exception_ptr, LaunchOutcome> launched = co_await asio::co_spawn(
      services.runtime.blocking(), launch(std::move(request), services, read_once(saved)),
      asio::experimental::as_tuple(asio::use_awaitable));
  LaunchOutcome outcome = std::move(std::get<1>(launched));
  if (std::get<0>(launched) || !outcome) co_return fail("远程桌面启动任务失败。");
  if (!*outcome) co_return std::move(*outcome).take_error();
  co_return nlohmann::json(nullptr);
}
#pragma GCC diagnostic pop

}  // namespace

CommandSpec rdp_command() {
  return {"open_rdp", {}, open_rdp};
}

}  // namespace qel::commands
