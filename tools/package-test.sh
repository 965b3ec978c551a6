#!/usr/bin/env bash
# Builds the Debian package in a throwaway Debian root, as Debian's own
# build tools (pbuilder, sbuild) do: a minimal root from Debian's archive,
# only the package's Build-Depends installed into it, the package built and
# its tests run there. Checks the package with lintian, then installs it in
# that root with apt-get as a lab administrator would, checks what it
# installed (the programs, the manual pages, the menu entry and its icons)
# and that the installed echolab-render plays every golden session as the
# tests do (texts byte for byte, pictures pixel for pixel), that the
# installed echolab-classroom, started as its systemd unit starts it, serves
# a class set the browser edition and the results, purges it and
# checks that nothing is left. The machine running the test only lends its
# kernel: nothing is installed on it.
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
for page in echolab echolab-render echolab-classroom; do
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
same_pixels() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
from PIL import Image
a, b = (Image.open(f) for f in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.convert("RGB").tobytes() == b.convert("RGB").tobytes() else 1)
PY
}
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
    got="$root/build/run/$name/$(basename "$file")"
    case $file in
      # A picture is the same when its pixels are: how zlib packs them is
      # the encoder's business, not the program's.
      *.png) same_pixels "$file" "$got" || fail "$name: $(basename "$file") differs" ;;
      *) cmp "$file" "$got" || fail "$name: $(basename "$file") differs" ;;
    esac
  done
  sessions=$((sessions + 1))
done
echo "$sessions golden sessions identical"

echo "== echolab-classroom: its unit (installed, not enabled) and a class served"
unit=/lib/systemd/system/echolab-classroom.service
settings=/etc/default/echolab-classroom
[ -f "$root$unit" ] || fail "no $unit"
[ -f "$root$settings" ] || fail "no $settings"
inside "dpkg-query -W -f='\${Conffiles}' echolab" | grep -q " $settings " || fail "$settings is no conffile"
[ -z "$(find "$root/etc/systemd" -name echolab-classroom.service 2>/dev/null)" ] ||
  fail "echolab-classroom.service is enabled: $(find "$root/etc/systemd" -name echolab-classroom.service)"
[ -z "$(find "$root/var/lib/systemd" -path '*.wants/echolab-classroom.service' 2>/dev/null)" ] ||
  fail "echolab-classroom.service is marked enabled"
# Where the machine has systemd's tools: systemd reads the unit as not
# enabled, and its sandbox holds (the exposure score, 0 to 10).
if command -v systemd-analyze >/dev/null; then
  state=$(systemctl --root="$root" is-enabled echolab-classroom.service 2>&1 || true)
  [ "$state" = disabled ] || fail "systemctl is-enabled echolab-classroom.service says $state"
  exposure=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>/dev/null |
             sed -n 's/.*Overall exposure level for echolab-classroom.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze cannot read $unit"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2) }' || fail "$unit is exposed at $exposure"
  echo "unit exposure $exposure"
fi
# A class set made by the installed renderer, where the settings look for
# one, and the server started with the unit's own command line (the
# settings' 127.0.0.1, on a free port) as a user without privileges, with a
# folder of its own as systemd gives it: it must serve the installed page
# without --page.
inside "mkdir -p /srv/echolab && /usr/bin/echolab-render --class 3 -o /srv/echolab/class > /dev/null" ||
  fail "echolab-render --class failed"
inside "install -d -m 700 -o nobody /var/lib/echolab-classroom"
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$root$unit" | sed 's/^ExecStart=//; s/\\$//' | tr '\n' ' ' |
             sed 's/\${\([A-Z]*\)}/"${\1}"/g')
case $exec_start in "/usr/bin/echolab-classroom "*) ;; *) fail "$unit starts $exec_start" ;; esac
sed 's/^LISTEN=.*/LISTEN=127.0.0.1:0/' "$root$settings" > "$root/tmp/settings"
rm -f "$root/tmp/classroom.out" "$root/tmp/classroom.pid"
in_root /bin/sh -c "echo \$\$ > /tmp/classroom.pid; set -a; . /tmp/settings; set +a
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'umask 077; exec $exec_start' \
    > /tmp/classroom.out 2> /tmp/classroom.log" &
server=$!
stop_server() { kill "$(cat "$root/tmp/classroom.pid")" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
trap 'stop_server; cleanup' EXIT
# Its two lines, however busy the machine (five minutes at most).
for _ in $(seq 3000); do
  [ -f "$root/tmp/classroom.out" ] && [ "$(wc -l < "$root/tmp/classroom.out")" -ge 2 ] && break
  kill -0 "$server" 2>/dev/null || { cat "$root/tmp/classroom.log"; fail "echolab-classroom did not start"; }
  sleep 0.1
done
students=$(sed -n 's/^students: //p' "$root/tmp/classroom.out")
key=$(sed -n 's/^instructor: .*#key=//p' "$root/tmp/classroom.out")
[ -n "$students" ] && [ -n "$key" ] || { cat "$root/tmp/classroom.out" "$root/tmp/classroom.log"; fail "no addresses"; }
case $students in http://127.0.0.1:*/) ;; *) fail "students' address $students" ;; esac
[ "$(cat "$root/var/lib/echolab-classroom/instructor.key")" = "$key" ] || fail "the key is not the key file's"
[ "$(stat -c %a "$root/var/lib/echolab-classroom/instructor.key")" = 600 ] || fail "the key file is readable by others"
/usr/bin/python3 - "$students" "$key" <<'PY' || fail "the installed server does not serve the class"
import sys, urllib.request, urllib.error
base, key = sys.argv[1], sys.argv[2]
page = urllib.request.urlopen(base, timeout=30).read().decode()
# The browser edition: its program, its terminal component, the explorer,
# and the classroom's part.
for mark in ('id="wasm"', 'xterm-helper-textarea', 'id="explore-wasm"', "'echolab-classroom'"):
    assert mark in page, f"the students' page has no {mark}"
request = urllib.request.Request(base + "teacher/export.csv", headers={"Authorization": "Bearer " + key})
csv = urllib.request.urlopen(request, timeout=30).read().decode()
header = "number,name,cycles,mistakes,gave_up,stack_as_assigned,readings_right,readings_total"
assert csv.splitlines()[0] == header, csv
try:
    urllib.request.urlopen(base + "teacher/export.csv", timeout=30)
    raise AssertionError("export.csv without the key")
except urllib.error.HTTPError as e:
    assert e.code == 401, e.code
PY
kill -TERM "$(cat "$root/tmp/classroom.pid")"
status=0
wait "$server" || status=$?
trap cleanup EXIT
[ "$status" -eq 0 ] || { cat "$root/tmp/classroom.log"; fail "echolab-classroom exited $status on SIGTERM"; }
grep -q "$key" "$root/tmp/classroom.log" && fail "the key is in the server's log"
echo "the installed echolab-classroom served a class of 3"

echo "== apt-get purge echolab"
in_root "${apt_get[@]}" purge echolab > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
[ "$(inside "dpkg-query -W -f='\${db:Status-Status}' echolab 2>/dev/null || true")" != installed ] ||
  fail "echolab is still installed"
for left in /usr/bin/echolab /usr/bin/echolab-render /usr/bin/echolab-classroom /usr/share/man/man1/echolab.1.gz \
            "$desktop" "$explorer" /usr/share/echolab /usr/share/doc/echolab "$unit" "$settings"; do
  [ ! -e "$root$left" ] || fail "$left is left after the purge"
done
echo "package test passed"
