#include "rdp/rdp_launcher.hpp"

#include <system_error>
#include <thread>

#include "common/ipv6_brackets.hpp"
#include "common/unicode_trim.hpp"
#include "rdp/rdp_rules.hpp"
#include "rdp/rdp_texts.hpp"

namespace qel::rdp {

namespace {

std::string_view status_word(RdpStatus::Kind kind) {
  switch (kind) {
    case RdpStatus::Kind::connected:
      return texts::kStatusConnected;
    case RdpStatus::Kind::failed:
      return texts::kStatusFailed;
    case RdpStatus::Kind::ended:
      break;
  }
  return texts::kStatusEnded;
}

// Follows the client on a thread of its own, which someone must have anyway:
// without a wait the ended client would stay behind as a zombie. The thread is
// never joined: when this program ends first, the client goes on by itself.
void follow_detached(std::unique_ptr<RdpProcess> process, EventSinkPtr events,
                     std::string address) {
  auto follow = [process = std::move(process), events = std::move(events),
                 address = std::move(address)]() {
    process->follow([&](RdpStatus status) {
      if (events)
        events->emit(texts::kStatusEvent, {{"address", address},
                                           {"status", std::string(status_word(status.kind))},
                                           {"message", std::move(status.message)}});
    });
  };
  try {
    std::thread(std::move(follow)).detach();
  } catch (const std::system_error&) {
    // No thread to follow with: the client runs on unwatched and is reaped when
    // this program ends.
  }
}

std::string start_failed_text(const RdpStartFailure& failure) {
  return (failure.lead.empty() ? std::string(texts::kStartFailed) : failure.lead) + failure.text;
}

}  // namespace

namespace {

// The host as the checks and the connection take it: trimmed, and a bracketed
// IPv6 address without its brackets.
std::string rdp_host(std::string_view host) {
  return std::string(without_ipv6_brackets(trim_unicode_whitespace(host)));
}

}  // namespace

Result<void> check_rdp_target(const RdpRequest& request) {
  if (!is_valid_rdp_host(rdp_host(request.host)) || request.port == 0)
    return fail(std::string(texts::kBadAddress));
  if (!is_valid_rdp_user(trim_unicode_whitespace(request.username)))
    return fail(std::string(texts::kBadUser));
  return {};
}

Result<void> open_rdp(RdpRequest request, const RdpLaunchServices& services) {
  if (auto checked = check_rdp_target(request); !checked) return checked;
  const std::string host = rdp_host(request.host);
  std::string user = trim_unicode_whitespace(request.username);
  auto password =
      choose_password(std::move(request.password), request.credential_id, services.read_saved,
                      {texts::kPasswordMissing, texts::kNoSavedPassword});
  if (!password) return std::move(password).take_error();

  // A client that is not installed is told before any question about the server.
  if (auto missing = services.client.unavailable()) return fail(start_failed_text(*missing));

  // The certificate decides before the password goes anywhere: on a question
  // the password is dropped (wiped) here, and the user's consent leads to a new
  // call that reads the certificate again.
  CertificateDigest pinned;
  if (!services.client.checks_certificate_itself()) {
    auto certificate = services.read_certificate(host, request.port);
    if (!certificate) return std::move(certificate).take_error();
    if (auto trusted = check_certificate(certificate.value(), request.trusted_fingerprint);
        !trusted)
      return std::move(trusted).take_error();
    pinned = certificate.value();
  }

  RdpStart started =
      services.client.start({host, request.port, std::move(user), std::move(password).value(),
                             request.fullscreen, pinned});
  if (!started.process) return fail(start_failed_text(started.failure.value_or(RdpStartFailure{})));
  follow_detached(std::move(started.process), services.events,
                  rdp_server_address(host, request.port));
  return {};
}

}  // namespace qel::rdp
