/*
 * Picks a login's password: a non-empty typed one first, else the server's saved one, with the
 * caller's texts for each miss.
 */
#include "common/password_choice.hpp"

namespace qel {

Result<Secret> choose_password(Secret typed, const std::optional<std::string>& server_id,
                               const SavedPasswordReader& read_saved, PasswordChoiceTexts texts) {
  if (!typed.empty()) return typed;
  if (!server_id) return fail(std::string(texts.none_typed));
  SavedPasswordRead saved = read_saved(*server_id);
  // A store error wins even if a password came back with it.
  if (saved.error) return std::move(*saved.error);
  if (!saved.password) return fail(std::string(texts.none_saved));
  return std::move(*saved.password);
}

}  // namespace qel
