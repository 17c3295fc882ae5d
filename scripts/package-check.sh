#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks namekeep as a user installs it: a release build without GoogleTest,
# `cmake --install` into a scratch prefix (program, manual page, bash
# completion, documentation), the manual page linted, the completion loaded
# in bash, and the Debian package that `cpack -G DEB` makes, passed by lintian
# without an error, unpacked and run.
# Everything goes into build/package; each step's own output into a log there,
# shown when the step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
build=build/package
scratch=$build/scratch
mkdir -p "$build"
rm -rf "$scratch" "$build"/*.deb
mkdir -p "$scratch"

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

# Runs a step with its output in a log; shows the log when the step fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$* (log: $log)"
  fi
}

echo "   release build without GoogleTest (log: $build/build.log)"
# Hiding GoogleTest shows that the tests are then left out by default; a
# fresh cache, so that no earlier choice of NAMEKEEP_TESTS stays.
rm -f "$build/CMakeCache.txt"
logged "$build/configure.log" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
grep -q "GoogleTest not found" "$build/configure.log" || fail "no message that GoogleTest is missing"
grep -q "^NAMEKEEP_TESTS:BOOL=OFF" "$build/CMakeCache.txt" || fail "tests not off without GoogleTest"
logged "$build/build.log" cmake --build "$build" -j "$jobs" --target namekeep
[ -x "$build/namekeep" ] || fail "the binary is not at the top of $build"
# The version that CMake gives the program and the package.
project_version=$(sed -n 's/^project(namekeep VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"

# What --version must print: the version, then the GNU lines of the licence.
check_version() {
  local binary=$1 where=$2 text
  text=$("$binary" --version) || fail "namekeep --version $where failed"
  [ "$(head -n 1 <<<"$text")" = "namekeep $project_version" ] ||
    fail "namekeep --version $where says '$(head -n 1 <<<"$text")', not 'namekeep $project_version'"
  grep -qxF "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>." <<<"$text" ||
    fail "namekeep --version $where does not name the licence"
  grep -qxF "There is NO WARRANTY, to the extent permitted by law." <<<"$text" ||
    fail "namekeep --version $where does not say that there is no warranty"
  [ "$("$binary" list --version)" = "$text" ] || fail "namekeep list --version $where differs from namekeep --version"
}

echo "   cmake --install into a scratch prefix"
prefix=$scratch/prefix
logged "$build/install.log" cmake --install "$build" --prefix "$prefix"
for file in bin/namekeep share/man/man1/namekeep.1 share/bash-completion/completions/namekeep \
    share/doc/namekeep/README.md share/doc/namekeep/NEWS.md share/doc/namekeep/copyright \
    share/doc/namekeep/architecture.md; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
check_version "$prefix/bin/namekeep" "(installed)"
newest=$(grep -m 1 -o '^## [0-9][0-9.]*' "$prefix/share/doc/namekeep/NEWS.md" | cut -c4-) || true
[ "$newest" = "$project_version" ] || fail "NEWS.md's newest section is '$newest', not $project_version"

echo "   manual page lints clean"
page=$prefix/share/man/man1/namekeep.1
lint=$(mandoc -T lint "$page" 2>&1) || { echo "$lint" >&2; fail "mandoc -T lint $page"; }
[ -z "$lint" ] || { echo "$lint" >&2; fail "mandoc -T lint $page"; }
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1) || true
  [ -z "$warnings" ] || { echo "$warnings" >&2; fail "groff -man -ww -z $page"; }
fi
grep -q "^\.TH NAMEKEEP 1 [0-9-]* \"namekeep $project_version\" " "$page" ||
  fail "the manual page's title line does not give version $project_version"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "DOS COMMAND LINE" "HOST OPTIONS" "EXIT STATUS" \
    FILES EXAMPLES "SEE ALSO"; do
  grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page" || fail "the manual page has no $section section"
done

# Every long option that --help names must be in the manual page and in
# the completion, so that neither falls behind the program.
help=$("$prefix/bin/namekeep" --help) || fail "namekeep --help failed"
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$page" || fail "the manual page does not name $option"
  grep -qE -- "(^|[[:space:]\"|(])$option([[:space:]\"|)]|\$)" "$prefix/share/bash-completion/completions/namekeep" ||
    fail "the completion does not offer $option"
done

echo "   bash completion loads and completes"
completion=$prefix/share/bash-completion/completions/namekeep
bash -n "$completion" || fail "bash -n $completion"
touch "$scratch/disk.img"
completion_path=$(realpath "$completion")
completed=$(cd "$scratch" && bash --norc --noprofile -c '
  source "$1" || exit 1
  complete -p namekeep || exit 1
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _namekeep; echo "${COMPREPLY[*]}"; }
  complete_words namekeep ""
  complete_words namekeep restore disk.img --dry
  complete_words namekeep verify di
  complete_words namekeep -i di
  complete_words namekeep -i disk.img C : /n
' _ "$completion_path") || fail "the completion script does not load: $completed"
expected="complete -F _namekeep namekeep
backup restore list verify undo info rescue
--dry-run
disk.img
disk.img
/nr /nt"
[ "$completed" = "$expected" ] || fail "completion answers differ: $completed"

echo "   Debian package (log: $build/cpack.log)"
logged "$build/cpack.log" bash -c "cd '$build' && cpack -G DEB"
debs=("$build"/namekeep_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "cpack made no .deb in $build"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/namekeep ./usr/share/man/man1/namekeep.1.gz \
    ./usr/share/bash-completion/completions/namekeep ./usr/share/doc/namekeep/copyright \
    ./usr/share/doc/namekeep/changelog.gz ./usr/share/doc/namekeep/README.md \
    ./usr/share/doc/namekeep/NEWS.md; do
  grep -q " $file\$" <<<"$contents" || fail "$deb does not hold $file"
done
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = otherosfs ] || fail "section is '$(field Section)', not otherosfs"
[ -n "$(field Maintainer)" ] || fail "no maintainer field"
[ "$(field Version)" = "$project_version" ] || fail "the package's version is '$(field Version)', not $project_version"
grep -q "libc6" <<<"$(field Depends)" || fail "dependencies not computed: '$(field Depends)'"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no extended description"
unpacked=$scratch/deb
dpkg -x "$deb" "$unpacked"
check_version "$unpacked/usr/bin/namekeep" "from the package"
copyright=$unpacked/usr/share/doc/namekeep/copyright
grep -qxF "Upstream-Contact: $(field Maintainer)" "$copyright" ||
  fail "the copyright file's Upstream-Contact is not the package's maintainer, $(field Maintainer)"
grep -qx "License: GPL-3+" "$copyright" || fail "the copyright file does not give the program's licence, GPL-3+"
changelog_version=$(dpkg-parsechangelog -l "$unpacked/usr/share/doc/namekeep/changelog.gz" -S Version) ||
  fail "dpkg-parsechangelog cannot read the package's changelog"
[ "$changelog_version" = "$project_version" ] ||
  fail "the package's changelog starts with version $changelog_version, not $project_version"

# lintian, Debian's package checker: an error fails the check; warnings are
# shown. Running as root it warns that it should not,
# which says nothing of the package.
echo "   lintian (log: $build/lintian.log)"
command -v lintian >/dev/null || fail "lintian is missing: install it with scripts/install-deps.sh"
lintian_status=0
lintian --fail-on error "$deb" >"$build/lintian.log" 2>&1 || lintian_status=$?
grep -v "^running with root privileges is not recommended!\$" "$build/lintian.log" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors in $deb (log: $build/lintian.log)"
echo "   $(basename "$deb"): $(grep -c '^-' <<<"$contents") files, Depends: $(field Depends)"
