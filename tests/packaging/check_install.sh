#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR PROGRAM...
#
# Installs the build tree BUILD_DIR (already built) into a temporary DESTDIR
# with prefix /usr and checks the tree: the programs and nothing else in bin,
# a manual page for each that man renders without a warning, the menu entry
# (desktop-file-validate), the icons, the AppStream metadata (appstreamcli),
# the documentation, and the service unit (systemd-analyze verify, where it
# works here) and the bash completion when the tree has them.
# Exits 77 (skipped) with the reason when a checking tool is missing.
set -uo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}

if [ $# -lt 3 ]; then
  echo "usage: check_install.sh BUILD_DIR SOURCE_DIR PROGRAM..." >&2
  exit 2
fi
build=$1
source=$2
shift 2
programs=("$@")

for tool in desktop-file-validate appstreamcli man gzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done

work=$(mktemp -d -t twinharbor-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
dest=$work/root
usr=$dest/usr

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install of $build (is everything built?)"
  exit 1
fi

expect_file() {
  [ -f "$usr/$1" ] || fail "missing /usr/$1"
}

# Programs: exactly the expected ones, each with a manual page.
for program in "${programs[@]}"; do
  [ -x "$usr/bin/$program" ] || fail "missing executable /usr/bin/$program"
done
# A word match in the shell, not printf | grep -q: under pipefail, grep
# leaving at its first match can fail printf with SIGPIPE and the pipeline.
expected=" ${programs[*]} "
for path in "$usr"/bin/*; do
  name=${path##*/}
  [[ $expected == *" $name "* ]] || fail "unexpected /usr/bin/$name"
done

export LC_ALL=C.UTF-8 MANWIDTH=80
for program in "${programs[@]}"; do
  pages=("$usr"/share/man/man[18]/"$program".[18].gz)
  if [ ! -f "${pages[0]}" ]; then
    fail "no manual page for $program in /usr/share/man/man1 or man8"
    continue
  fi
  page=${pages[0]}
  out=$(man --warnings=w -l "$page" 2>&1 >"$work/page.txt")
  [ -z "$out" ] || fail "man warns about ${page#"$dest"}: $out"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" "$work/page.txt" || fail "${page#"$dest"} has no $section section"
  done
done

# The menu entry and the icons it names.
desktop=share/applications/twinharbor.desktop
expect_file "$desktop"
if [ -f "$usr/$desktop" ]; then
  out=$(desktop-file-validate "$usr/$desktop" 2>&1)
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  for key in Name GenericName Comment Icon Keywords; do
    grep -q "^$key=" "$usr/$desktop" || fail "$desktop has no $key"
  done
  grep -qx 'Categories=System;Monitor;Qt;' "$usr/$desktop" || fail "$desktop: wrong Categories"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$usr/$desktop")
  [ -x "$usr/bin/$exec" ] || fail "$desktop starts $exec, which is not installed"
  grep -qx 'Icon=twinharbor' "$usr/$desktop" || fail "$desktop: Icon is not twinharbor"
fi

expect_file share/icons/hicolor/scalable/apps/twinharbor.svg
for size in 16 22 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/twinharbor.png
  expect_file "$png"
  [ -f "$usr/$png" ] || continue
  # The PNG signature, then the IHDR chunk's width and height (big-endian).
  header=$(od -An -tx1 -N24 "$usr/$png" | tr -d ' \n')
  want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
  [ "$header" = "$want" ] || fail "$png is not a ${size}x${size} PNG"
done

# AppStream metadata.
metainfo=("$usr"/share/metainfo/*.metainfo.xml)
if [ ! -f "${metainfo[0]}" ]; then
  fail "no AppStream metainfo file in /usr/share/metainfo"
else
  for file in "${metainfo[@]}"; do
    out=$(appstreamcli validate --no-net --pedantic "$file" 2>&1) ||
      fail "appstreamcli validate ${file#"$dest"}: $out"
    grep -q '<launchable type="desktop-id">twinharbor.desktop</launchable>' "$file" ||
      fail "${file#"$dest"} does not launch twinharbor.desktop"
  done
fi

# Documentation.
doc=share/doc/twinharbor
expect_file "$doc/README.md"
expect_file "$doc/copyright"
expect_file "$doc/changelog.gz"
for file in "$source"/docs/*; do
  [ -f "$file" ] && expect_file "$doc/docs/${file##*/}"
done

# The service unit and the completion, when the tree has them.
unit_source=$source/packaging/systemd/duplexguardservice.service
unit=$usr/lib/systemd/system/duplexguardservice.service
if [ -f "$unit_source" ]; then
  if [ ! -f "$unit" ]; then
    fail "missing /usr/lib/systemd/system/duplexguardservice.service"
  elif ! command -v systemd-analyze >/dev/null; then
    echo "not verified: the unit (systemd-analyze is not installed)"
  else
    # Verified as installed: its programs from the installed tree, its
    # manual pages from there too, everything else it refers to (targets)
    # from this machine. A probe unit first tells whether verify works here.
    mkdir -p "$work/units"
    printf '[Service]\nExecStart=/bin/true\n' >"$work/units/twinharbor-probe.service"
    if ! probe=$(systemd-analyze verify --man=no "$work/units/twinharbor-probe.service" 2>&1) ||
      [ -n "$probe" ]; then
      echo "not verified: the unit (systemd-analyze verify does not work here: $probe)"
    else
      sed -E "s#^(Exec[A-Za-z]*=[-@:+!]*)(/[^ ]*twinharbor)#\1$dest\2#" "$unit" >"$work/units/duplexguardservice.service"
      out=$(MANPATH=$usr/share/man systemd-analyze verify "$work/units/duplexguardservice.service" 2>&1)
      status=$?
      if [ $status -ne 0 ] || [ -n "$out" ]; then
        fail "systemd-analyze verify duplexguardservice.service: $out"
      else
        echo "systemd-analyze verify: duplexguardservice.service OK"
      fi
    fi
  fi
fi
completion_source=$source/packaging/completion/twinharborctl
completion=share/bash-completion/completions/twinharborctl
if [ -f "$completion_source" ]; then
  expect_file "$completion"
  [ -f "$usr/$completion" ] && { bash -n "$usr/$completion" || fail "$completion is not valid bash"; }
fi

# Nothing a package of programs should not hold.
stray=$(cd "$dest" && find . \( -path ./usr/include -o -name '*.a' -o -name '*.cmake' \) -print)
[ -z "$stray" ] || fail "installed files that do not belong: $stray"

if [ $failures -ne 0 ]; then
  echo "$failures problem(s) in the installed tree"
  exit 1
fi
echo "installed tree OK: ${programs[*]}"
