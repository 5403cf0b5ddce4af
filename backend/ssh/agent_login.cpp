/*
 * Logs in through an SSH agent. It first asks the server which login methods it takes, then
 * connects to the agent and loads its key list. It offers each key in turn until the server
 * accepts one. Whether the server named "publickey" only chooses the error text when every key
 * fails.
 */
#include "ssh/agent_login.hpp"

#include <memory>
#include <string_view>

#include "ssh/password_login.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

constexpr std::string_view kPublicKeyMethod = "publickey";

struct AgentRelease {
  void operator()(LIBSSH2_AGENT* agent) const {
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
  }
};
using Agent = std::unique_ptr<LIBSSH2_AGENT, AgentRelease>;

}  // namespace

Result<void> log_in_with_agent(LIBSSH2_SESSION* session, const std::string& username) {
  const char* methods =
      libssh2_userauth_list(session, username.data(), static_cast<unsigned>(username.size()));
  // A null list means the server either already let the user in on the "none" question, or did not
  // answer.
  if (methods == nullptr) {
    if (libssh2_userauth_authenticated(session) != 0) return {};
    return fail(std::string(texts::kNotAuthenticated));
  }
  const bool takes_keys = offers_method(methods, kPublicKeyMethod);

  // The deleter disconnects and frees the agent on every return. A null agent from init never
  // reaches it.
  Agent agent(libssh2_agent_init(session));
  if (!agent || libssh2_agent_connect(agent.get()) != 0 ||
      libssh2_agent_list_identities(agent.get()) != 0)
    return fail(std::string(texts::kNoAgent));

  libssh2_agent_publickey* identity = nullptr;
  libssh2_agent_publickey* previous = nullptr;
  // 0: another key; 1: no more; negative: the agent failed to answer.
  while (libssh2_agent_get_identity(agent.get(), &identity, previous) == 0) {
    if (libssh2_agent_userauth(agent.get(), username.c_str(), identity) == 0) return {};
    // A key refused, or one the agent would not sign with: the next one may do.
    previous = identity;
  }
  return fail(std::string(takes_keys ? texts::kAgentKeysRefused : texts::kPublicKeyNotOffered));
}

}  // namespace qel::ssh
