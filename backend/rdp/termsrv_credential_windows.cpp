#include "rdp/termsrv_credential_windows.hpp"

// windows.h first: wincred.h needs its types.
#include <wincred.h>

namespace qel::rdp {

TermsrvOwner termsrv_owner(const std::wstring& target) {
  CREDENTIALW* found = nullptr;
  // A store that cannot be read counts as empty: the write that follows then
  // tells the user why, and nothing is deleted that was not seen to be ours.
  if (!::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) return TermsrvOwner::none;
  const bool session = found->Persist == CRED_PERSIST_SESSION;
  ::CredFree(found);
  return session ? TermsrvOwner::ours : TermsrvOwner::user;
}

void delete_termsrv_if_ours(const std::wstring& target) {
  // The read and the delete are two calls: a "remember me" of the client in
  // between is the one case left, and it needs the client's own logon to end
  // at that very moment.
  if (termsrv_owner(target) == TermsrvOwner::ours)
    (void)::CredDeleteW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
}

}  // namespace qel::rdp
