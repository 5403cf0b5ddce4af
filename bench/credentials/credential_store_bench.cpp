// Figures of the saved-password store on the Secret Service: save plus lookup of
// one password in a warm process, and the single operations. Run it inside a
// private keyring:  tests/support/with-keyring.sh <build>/bench/credentials/qel_credentials_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One operation's figures in milliseconds.
struct Figures {
  double median_ms;
  double p95_ms;
};

// Takes the samples by value, so sorting leaves the caller's vector as it was. It picks
// nearest-rank indexes with no interpolation: 200 samples give index 100 for the median and 190
// for p95. It needs at least one sample.
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qel::credentials;
  // Rounds come from the first argument and default to 200.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  SecretServiceStore store;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

  // Warm up: the first call opens the D-Bus connection and the service session.
  const auto first = Clock::now();
  // The first save is timed alone because it also opens the connection. A failure here is taken to
  // mean no usable service, and the bench ends with status 1.
  if (!save_server_password(store, id, qel::Secret("warm-up")).ok()) {
    std::fprintf(stderr, "no usable Secret Service\n");
    return 1;
  }
  const double first_ms = since(first);

  std::vector<double> pair, save, lookup, has, remove;
  // Each round saves a new password under the same id, reads it back and checks it, then checks
  // presence and deletes it, so every round starts with no entry. Any failed step ends the bench
  // with status 1 and prints no figures.
  for (int i = 0; i < rounds; ++i) {
    const std::string password = "password-" + std::to_string(i);
    auto t0 = Clock::now();
    if (!save_server_password(store, id, qel::Secret(password)).ok()) return 1;
    const double saved = since(t0);
    auto t1 = Clock::now();
    SavedPasswordRead read = read_saved_password(store, id);
    const double looked_up = since(t1);
    // The read-back check falls outside both timings.
    if (!read.password || read.password->view() != password) return 1;
    save.push_back(saved);
    lookup.push_back(looked_up);
    // The pair figure is the sum of the two timings, not one clock around both calls.
    pair.push_back(saved + looked_up);

    auto t2 = Clock::now();
    if (!has_server_password(store, id).value()) return 1;
    has.push_back(since(t2));
    auto t3 = Clock::now();
    if (!delete_server_password(store, id).ok()) return 1;
    remove.push_back(since(t3));
  }

  std::printf("Secret Service (gnome-keyring), %d rounds, warm process\n", rounds);
  std::printf("  first call (connect + session + save): %.2f ms\n", first_ms);
  const std::pair<const char*, std::vector<double>*> rows[] = {
      {"save + lookup", &pair}, {"save", &save}, {"lookup", &lookup}, {"has", &has},
      {"delete", &remove},
  };
  // rows holds pointers, so each vector is copied only once, when figures takes its own copy to
  // sort.
  for (const auto& [name, samples] : rows) {
    const Figures f = figures(*samples);
    std::printf("  %-14s median %6.2f ms   p95 %6.2f ms\n", name, f.median_ms, f.p95_ms);
  }
  return 0;
}
