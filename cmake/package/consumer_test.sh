#!/usr/bin/env bash
# A C program using the producer library, as the README shows it, built
# against a throwaway install of this build: once with pkg-config, once with
# CMake's find_package after the installed tree has been moved elsewhere. Each
# runs with no LD_LIBRARY_PATH and publishes a camera through the installed
# host for three seconds. Also: every installed file's library search path,
# and `cmake --install` without --prefix installing into the installing
# user's ~/.local (as another user than the tree's, when run as root).
# Usage: consumer_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "consumer_test: $*" >&2; exit 1; }

install_into() {
  "$@" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "$* failed"; }
}
install_into cmake --install "$build" --prefix "$work/prefix"
"$here/runpath_check.sh" --installed "$work/prefix"

# The README's program and CMake project: the fenced blocks whose info string
# names the file ("c feed.c", "cmake CMakeLists.txt").
mkdir -p "$work/project"
for file in feed.c CMakeLists.txt; do
  awk -v file="$file" '$0 ~ "^```[a-z]+ " file "$" { inside = 1; found = 1; next }
       inside && /^```/ { inside = 0; next }
       inside { print }
       END { if (!found) exit 1 }' "$source_dir/README.md" >"$work/project/$file" ||
    fail "README.md has no block for $file"
done

# Each program publishes its camera through the installed host, found on PATH,
# in a world of its own.
export XDG_RUNTIME_DIR=$work/run ZARN_REGISTRY_USER_ROOT=$work/registry/user
export ZARN_REGISTRY_MACHINE_ROOT=$work/registry/machine
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset LD_LIBRARY_PATH ZARN_CAMERA_HOST
run() {
  local program=$1 prefix=$2 status=0
  PATH=$prefix/bin:$PATH timeout 60 "$program" >"$work/run.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "$(basename "$program") exited $status"; }
}

flags=$(PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig pkg-config --cflags --libs zarn-producer) ||
  fail "pkg-config does not find zarn-producer in the installed tree"
cc -std=c11 -Wall -Wextra -Werror "$work/project/feed.c" $flags -o "$work/feed-pkg-config" ||
  fail "the README's program does not build with pkg-config ($flags)"
run "$work/feed-pkg-config" "$work/prefix"

# The CMake package finds its prefix from where it lies.
mv "$work/prefix" "$work/moved"
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/moved" \
  >"$work/cmake.log" 2>&1 && cmake --build "$work/project/build" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the README's CMake project does not build with find_package"; }
run "$work/project/build/feed" "$work/moved"

# Only where the tree's default is the installing user's home: any other
# would be outside this test's world.
if ! grep -qx 'CMAKE_INSTALL_PREFIX:STRING=~/.local' "$build/CMakeCache.txt"; then
  echo "consumer_test: this tree installs into $(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' \
    "$build/CMakeCache.txt") by default, not ~/.local: that default is not tried"
  echo "consumer_test: the README's program builds with pkg-config and find_package and runs"
  exit 0
fi
# As another user, where the test can be one: the tree is then not the
# installing user's to write, and "~" is the installing user's home.
installer=()
mkdir "$work/home"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -eq 0 ] && "${as_nobody[@]}" test -r "$build/cmake_install.cmake" 2>/dev/null; then
  chmod 755 "$work"
  chown 65534:65534 "$work/home"
  installer=("${as_nobody[@]}")
fi
HOME=$work/home install_into "${installer[@]}" cmake --install "$build"
for file in bin/zarn-camera-host lib/pkgconfig/zarn-producer.pc; do
  [ -e "$work/home/.local/$file" ] || fail "cmake --install without --prefix did not install ~/.local/$file"
done
echo "consumer_test: the README's program builds with pkg-config and find_package and runs"
