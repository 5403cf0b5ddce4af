// Placeholder until the SSH connect routine lands.
#include "ssh/connect.hpp"

namespace qel::ssh {

asio::awaitable<Result<std::string>> connect_ssh(ConnectRequest, ConnectServices) {
  co_return fail("SSH 连接任务失败：not built yet");
}

}  // namespace qel::ssh
