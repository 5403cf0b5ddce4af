#pragma once

#include <libssh2.h>

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel::ssh {

// Logs the session in with the user name and the password, after the host key
// has been accepted. The "password" method is used when the server offers it;
// a server that offers only "keyboard-interactive" (PAM behind
// `PasswordAuthentication no`) gets the password as the answer to its one
// password prompt. The password is wiped when the login has ended, either way.
// The session must have been created with the wiping memory functions
// (wiping_library_memory.hpp): the answers handed to the library are allocated
// with them and freed by the library.
Result<void> log_in_with_password(LIBSSH2_SESSION* session, std::string_view username,
                                  Secret& password);

// Whether the server's comma-separated list of login methods names the method.
bool offers_method(std::string_view methods, std::string_view method);

// What a keyboard-interactive round gets.
enum class RoundAnswer {
  kNothing,   // no prompts: a message only, answered with no responses
  kPassword,  // the first round that asks, and asks for the password: exactly
              // one prompt, not echoed, and the round's text names a password
  kRefuse,    // anything else: a question that is not for the password (a
              // one-time code), a second question (a new password), several
              // prompts, or an echoed prompt
};

// One prompt of a round as the server sent it.
struct RoundPrompt {
  std::string_view text;
  bool echoed = false;
};

// Whether a server's text asks for a password: it holds "password",
// "passphrase" (in any case of ASCII letters), "密码" or "口令".
bool asks_for_password(std::string_view text);

// The round's `name` and `instruction`, its prompts, and whether an earlier
// round had prompts. The password goes only to a round whose one hidden prompt
// is for it, by the prompt's own text or the round's name or instruction (PAM
// puts a module's notices there): a hidden "Verification code:" must never get
// it, since such a code may be passed on to a service that was never meant to
// see the password.
RoundAnswer answer_for_round(std::string_view name, std::string_view instruction,
                             std::span<const RoundPrompt> prompts, bool asked_before);

}  // namespace qel::ssh
