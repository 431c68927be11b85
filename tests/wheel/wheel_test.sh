#!/usr/bin/env bash
# The Python wheel as a new user meets it: built from this build by
# scripts/package-python, installed with pip from the file alone into a fresh
# virtual environment, and the Python examples of README.md and python/README.md run from there
# (tests/python_example/check_example.sh).
# The environment sees the system's packages for numpy (Debian's
# python3-numpy): there is no package index to fetch it from.
# Usage: wheel_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
# shellcheck source=tests/python_example/check_example.sh
source "$source_dir/tests/python_example/check_example.sh"

"$source_dir/scripts/package-python" "$build" "$world/dist" >"$world/package.log" 2>&1 ||
  { cat "$world/package.log" >&2; fail "scripts/package-python failed"; }
wheels=("$world"/dist/zarn-*-py3-none-linux_*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "no platform wheel zarn-*-py3-none-linux_*.whl"

/usr/bin/python3 -m venv --system-site-packages "$world/venv"
python=$world/venv/bin/python
"$python" -m pip install --quiet --no-index "${wheels[0]}" >"$world/pip.log" 2>&1 ||
  { cat "$world/pip.log" >&2; fail "pip install of the wheel failed"; }

# Inside the package everything finds the rest through its own folder, and
# what every Linux system has (the C and C++ runtimes) from the system.
site=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
lib=$site/zarn/lib
for file in libzarn-producer.so libzarn-mf.so.1 zarn-camera-host libyuv.so.0; do
  [ -f "$lib/$file" ] || fail "the wheel does not install zarn/lib/$file"
done
[ -x "$lib/zarn-camera-host" ] || fail "the installed host is not executable"
# The project's version and licence, and the notices of the libraries carried.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(basename "${wheels[0]}")" = "zarn-$version-py3-none-linux_$(uname -m).whl" ] ||
  fail "the wheel $(basename "${wheels[0]}") is not of the project's version $version"
cmp -s "$source_dir/LICENSE" "$lib/LICENSE" || fail "the wheel does not carry LICENSE"
grep -qx "License: MIT" "$site"/zarn-"$version".dist-info/METADATA || fail "no MIT licence in METADATA"
for package in libyuv0 libjpeg62-turbo; do
  cmp -s "/usr/share/doc/$package/copyright" "$lib/notices/$package.copyright" ||
    fail "the wheel does not carry the notice of $package"
done
for file in "$lib"/*.so* "$lib/zarn-camera-host"; do
  runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ -n "$runpath" ] || fail "$(basename "$file") has no RUNPATH"
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$(basename "$file") has the RUNPATH entry \"$entry\" (RUNPATH $runpath)" ;;
    esac
  done
  ldd "$file" | awk -v lib="$lib" '$2 == "=>" && $3 !~ "^" lib "/" &&
      $1 !~ /^(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64)\.so/ { print; bad = 1 }
      END { exit bad }' >"$world/ldd.txt" ||
    fail "$(basename "$file") loads from outside the package: $(cat "$world/ldd.txt")"
done

check_python_example "$source_dir" "$build" "$world" "$python" "$world/venv"

# The source folder installs offline without build isolation, writes nothing
# into itself, and without a built library stops at install time saying so.
snapshot() { (cd "$source_dir/python" && find . -printf '%p %s %T@\n' | sort); }
before=$(snapshot)
/usr/bin/python3 -m venv --system-site-packages "$world/tree-venv"
tree_pip=("$world/tree-venv/bin/python" -m pip install --no-index --no-build-isolation)
ZARN_BUILD_DIR=$build "${tree_pip[@]}" "$source_dir/python" >"$world/tree.log" 2>&1 ||
  { cat "$world/tree.log" >&2; fail "pip install of the source folder failed"; }
[ -x "$("$world/tree-venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')/zarn/lib/zarn-camera-host" ] ||
  fail "the source folder installed without the host"
status=0
ZARN_BUILD_DIR=$world/unbuilt "${tree_pip[@]}" --force-reinstall --no-deps "$source_dir/python" \
  >"$world/unbuilt.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "installing without a built library succeeded"
grep -q "zarn: the producer library has not been built: $world/unbuilt/host/libzarn-producer.so is missing" \
  "$world/unbuilt.log" || { cat "$world/unbuilt.log" >&2; fail "no clear message without a build"; }
[ "$(snapshot)" = "$before" ] || fail "installing wrote into $source_dir/python"
echo "wheel_test: $(basename "${wheels[0]}") installs into a fresh environment and its camera works"
