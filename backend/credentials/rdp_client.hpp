#pragma once

// Placeholder: the Remote Desktop client interface lands with the launcher work.
namespace qel::credentials {
class RdpClient {
 public:
  virtual ~RdpClient() = default;
};
}  // namespace qel::credentials
