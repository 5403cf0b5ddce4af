#pragma once

#include <cstdio>
#include <cstdlib>

namespace qel::fuzz {

// A property that does not hold: said on standard error, then abort(), which
// libFuzzer and the corpus replay both report as a finding.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) finding(what);
}

}  // namespace qel::fuzz
