// The Windows store: CredWriteW, CredReadW, CredDeleteW on generic credentials.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <memory>
#include <vector>

#include "common/build_info.hpp"
#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"
#include "credentials/credential_manager_store.hpp"
#include "credentials/store_error_text.hpp"

namespace qel::credentials {

namespace {

// Each UTF-16 unit becomes one wchar_t, which is 16 bits on Windows. Invalid UTF-8 arrives as
// U+FFFD.
std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// Not found carries no text, because the kind alone says it. An unreachable logon session is
// unavailable; any other code is failed, with the code in words.
StoreError error_of(DWORD code) {
  if (code == ERROR_NOT_FOUND) return {StoreErrorKind::not_found, {}};
  if (code == ERROR_NO_SUCH_LOGON_SESSION)
    return {StoreErrorKind::unavailable, windows_code_text(code)};
  return {StoreErrorKind::failed, windows_code_text(code)};
}

// The size is in UTF-8 bytes. For example, a 300-byte comment against its limit of 256 gives
// too_long with that attribute's limit text.
std::optional<StoreError> over_limit(std::string_view attribute, std::size_t size,
                                     std::size_t limit) {
  if (size <= limit) return std::nullopt;
  return StoreError{StoreErrorKind::too_long, attribute_limit_text(attribute, limit)};
}

// The attributes of a server's credential, checked against the store's limits.
struct Entry {
  std::wstring target;
  std::wstring user;
  std::wstring comment;
  std::optional<StoreError> error;
};

// Checks user, target and comment in that order and records only the first that is too long. The
// wide strings are built either way.
Entry entry_for(std::string_view server_id) {
  const std::string target = credential_target_name(server_id);
  const std::string comment = credential_comment();
  Entry entry{wide(target), wide(server_id), wide(comment), std::nullopt};
  if (auto e = over_limit("user", server_id.size(), kMaxUserNameBytes))
    entry.error = e;
  else if (auto e = over_limit("target", target.size(), kMaxTargetNameBytes))
    entry.error = e;
  else if (auto e = over_limit("comment", comment.size(), kMaxCommentBytes))
    entry.error = e;
  return entry;
}

// kNoDeadline turns the check off; otherwise a deadline equal to now already counts as passed.
bool deadline_passed(Deadline deadline) {
  return deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline;
}

// Wipes the blob the system allocated before CredFree releases it, so the password bytes do not
// stay in freed memory.
struct CredFreeDeleter {
  void operator()(CREDENTIALW* credential) const {
    if (credential->CredentialBlob != nullptr)
      secure_wipe(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
  }
};

}  // namespace

// For example, server id "abc" becomes "abc." followed by the application id.
std::string credential_target_name(std::string_view server_id) {
  return std::string(server_id) + "." + std::string(kApplicationId);
}

std::string credential_comment() {
  return "QEL " + std::string(kVersion) + " saved server password";
}

std::string windows_code_text(std::uint32_t code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:
      return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
      return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

std::optional<StoreError> CredentialManagerStore::store(std::string_view server_id,
                                                        const Secret& blob, Deadline deadline) {
  // All limits and the deadline are checked before the copy and the write, so a refused call
  // touches neither the blob nor the store.
  Entry entry = entry_for(server_id);
  if (entry.error) return entry.error;
  if (auto e = over_limit("secret", blob.size(), kMaxBlobBytes)) return e;
  if (deadline_passed(deadline)) return deadline_passed_error();

  // CredWriteW takes a non-const blob pointer; it only reads it.
  std::vector<BYTE> bytes(blob.bytes().begin(), blob.bytes().end());
  // A writable empty array, because TargetAlias is a non-const pointer; the alias is written as an
  // empty text, not a null pointer.
  wchar_t empty_alias[] = L"";
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = entry.target.data();
  credential.Comment = entry.comment.data();
  credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  // An empty password is written as a null blob of size zero.
  credential.CredentialBlob = bytes.empty() ? nullptr : bytes.data();
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = empty_alias;
  credential.UserName = entry.user.data();
  const bool written = ::CredWriteW(&credential, 0) != FALSE;
  // Read straight after the failed call, before the wipe, so the code belongs to CredWriteW.
  const DWORD code = written ? 0 : ::GetLastError();
  // The copy is wiped whether or not the write succeeded.
  secure_wipe(bytes.data(), bytes.size());
  if (!written) return error_of(code);
  return std::nullopt;
}

StoredPassword CredentialManagerStore::ask(std::string_view server_id, Deadline deadline) {
  Entry entry = entry_for(server_id);
  if (entry.error) return {entry.error, {}};
  if (deadline_passed(deadline)) return {deadline_passed_error(), {}};
  CREDENTIALW* raw = nullptr;
  if (!::CredReadW(entry.target.c_str(), CRED_TYPE_GENERIC, 0, &raw))
    return {error_of(::GetLastError()), {}};
  // The credential is freed through CredFreeDeleter on return, after Secret has copied the blob.
  std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);
  return {std::nullopt, Secret(credential->CredentialBlob, credential->CredentialBlobSize)};
}

std::optional<StoreError> CredentialManagerStore::erase(std::string_view server_id,
                                                        Deadline deadline) {
  Entry entry = entry_for(server_id);
  if (entry.error) return entry.error;
  if (deadline_passed(deadline)) return deadline_passed_error();
  // Deletes by target and type only; a missing credential maps to not_found.
  if (!::CredDeleteW(entry.target.c_str(), CRED_TYPE_GENERIC, 0)) return error_of(::GetLastError());
  return std::nullopt;
}

// On this platform the password store is the Credential Manager.
std::unique_ptr<PasswordStore> make_platform_password_store() {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace qel::credentials
