#include "ssh/password_login.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "ssh/ssh_texts.hpp"
#include "ssh/wiping_library_memory.hpp"

namespace qel::ssh {

namespace {

constexpr std::string_view kPasswordMethod = "password";
constexpr std::string_view kKeyboardInteractiveMethod = "keyboard-interactive";

// What the answering callback knows, reached through the session's abstract
// pointer for the length of the keyboard-interactive call.
struct Conversation {
  const Secret* password = nullptr;
  bool asked_before = false;
  bool refused = false;
};

// The server's text as a view; a missing text is empty.
template <class Char, class Length>
std::string_view text_of(const Char* text, Length length) {
  if (text == nullptr || !(length > 0)) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)};
}

// The round's prompts for the rule; more than two need not be looked at, the
// rule refuses any round with more than one.
struct RoundPrompts {
  std::array<RoundPrompt, 2> held{};
  std::size_t count = 0;
};

RoundPrompts prompts_of(int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts) {
  RoundPrompts out;
  if (num_prompts <= 0 || prompts == nullptr) return out;
  out.count = std::min<std::size_t>(static_cast<std::size_t>(num_prompts), out.held.size());
  for (std::size_t i = 0; i < out.count; ++i)
    out.held[i] = {text_of(prompts[i].text, prompts[i].length), prompts[i].echo != 0};
  return out;
}

void answer_round(const char* name, int name_len, const char* instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
  auto& conversation = *static_cast<Conversation*>(*abstract);
  // An empty answer to every prompt unless one is given below.
  for (int i = 0; i < num_prompts; ++i) {
    responses[i].text = nullptr;
    responses[i].length = 0;
  }
  const RoundPrompts round = prompts_of(num_prompts, prompts);
  const RoundAnswer answer = answer_for_round(
      text_of(name, name_len), text_of(instruction, instruction_len),
      std::span<const RoundPrompt>(round.held.data(), round.count), conversation.asked_before);
  if (num_prompts > 0) conversation.asked_before = true;
  if (answer == RoundAnswer::kRefuse) {
    conversation.refused = true;
    return;
  }
  if (answer != RoundAnswer::kPassword) return;
  // The library sends this copy and frees it with the session's free function,
  // which wipes it.
  const std::string_view password = conversation.password->view();
  auto* copy = static_cast<char*>(wiping_library_alloc(password.size(), abstract));
  if (copy == nullptr) {
    conversation.refused = true;
    return;
  }
  std::memcpy(copy, password.data(), password.size());
  responses[0].text = copy;
  responses[0].length = static_cast<decltype(responses[0].length)>(password.size());
}

Result<void> keyboard_interactive_login(LIBSSH2_SESSION* session, std::string_view username,
                                        const Secret& password) {
  Conversation conversation{&password};
  void** abstract = libssh2_session_abstract(session);
  void* const before = *abstract;
  *abstract = &conversation;
  const int rc = libssh2_userauth_keyboard_interactive_ex(
      session, username.data(), static_cast<unsigned>(username.size()), answer_round);
  *abstract = before;
  // A refused round means the server wanted something we cannot give, whatever
  // it made of the empty answer.
  if (conversation.refused) return fail(std::string(texts::kExtraVerification));
  if (rc != 0) return fail(std::string(texts::kLoginFailed));
  return {};
}

}  // namespace

bool offers_method(std::string_view methods, std::string_view method) {
  for (std::string_view rest = methods;;) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool asks_for_password(std::string_view text) {
  // ASCII letters only are folded: the Chinese words have no case, and the
  // bytes of other UTF-8 letters are left alone.
  const auto contains_folded = [text](std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
      std::size_t i = 0;
      while (i < word.size()) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) break;
        ++i;
      }
      if (i == word.size()) return true;
    }
    return false;
  };
  return contains_folded("password") || contains_folded("passphrase") ||
         text.find("密码") != std::string_view::npos || text.find("口令") != std::string_view::npos;
}

RoundAnswer answer_for_round(std::string_view name, std::string_view instruction,
                             std::span<const RoundPrompt> prompts, bool asked_before) {
  if (prompts.empty()) return RoundAnswer::kNothing;
  if (prompts.size() != 1 || prompts[0].echoed || asked_before) return RoundAnswer::kRefuse;
  if (asks_for_password(prompts[0].text) || asks_for_password(name) ||
      asks_for_password(instruction))
    return RoundAnswer::kPassword;
  return RoundAnswer::kRefuse;
}

Result<void> log_in_with_password(LIBSSH2_SESSION* session, std::string_view username,
                                  Secret& password) {
  // An embedded NUL would make the server drop the connection mid-login; refuse
  // it here, without sending anything.
  if (password.view().find('\0') != std::string_view::npos) {
    password.wipe_now();
    return fail(std::string(texts::kLoginFailed));
  }
  // Asks with the "none" method; the answer names the methods the server takes.
  const char* methods =
      libssh2_userauth_list(session, username.data(), static_cast<unsigned>(username.size()));
  Result<void> outcome;
  if (methods == nullptr) {
    // Either the server let us in without a password, or the question failed.
    if (libssh2_userauth_authenticated(session) == 0)
      outcome = fail(std::string(texts::kLoginFailed));
  } else if (!offers_method(methods, kPasswordMethod) &&
             offers_method(methods, kKeyboardInteractiveMethod)) {
    outcome = keyboard_interactive_login(session, username, password);
  } else {
    const int rc = libssh2_userauth_password_ex(
        session, username.data(), static_cast<unsigned>(username.size()), password.c_str(),
        static_cast<unsigned>(password.size()), nullptr);
    if (rc != 0) outcome = fail(std::string(texts::kLoginFailed));
  }
  password.wipe_now();
  return outcome;
}

}  // namespace qel::ssh
