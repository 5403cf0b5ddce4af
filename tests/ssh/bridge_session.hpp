/*
 * Shared helpers for integration tests that drive qel-bridge against a real sshd. ConnectArgs
 * builds the JSON for connect_ssh, args_for fills it from a server and user, and connect,
 * session_call and open_session send calls through a BridgeProcess. The bridge records events, and
 * output_of, statuses_of and the wait helpers rescan that whole record on each call, keeping only
 * one event name and session id. Output is decoded from Base64 by decode_base64. BridgeAgainstSshd
 * gives each test a fresh user, sshd and bridge.
 */
#pragma once

// Helpers for driving SSH sessions through qel-bridge: argument objects, waiting
// for a session's output and status events, decoding the Base64 data.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "bridge_process.hpp"
#include "ssh_server.hpp"
#include "system_texts.hpp"

namespace qel::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Strict standard Base64 with padding; nothing for anything else.
inline std::optional<std::string> decode_base64(const std::string& text) {
  // Maps one character of the standard Base64 alphabet to its 6-bit value, and anything else,
  // including the URL-safe '-' and '_', to -1.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Input whose length is not a multiple of four is refused at once; an empty string passes and
  // decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the last group and only in its third or fourth place; after
      // it, any other character refuses the text, so "TW=E" fails while "TWE=" passes.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, cut into three bytes with padded places dropped: "TWE="
    // gives 19, 22, 4 and one pad, so n is 5071104 and the bytes are 77 and 97, "Ma".
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

struct ConnectArgs {
  std::string host = "127.0.0.1";
  std::uint16_t port = 22;
  std::string username;
  std::string password;
  // These start as JSON null rather than an empty string; the connect tests get different answers
  // for a null and an empty fingerprint.
  json credential_id = nullptr;
  json fingerprint = nullptr;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;

  json to_json() const {
    return json{{"host", host},
                {"port", port},
                {"username", username},
                {"password", password},
                {"credentialId", credential_id},
                {"trustedFingerprint", fingerprint},
                {"cols", cols},
                {"rows", rows}};
  }
};

inline ConnectArgs args_for(const SshServer& server, const TestUser& user) {
  ConnectArgs a;
  a.port = server.port();
  a.username = user.name();
  a.password = user.password();
  // Trusting the server's own fingerprint takes the connection past the host-key question.
  a.fingerprint = server.fingerprint();
  return a;
}

// The answer's error text, or "" when it succeeded.
inline std::string error_of(const json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : "";
}

inline json connect(BridgeProcess& bridge, const ConnectArgs& args,
                    std::chrono::milliseconds timeout = 40s) {
  return bridge.call("connect_ssh", args.to_json(), timeout);
}

inline json session_call(BridgeProcess& bridge, const std::string& cmd, const std::string& id,
                         json extra = json::object()) {
  // The target id travels under "sessionId" beside any extra fields, with a 10-second limit.
  extra["sessionId"] = id;
  return bridge.call(cmd, extra, 10s);
}

// Connects with the server's fingerprint and answers the session id ("" on failure).
inline std::string open_session(BridgeProcess& bridge, const ConnectArgs& args) {
  const json answer = connect(bridge, args);
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  // A failed connect has already failed the test; the empty id lets callers ASSERT_NE on it and
  // stop.
  return answer.contains("ok") ? answer["ok"].get<std::string>() : "";
}

inline bool is_event(const json& line, const std::string& name, const std::string& id) {
  return line["event"] == name && line["payload"]["session_id"] == id;
}

// Every output byte of the session so far, in order.
inline std::string output_of(const BridgeProcess& bridge, const std::string& id) {
  std::string out;
  // Chunks are joined in arrival order; a chunk that is not valid Base64 fails the test and is
  // left out.
  for (const auto& e : bridge.events()) {
    if (!is_event(e, "ssh-output", id)) continue;
    auto bytes = decode_base64(e["payload"]["data"].get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << e.dump();
    if (bytes) out += *bytes;
  }
  return out;
}

inline bool wait_output(const BridgeProcess& bridge, const std::string& id, const std::string& text,
                        std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Searching the joined output finds text that arrived split over several events.
    if (output_of(bridge, id).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The session's status events so far, as "status: message".
inline std::vector<std::string> statuses_of(const BridgeProcess& bridge, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : bridge.events())
    if (is_event(e, "ssh-status", id))
      out.push_back(e["payload"]["status"].get<std::string>() + ": " +
                    e["payload"]["message"].get<std::string>());
  return out;
}

inline bool wait_status(BridgeProcess& bridge, const std::string& id, const std::string& status,
                        std::chrono::milliseconds timeout = 10s) {
  return bridge
      .wait_event(
          [&](const json& e) {
            return is_event(e, "ssh-status", id) && e["payload"]["status"] == status;
          },
          timeout)
      .has_value();
}

// Built in the same "status: message" form that statuses_of yields, so whole status histories
// compare as vectors.
inline const std::string kConnected =
    std::string(texts::kStatusConnected) + ": " + texts::kConnectedMessage;
inline const std::string kDisconnected =
    std::string(texts::kStatusDisconnected) + ": " + texts::kDisconnectedMessage;

// For each test: a throwaway login user, an sshd that admits it, and a qel-bridge.
class BridgeAgainstSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    user_ = std::make_unique<TestUser>();
    server_ = std::make_unique<SshServer>(std::vector<std::string>{user_->name()});
    bridge_ = std::make_unique<BridgeProcess>();
  }
  void TearDown() override {
    // Reverse of SetUp: the bridge goes before the sshd it may be connected to, the sshd before
    // the user it admits.
    bridge_.reset();
    server_.reset();
    user_.reset();
  }

  std::unique_ptr<TestUser> user_;
  std::unique_ptr<SshServer> server_;
  std::unique_ptr<BridgeProcess> bridge_;
};

}  // namespace qel::test
