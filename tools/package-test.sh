#!/usr/bin/env bash
# Builds the Debian package in a throwaway Debian root, as Debian's own
# build tools (pbuilder, sbuild) do: a minimal root from Debian's archive,
# only the package's Build-Depends installed into it, the package built and
# its tests run there. Checks the package with lintian, then installs it in
# that root with apt-get as a lab administrator would, checks what it
# installed (the programs, the manual pages, the menu entry and its icons)
# and that the installed echolab-render plays every golden session byte for
# byte, purges it and checks that nothing is left. The machine running the
# test only lends its kernel: nothing is installed on it.
#
# Kept between runs in build-package/ (about 200 MB for the root's base,
# and the archive's packages the build needs, another 200 MB): a tarball of
# the minimal root, made once with debootstrap, and apt's downloads. Each
# run unpacks the tarball afresh and removes it again (another 1.2 GB while
# it runs). Set ECHOLAB_PACKAGE_CACHE for another place.
#
# Needs root or password-free sudo (for chroot and mounts); exits 77 (skip)
# without them, or without debootstrap or unshare.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then exec sudo -n --preserve-env=ECHOLAB_PACKAGE_CACHE,DEB_BUILD_OPTIONS bash "$0" "$@"; fi
  echo "SKIP: the package test needs root or password-free sudo"; exit 77
fi
for tool in debootstrap unshare chroot lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: the package test needs $tool"; exit 77; }
done

fail() { echo "FAIL: $*" >&2; exit 1; }

cache=${ECHOLAB_PACKAGE_CACHE:-$source_dir/build-package}
mkdir -p "$cache/archives/partial"
# The release of the machine's own Debian, whose archive the root comes from.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
base=$cache/base-$suite.tar

work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
cleanup() {
  # The mounts live in the namespaces of in_root, gone with them; should one
  # be left all the same, the root is not removed through it.
  if findmnt -rn -o TARGET | grep -q "^$work/"; then
    echo "mounts are left under $work; not removing it" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# Runs a command as root inside the root, in a mount namespace of its own
# that gives it /proc, a private /dev/pts and apt's kept downloads.
in_root() {
  unshare --mount --fork --propagation private -- /bin/sh -euc '
    root=$1 archives=$2; shift 2
    mount --bind "$archives" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS" "$@"
  ' sh "$root" "$cache/archives" "$@"
}
export DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
apt_get=(apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=900)

# The minimal root, made once (two runs at once wait for each other here).
exec 9> "$cache/lock"
flock 9
if [ ! -f "$base" ]; then
  echo "== debootstrap --variant=minbase $suite (once, into $base)"
  debootstrap --variant=minbase "$suite" "$work/base" > "$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap failed"; }
  tar -C "$work/base" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$work/base"
fi
flock -u 9
mkdir "$root"
tar -C "$root" -xf "$base"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# A clean copy: what git tracks and what it would track, no build trees.
mkdir -p "$root/build/echolab"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar -c --null -T - | tar -x -C "$root/build/echolab"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
echo "== apt-get build-dep (the Build-Depends of debian/control, in a $suite root)"
in_root /bin/sh -c "apt-get -q update && cd /build/echolab && ${apt_get[*]} build-dep ./" \
  > "$work/deps.log" 2>&1 || { tail -n 40 "$work/deps.log"; fail "the Build-Depends do not install"; }

echo "== dpkg-buildpackage -us -uc -b (echolab $version, $arch)"
in_root /bin/sh -c "cd /build/echolab && dpkg-buildpackage -us -uc -b" > "$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
deb=echolab_${version}_${arch}.deb
[ -f "$root/build/$deb" ] || fail "no $deb after the build"
sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/dh_auto_test ran \2 tests, \1 failed/p' \
  "$work/build.log" | grep . || fail "the build ran no tests"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 --info "$root/build/$deb" || fail "lintian reports errors"

echo "== apt-get install ./$deb (and man-db, to read its manual pages)"
in_root "${apt_get[@]}" install "/build/$deb" man-db > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install failed"; }

inside() { in_root /bin/sh -c "$1"; }
[ "$(inside 'command -v echolab')" = /usr/bin/echolab ] || fail "echolab is not /usr/bin/echolab"
inside '/usr/bin/echolab --version' | grep -qF "$version" || fail "echolab --version does not say $version"
inside '/usr/bin/echolab-render --version' | grep -qF "$version" ||
  fail "echolab-render --version does not say $version"
for page in echolab echolab-render; do
  path=$(inside "man -w $page") || fail "man -w $page finds nothing"
  case $path in /usr/share/man/man1/"$page".1*) ;; *) fail "man -w $page gives $path" ;; esac
  inside "MANWIDTH=80 man $page 2>&1" | grep -q '^SEE ALSO' || fail "man $page shows no SEE ALSO"
done
desktop=/usr/share/applications/echolab.desktop
desktop-file-validate "$root$desktop" || fail "$desktop does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$root$desktop")
inside "command -v '${exec_line%% *}'" >/dev/null || fail "the menu entry starts $exec_line, which is not installed"
icon=$(sed -n 's/^Icon=//p' "$root$desktop")
for size in 16 32 48 64 128 256; do
  file=/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$root$file" ] || fail "no $file"
done
# The explorer: its page, its menu entry, and echolab --explore handing the
# page to xdg-open (a stand-in here that writes down what it was given).
explorer=/usr/share/applications/echolab-explorer.desktop
desktop-file-validate "$root$explorer" || fail "$explorer does not validate"
[ "$(sed -n 's/^Exec=//p' "$root$explorer")" = "echolab --explore" ] || fail "$explorer does not start echolab --explore"
page=/usr/share/echolab/echolab-explorer.html
[ -s "$root$page" ] || fail "no $page"
grep -q 'id="explore-wasm"' "$root$page" || fail "$page carries no explorer"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > /tmp/opened\n' > "$root/usr/local/bin/xdg-open"
chmod 755 "$root/usr/local/bin/xdg-open"
inside "PATH=/usr/local/bin:/usr/bin:/bin echolab --explore" || fail "echolab --explore failed"
[ "$(cat "$root/tmp/opened")" = "file://$page#explore" ] || fail "echolab --explore opened $(cat "$root/tmp/opened")"
rm -f "$root/usr/local/bin/xdg-open" "$root/tmp/opened"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.echolab.echolab.metainfo.xml" >/dev/null ||
  fail "the installed metainfo does not validate"
[ -f "$root/usr/share/doc/echolab/README.md" ] || fail "no README.md in /usr/share/doc/echolab"
[ -f "$root/usr/share/doc/echolab/docs/answer-key.md" ] || fail "no answer-key.md"

echo "== the installed echolab-render on the golden sessions"
sessions=0
for golden in "$source_dir"/tests/golden/*/; do
  name=$(basename "$golden")
  mkdir -p "$root/build/run/$name"
  cp "$golden/answers.txt" "$root/build/run/$name.txt"
  # The physical-* sessions are played under the physical rules, as
  # tests/golden_test.cpp plays them.
  rules=
  case $name in physical-*) rules="--rules physical" ;; esac
  inside "/usr/bin/echolab-render $rules -o /build/run/$name /build/run/$name.txt" > /dev/null
  for file in "$golden"*; do
    [ "$(basename "$file")" = answers.txt ] && continue
    cmp "$file" "$root/build/run/$name/$(basename "$file")" || fail "$name: $(basename "$file") differs"
  done
  sessions=$((sessions + 1))
done
echo "$sessions golden sessions identical"

echo "== apt-get purge echolab"
in_root "${apt_get[@]}" purge echolab > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
[ "$(inside "dpkg-query -W -f='\${db:Status-Status}' echolab 2>/dev/null || true")" != installed ] ||
  fail "echolab is still installed"
for left in /usr/bin/echolab /usr/bin/echolab-render /usr/share/man/man1/echolab.1.gz \
            "$desktop" "$explorer" /usr/share/echolab /usr/share/doc/echolab; do
  [ ! -e "$root$left" ] || fail "$left is left after the purge"
done
echo "package test passed"
