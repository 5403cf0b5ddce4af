// Placeholder until the Remote Desktop launcher lands.
#include "credentials/rdp_launcher.hpp"

namespace qel::credentials {

Result<void> open_rdp(RdpRequest, CredentialStore&, RdpClient&) {
  return fail("无法启动 Windows 远程桌面：not built yet");
}

}  // namespace qel::credentials
