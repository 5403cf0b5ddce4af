#pragma once

// The "TERMSRV/<address>" domain-password credential that the Windows Remote
// Desktop client looks for, as this program and its watcher see it: ours are
// always kept for the logon session only (CRED_PERSIST_SESSION); one the
// client saved for the user ("remember me") persists beyond it and is never
// written over or deleted by us.

#include <windows.h>

#include <string>

namespace qel::rdp {

enum class TermsrvOwner {
  none,  // no credential of that target
  ours,  // session-only: written by this program (or left by an earlier run)
  user,  // saved by the user's own client, kept as it is
};

TermsrvOwner termsrv_owner(const std::wstring& target);

// Deletes the credential when it is ours; one the user's client saved meanwhile
// (over ours) stays.
void delete_termsrv_if_ours(const std::wstring& target);

}  // namespace qel::rdp
