#include "ssh/connect.hpp"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "common/uuid.hpp"
#include "ssh/connect_checks.hpp"
#include "ssh/libssh2_channel.hpp"
#include "ssh/login_method.hpp"
#include "ssh/open_shell.hpp"
#include "ssh/session_thread.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

// asio hands a spawned coroutine's value back only if it can default-construct
// one, hence the pointer (null when the job never finished).
using JobOutcome = std::unique_ptr<Result<OpenShell>>;

asio::awaitable<JobOutcome> run_connect_job(ConnectJob job) {
  co_return std::make_unique<Result<OpenShell>>(open_ssh_shell(job));
}

std::string describe_job_failure(std::exception_ptr failure) {
  if (!failure) return "task failed unexpectedly";
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return "task was cancelled";
    return std::string("task failed unexpectedly: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("task failed unexpectedly: ") + e.what();
  } catch (...) {
    return "task failed unexpectedly";
  }
}

// Checks and normalisation, the password choice, then the end of the current
// session. Nothing here touches the network.
Result<ConnectJob> prepare_job(ConnectRequest& request, ConnectServices& services) {
  auto target = check_connect_target(request.host, request.username, request.port);
  if (!target) return std::move(target).take_error();
  auto login = check_login_choice(request.auth, request.key_file);
  if (!login) return std::move(login).take_error();
  auto password = choose_login_secret(login.value().method, std::move(request.password),
                                      request.credential_id, services.read_saved_password);
  if (!password) return std::move(password).take_error();

  // A request that passed the checks ends the current session before any network
  // work, whatever becomes of the new attempt.
  if (auto taken = services.registry.take_current(); !taken) return std::move(taken).take_error();

  CheckedTarget checked = std::move(target).value();
  return ConnectJob{std::move(checked.host),
                    request.port,
                    std::move(checked.username),
                    std::move(password).value(),
                    std::move(request.trusted_fingerprint),
                    request.cols,
                    request.rows,
                    std::move(login).value()};
}

// Hands the open shell to a new session thread and makes it the current session.
Result<std::string> register_session(OpenShell shell, ConnectServices& services) {
  std::string session_id = new_uuid_v4();
  auto [sender, receiver] = make_session_queue();
  std::string banner = std::move(shell.banner);
  auto started = start_session_thread({services.events, session_id,
                                       std::make_unique<Libssh2Channel>(std::move(shell)),
                                       std::move(receiver), std::move(banner)});
  if (!started) return std::move(started).take_error();
  // A broken registry drops the entry here, which ends the new session.
  if (auto installed = services.registry.install({std::move(sender), session_id}); !installed)
    return std::move(installed).take_error();
  return session_id;
}

}  // namespace

asio::awaitable<Result<std::string>> connect_ssh(ConnectRequest request, ConnectServices services) {
  auto job = prepare_job(request, services);
  if (!job) co_return std::move(job).take_error();
  // The job runs on the blocking pool; this coroutine waits without holding a
  // worker thread.
  auto [failure, outcome] =
      co_await asio::co_spawn(services.blocking, run_connect_job(std::move(job).value()),
                              asio::experimental::as_tuple(asio::use_awaitable));
  if (failure || !outcome)
    co_return fail(std::string(texts::kTaskFailed) + describe_job_failure(failure));
  if (!*outcome) co_return std::move(*outcome).take_error();
  co_return register_session(std::move(*outcome).value(), services);
}

}  // namespace qel::ssh
