#!/usr/bin/env bash
# Fetches, verifies and unpacks one of Debian's source packages for building a
# library the program links statically on every platform.
#
#   debian-source.sh <package> <upstream version> <orig sha256> <work dir>
#
# The deb-src entry is derived from the machine's own apt sources (the Debian
# archive entry of this release, with its keyring) and points at trixie; apt
# runs with a state of its own under <work dir>, so the machine's apt lists are
# neither read nor changed. Debian's newest revision of the given upstream
# version is fetched. apt checks the source's files against the signed index;
# dpkg-source checks them again against the .dsc; and the upstream tarball must
# have the SHA-256 given here, so a changed upstream release is refused rather
# than built. Debian's patches are applied by dpkg-source, then
# ours from third_party/patches/<package>/ in name order.
# Prints the unpacked source directory on the last line of standard output.
set -euo pipefail
package=$1 version=$2 orig_sha256=$3 work=$4
suite=trixie
top=$(cd "$(dirname "$0")/../.." && pwd)

# The first "deb" entry for this release's own suite with component main, in
# one-line or deb822 form: "<uri> <keyring or empty>".
archive_entry() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || { echo "no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && files+=("$f")
  done
  awk -v want="$codename" '
    function has(list, word,   n, parts, i) {
      n = split(list, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] == word) return 1
      return 0
    }
    function flush() {
      if (types != "" && has(types, "deb") && has(suites, want) && has(comps, "main") && uri != "") {
        print uri " " key; found = 1; exit
      }
      types = suites = comps = uri = key = ""
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^deb[ \t]/ {
      line = $0; key = ""
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2)
        if (match(opts, /signed-by=[^ \t]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
      }
      n = split(line, f, /[ \t]+/)
      if (f[3] == want) {
        comps = ""; for (i = 4; i <= n; i++) comps = comps " " f[i]
        types = "deb"; suites = f[3]; uri = f[2]; flush()
      }
      types = suites = comps = uri = key = ""
      next
    }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { types = substr($0, 7) }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { suites = substr($0, 8) }
    /^Components:/ { comps = substr($0, 12) }
    /^Signed-By:/ { key = $2 }
    END { if (!found) flush() }
  ' "${files[@]}"
}

entry=$(archive_entry)
[[ -n $entry ]] || { echo "no Debian archive entry found in the apt sources" >&2; exit 1; }
uri=${entry%% *}
keyring=${entry#* }
[[ -n $keyring ]] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/download"
echo "deb-src [signed-by=$keyring] $uri $suite main" >"$apt_dir/sources.list"
apt_options=(
  -q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root
)
# The index is fetched once per work dir; a second library reuses it.
if ! compgen -G "$apt_dir/lists/*Sources*" >/dev/null; then
  apt-get "${apt_options[@]}" update >&2
fi

# The index may list several revisions of a package (a point release's and an
# older one): ask for Debian's newest revision of the pinned upstream version,
# so a newer upstream release in the index is neither built nor in the way.
debian_version=
while read -r _ candidate; do
  [[ ${candidate#*:} == "$version"-* ]] || continue
  if [[ -z $debian_version ]] || dpkg --compare-versions "$candidate" gt "$debian_version"; then
    debian_version=$candidate
  fi
done < <(apt-cache "${apt_options[@]}" showsrc --only-source "$package" | grep '^Version:')
[[ -n $debian_version ]] || {
  echo "$package: Debian's $suite source has no revision of upstream $version" >&2
  exit 1
}

download=$work/download/$package
rm -rf "$download"
mkdir -p "$download"
(cd "$download" && apt-get "${apt_options[@]}" source --download-only "$package=$debian_version" >&2)

dsc=$(ls "$download"/*.dsc)
orig=$(ls "$download"/"${package}_${version}".orig.tar.*[^c] 2>/dev/null | head -n 1 || true)
[[ -n $orig ]] || {
  echo "$package: Debian's $suite source is not upstream $version ($(basename "$dsc"))" >&2
  exit 1
}
actual=$(sha256sum "$orig" | cut -d ' ' -f 1)
[[ $actual == "$orig_sha256" ]] || {
  echo "$package: $(basename "$orig") has SHA-256 $actual, expected $orig_sha256" >&2
  exit 1
}

source_dir=$work/src/$package
rm -rf "$source_dir"
mkdir -p "$work/src"
# dpkg-source checks every file against the .dsc's checksums (the .dsc's own
# OpenPGP signature is left to apt's signed index: the uploaders' keyring is not
# on the machine, which dpkg-source reports as a warning).
dpkg-source -x "$dsc" "$source_dir" >&2
for patch in "$top"/third_party/patches/"$package"/*.patch; do
  [[ -f $patch ]] || continue
  echo "applying $(basename "$patch")" >&2
  patch -d "$source_dir" -p1 --forward --quiet <"$patch" >&2
done
echo "$source_dir"
