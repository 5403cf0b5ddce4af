# Sourced by scripts/test.sh and scripts/test-windows.sh: collects every test
# that did not run (a ctest test reported "Skipped" or "Disabled", a
# GoogleTest case that skipped) by name, with its reason, and judges them. The
# test command fails on any skip, since where it runs (root, the WebView2 SDK
# beside the checkout) nothing has a reason to skip; QEL_ALLOW_SKIPS=1 accepts
# them (a machine without root, say), still naming each.
#
# QEL_SKIPS_FILE is the list, one skip a line; a script started by another
# that already has one (test.sh starting test-windows.sh) adds to it and
# leaves the judging to the one that made it.

skips_owned=0
if [[ -z ${QEL_SKIPS_FILE:-} ]]; then
  QEL_SKIPS_FILE=$(mktemp)
  skips_owned=1
  export QEL_SKIPS_FILE
fi

# skips_from_ctest <label> <junit file>: the tests of a ctest run
# (--output-junit) that did not run, each with the first reason its output
# gives: a "skip: ..." line, node:test's "# SKIP" and "# TODO" subtests, GoogleTest's line
# after "Skipped", else its last line.
skips_from_ctest() {
  local label=$1 junit=$2
  [[ -s $junit ]] || return 0
  awk -v label="$label" '
    function text(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s); gsub(/\r/, "", s)
      return s
    }
    function finish(  why) {
      why = said != "" ? said : tap != "" ? tap : gtest != "" ? gtest : last
      if (why == "" && message != "") why = message
      print label name (why == "" ? "" : ": " why)
      skipped = 0
    }
    /<testcase / {
      skipped = $0 ~ /status="(notrun|disabled)"/
      name = $0; sub(/.* name="/, "", name); sub(/".*/, "", name); name = text(name)
      said = tap = gtest = last = message = previous = ""; tap_count = 0
      next
    }
    !skipped { next }
    /<\/testcase>/ { finish(); next }
    /<skipped message="/ || /<disabled/ {
      message = $0; sub(/.*message="/, "", message); sub(/".*/, "", message)
      message = message == "SKIP_REGULAR_EXPRESSION_MATCHED" || message ~ /^SKIP_RETURN_CODE/ ? "" : text(message)
      next
    }
    {
      line = $0; sub(/.*<system-out>/, "", line); sub(/<\/system-out>.*/, "", line); line = text(line)
      if (said == "" && line ~ /^skip: /) said = substr(line, 7)
      if (line ~ /^ *(not )?ok [0-9]+ - .* # (SKIP|TODO)/) {
        sub(/^ *(not )?ok [0-9]+ - /, "", line)
        if (++tap_count <= 3) tap = tap (tap == "" ? "" : "; ") line
        else if (tap_count == 4) tap = tap "; ..."
      }
      if (gtest == "" && previous ~ /: Skipped$/) gtest = line
      if (line ~ /[^ ]/) { previous = line; last = line }
    }
  ' "$junit" >>"$QEL_SKIPS_FILE"
}

# run_ctest <build dir> [ctest args...]: the tests of a build, with their
# output on failure; those that did not run go to the list, labelled with the
# build directory. Answers ctest's status.
run_ctest() {
  local dir=$1 junit result
  shift
  junit=$(cd "$dir" && pwd)/ctest-results.xml
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure --output-junit "$junit" "$@"
  result=$?
  skips_from_ctest "$dir/ " "$junit"
  return $result
}

# skips_from_gtest <label> <folder of GoogleTest XML reports (GTEST_OUTPUT=xml:folder/)>:
# the cases that skipped, for programs run whole rather than case by case.
skips_from_gtest() {
  local label=$1 folder=$2 report
  for report in "$folder"/*.xml; do
    [[ -f $report ]] || continue
    awk -v label="$label" '
      function text(s) {
        gsub(/&#x0A;/, " ", s); gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
        return s
      }
      function attribute(line, key,  value) {
        value = line; if (!sub(".* " key "=\"", "", value)) return ""
        sub(/".*/, "", value)
        return text(value)
      }
      /<testcase / && /result="skipped"/ {
        name = attribute($0, "classname") "." attribute($0, "name"); pending = 1; next
      }
      pending && /<skipped message="/ {
        why = attribute($0, "message"); sub(/^[^ ]*:[0-9]+ /, "", why)
        print label name (why == "" ? "" : ": " why); pending = 0; next
      }
      pending && /<\/testcase>/ { print label name; pending = 0 }
    ' "$report" >>"$QEL_SKIPS_FILE"
  done
}

# skips_report: lists the skips; answers 1 if there are any and they are not
# accepted (QEL_ALLOW_SKIPS=1).
skips_report() {
  local count
  count=$(grep -c . "$QEL_SKIPS_FILE")
  if ((count == 0)); then
    echo "  no test skipped"
    return 0
  fi
  if [[ ${QEL_ALLOW_SKIPS:-} == 1 ]]; then
    echo "  $count skipped (accepted: QEL_ALLOW_SKIPS=1):"
  else
    echo "  $count skipped, which fails the run (QEL_ALLOW_SKIPS=1 accepts skips):"
  fi
  sed 's/^/    /' "$QEL_SKIPS_FILE"
  [[ ${QEL_ALLOW_SKIPS:-} == 1 ]]
}

skips_cleanup() {
  if ((skips_owned)); then rm -f "$QEL_SKIPS_FILE"; fi
}
