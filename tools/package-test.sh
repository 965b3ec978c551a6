#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree, checks it with
# lintian, installs it with apt-get as a lab administrator would, checks
# what it installed (the programs, the manual pages, the menu entry and its
# icons) and that the installed echolab-render plays every golden session
# byte for byte, then purges it again.
# Needs root or password-free sudo; exits 77 (skip) without them, or when
# echolab is installed already, so as not to remove someone's copy.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then as_root=(sudo -n); else
    echo "SKIP: the package test needs root or password-free sudo"; exit 77
  fi
fi
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=900)

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A clean copy: what git tracks and what it would track, no build trees.
mkdir "$work/echolab"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar -c --null -T - | tar -x -C "$work/echolab"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
echo "== dpkg-buildpackage -us -uc -b (echolab $version, $arch)"
(cd "$work/echolab" &&
 DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
   dpkg-buildpackage -us -uc -b) > "$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
deb=$work/echolab_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") after the build"
sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/dh_auto_test ran \2 tests, \1 failed/p' \
  "$work/build.log" | grep . || fail "the build ran no tests"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 --info "$deb" || fail "lintian reports errors"

# Two runs of this test at once must not install and purge under each other.
exec 9> /tmp/echolab-package-test.lock
flock 9
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' echolab 2>/dev/null)" = installed ]; }
if installed; then
  echo "SKIP: echolab is installed already; the test would remove it"; exit 77
fi
purge() { "${apt_get[@]}" purge echolab > "$work/purge.log" 2>&1 || cat "$work/purge.log" >&2; }
trap 'purge; cleanup' EXIT
echo "== apt-get install ./$(basename "$deb")"
"${apt_get[@]}" install "$deb" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install failed"; }

[ "$(command -v echolab)" = /usr/bin/echolab ] || fail "echolab is not /usr/bin/echolab"
/usr/bin/echolab --version | grep -qF "$version" || fail "echolab --version does not say $version"
/usr/bin/echolab-render --version | grep -qF "$version" || fail "echolab-render --version does not say $version"
for page in echolab echolab-render; do
  path=$(man -w "$page") || fail "man -w $page finds nothing"
  case $path in /usr/share/man/man1/"$page".1*) ;; *) fail "man -w $page gives $path" ;; esac
  LC_ALL=C.UTF-8 MANWIDTH=80 man "$page" 2>&1 | grep -q '^SEE ALSO' || fail "man $page shows no SEE ALSO"
done
desktop=/usr/share/applications/echolab.desktop
desktop-file-validate "$desktop" || fail "$desktop does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
command -v "${exec_line%% *}" >/dev/null || fail "the menu entry starts $exec_line, which is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48 64 128 256; do
  file=/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$file" ] || fail "no $file"
done
appstreamcli validate --no-net /usr/share/metainfo/org.echolab.echolab.metainfo.xml >/dev/null ||
  fail "the installed metainfo does not validate"
[ -f /usr/share/doc/echolab/README.md ] || fail "no README.md in /usr/share/doc/echolab"
[ -f /usr/share/doc/echolab/docs/answer-key.md ] || fail "no answer-key.md"

echo "== the installed echolab-render on the golden sessions"
sessions=0
for golden in "$source_dir"/tests/golden/*/; do
  name=$(basename "$golden")
  out=$work/run/$name
  mkdir -p "$out"
  /usr/bin/echolab-render -o "$out" "$golden/answers.txt" > /dev/null
  for file in "$golden"*; do
    [ "$(basename "$file")" = answers.txt ] && continue
    cmp "$file" "$out/$(basename "$file")" || fail "$name: $(basename "$file") differs"
  done
  sessions=$((sessions + 1))
done
echo "$sessions golden sessions identical"

echo "== apt-get purge echolab"
trap cleanup EXIT
"${apt_get[@]}" purge echolab > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
! installed || fail "echolab is still installed"
for left in /usr/bin/echolab /usr/bin/echolab-render /usr/share/man/man1/echolab.1.gz \
            "$desktop" /usr/share/doc/echolab; do
  [ ! -e "$left" ] || fail "$left is left after the purge"
done
echo "package test passed"
