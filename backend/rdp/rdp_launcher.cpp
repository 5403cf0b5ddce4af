#include "rdp/rdp_launcher.hpp"

#include <system_error>
#include <thread>

#include "common/unicode_trim.hpp"
#include "rdp/rdp_rules.hpp"

namespace qel::rdp {

Result<void> check_rdp_target(const RdpRequest& request) {
  const std::string host = trim_unicode_whitespace(request.host);
  if (!is_valid_rdp_host(host) || request.port == 0)
    return fail("远程桌面服务器地址或端口不正确。");
  if (!is_valid_rdp_user(trim_unicode_whitespace(request.username)))
    return fail("远程桌面用户名格式不正确。");
  return {};
}

Result<void> open_rdp(RdpRequest request, const SavedPasswordReader& read_saved,
                      RdpClient& client) {
  if (auto checked = check_rdp_target(request); !checked) return checked;
  const std::string host = trim_unicode_whitespace(request.host);
  std::string user = trim_unicode_whitespace(request.username);
  auto password = choose_password(std::move(request.password), request.credential_id, read_saved,
                                  {"请输入远程桌面密码。", "没有找到已保存的远程桌面密码。"});
  if (!password) return std::move(password).take_error();

  RdpStart started = client.start({rdp_server_address(host, request.port), std::move(user),
                                   std::move(password).value(), request.fullscreen});
  if (!started.process) {
    const bool not_found = started.failure && started.failure->program_not_found;
    return fail("无法启动 Windows 远程桌面：" +
                (not_found ? std::string("program not found")
                           : (started.failure ? started.failure->text : std::string())));
  }

  try {
    // Someone must wait for the client, or it stays behind as a zombie.
    std::thread([process = std::move(started.process)]() { process->wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the client runs on and is reaped when QEL ends.
  }
  return {};
}

}  // namespace qel::rdp
