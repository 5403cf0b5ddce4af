#pragma once

#include <libssh2.h>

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
  kPassword,  // the first round that asks: exactly one prompt, not echoed
  kRefuse,    // anything else: a second question (a one-time code, a new
              // password), several prompts, or an echoed prompt
};

// `prompts`: how many the round holds; `first_echoed`: whether the server wants
// the answer to the first one shown; `asked_before`: whether an earlier round
// had prompts.
RoundAnswer answer_for_round(int prompts, bool first_echoed, bool asked_before);

}  // namespace qel::ssh
