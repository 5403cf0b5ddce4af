#include "credentials/rdp_launcher.hpp"

#include <system_error>
#include <thread>

#include "common/unicode_trim.hpp"
#include "credentials/password_blob.hpp"
#include "credentials/rdp_rules.hpp"
#include "credentials/saved_passwords.hpp"
#include "credentials/store_error_text.hpp"

namespace qel::credentials {

namespace {

// The password of the request: typed, or saved for the server.
Result<Secret> choose_password(RdpRequest& request, CredentialStore& store) {
  if (!request.password.empty()) return std::move(request.password);
  if (!request.credential_id) return fail("请输入远程桌面密码。");
  SavedPasswordRead saved = read_saved_password(store, *request.credential_id);
  if (saved.error) return std::move(*saved.error);
  if (!saved.password) return fail("没有找到已保存的远程桌面密码。");
  return std::move(*saved.password);
}

std::string system_text(const StoreError& error) {
  return error.system_text.empty() ? store_error_text(error) : error.system_text;
}

}  // namespace

Result<void> open_rdp(RdpRequest request, CredentialStore& store, RdpClient& client) {
  const std::string host = trim_unicode_whitespace(request.host);
  const std::string user = trim_unicode_whitespace(request.username);
  if (!is_valid_rdp_host(host) || request.port == 0)
    return fail("远程桌面服务器地址或端口不正确。");
  if (!is_valid_rdp_user(user)) return fail("远程桌面用户名格式不正确。");
  auto password = choose_password(request, store);
  if (!password) return std::move(password).take_error();

  const std::string address = rdp_server_address(host, request.port);
  const std::string target = rdp_target_name(address);
  {
    // The credential lives only for the user's session and only while the client
    // runs; the blob is wiped at the end of this block whatever the outcome.
    const SecretBytes blob = encode_password_blob(password.value().view());
    CredentialRecord record;
    record.kind = CredentialKind::domain_password;
    record.target = target;
    record.user = user;
    record.blob = blob.view();
    record.persistence = Persistence::session;
    if (auto error = store.write(record))
      return fail("无法向 Windows 远程桌面提供凭据：" + system_text(*error));
  }
  password.value().wipe_now();

  RdpStart started = client.start(address, request.fullscreen);
  if (!started.process) {
    store.remove(CredentialKind::domain_password, target);
    const bool not_found = started.failure && started.failure->program_not_found;
    return fail("无法启动 Windows 远程桌面：" +
                (not_found ? std::string("program not found")
                           : (started.failure ? started.failure->text : std::string())));
  }

  try {
    std::thread([process = std::move(started.process), target, &store]() {
      process->wait();
      // The credential may be gone already (a later launch to the same address
      // replaced it and its client ended first); nothing to report either way.
      store.remove(CredentialKind::domain_password, target);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the client runs on, and the session-only
    // credential stays until the user's session ends.
  }
  return {};
}

}  // namespace qel::credentials
