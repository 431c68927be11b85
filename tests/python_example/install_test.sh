#!/usr/bin/env bash
# The Python package as `cmake --install` leaves it: this build installed into
# the ~/.local of a throwaway home, and the README's Python example run there
# by Debian's python3, which finds the package in that user's site folder
# (check_example.sh). Then, with a library the producer links taken away, the
# package's own error names the file it loads and why it cannot.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
# shellcheck source=tests/python_example/check_example.sh
source "$source_dir/tests/python_example/check_example.sh"

prefix=$world/home/.local
cmake --install "$build" --prefix "$prefix" >"$world/install.log" 2>&1 ||
  { cat "$world/install.log" >&2; fail "cmake --install failed"; }
user=(env -i "HOME=$world/home" "PATH=/usr/bin:/bin" LANG=C.UTF-8 /usr/bin/python3)
site=$("${user[@]}" -c 'import site; print(site.getusersitepackages())')
[ -d "$site/zarn" ] || fail "cmake --install put no zarn package into $site"

check_python_example "$source_dir" "$build" "$world" /usr/bin/python3 "$site/zarn"

rm "$prefix/lib/libzarn-mf.so.1"
status=0
"${user[@]}" -c 'import zarn; zarn.Camera(1280, 720, 30)' >"$world/broken.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the package opened a camera without the library it links"
expected="zarn.ZarnError: the producer library $site/zarn/libzarn-producer.so"
expected+=" ($prefix/lib/libzarn-producer.so.1) cannot be loaded: libzarn-mf.so.1: cannot open"
grep -qF "$expected" "$world/broken.log" ||
  { cat "$world/broken.log" >&2; fail "no error of the package's own naming the file and why"; }
echo "python_install_test: the installed package publishes the README's camera"
