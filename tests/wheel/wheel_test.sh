#!/usr/bin/env bash
# The Python wheel as a new user meets it: built from this build by
# scripts/package-python, installed with pip from the file alone into a fresh
# virtual environment, and the README's Python example, then python/README.md's
# for code written for another virtual-camera package, run from there with
# nothing of ours on PATH and none of our variables set. zarn-capture (from
# this build) then reads the camera back and must find each example's frames.
# The environment sees the system's packages for numpy (Debian's
# python3-numpy): there is no package index to fetch it from.
# Usage: wheel_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
world=$(mktemp -d)
example_pid=
cleanup() {
  [ -n "$example_pid" ] && kill "$example_pid" 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

fail() { echo "wheel_test: $*" >&2; exit 1; }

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
for file in "$lib"/*; do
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

# The first runnable Python block of the Markdown file $1.
example() {
  awk '/^```python runnable[[:space:]]*$/ { inside = 1; next }
       inside && /^```/ { exit }
       inside { print }' "$1"
}

# A world of our own: runtime folder and registry; the camera library is
# registered there for zarn-capture only.
mkdir -p "$world/home" "$world/run" "$world/work"
chmod 700 "$world/run"
export XDG_RUNTIME_DIR=$world/run
export ZARN_REGISTRY_USER_ROOT=$world/registry/user ZARN_REGISTRY_MACHINE_ROOT=$world/registry/machine
"$build/tools/regsvr/zarn-regsvr" "$build/camera/libzarn-camera.so" >/dev/null
fresh=(env -i "HOME=$world/home" "PATH=/usr/bin:/bin" "XDG_RUNTIME_DIR=$world/run" LANG=C.UTF-8)
capture=$build/tools/capture/zarn-capture

cd "$world/work"
"${fresh[@]}" "$python" -c 'import zarn; print(zarn.__file__)' >"$world/where" ||
  fail "import zarn failed in the environment"
grep -q "^$world/venv/" "$world/where" || fail "zarn came from $(cat "$world/where"), not the wheel"

# Runs the example $1 (a file) from the environment with nothing of ours on
# PATH and none of our variables set; zarn-capture then reads the camera back
# and every real frame must be orange: RGB (255, 128, 0) is Y 146, U 53, V 193.
# The camera must go with the example.
run_orange_example() {
  local script=$1 label=$2
  "${fresh[@]}" "$python" "$script" >"$world/example.log" 2>&1 &
  example_pid=$!
  for _ in $(seq 300); do
    "$capture" --list | grep -q "Tavlo Virtual Camera" && break
    kill -0 "$example_pid" 2>/dev/null || { cat "$world/example.log" >&2; fail "$label ended"; }
    sleep 0.1
  done
  "$capture" --list | grep -q "Tavlo Virtual Camera" || fail "$label published no camera in 30 s"

  timeout 60 "$capture" --frames 10 --y4m "$world/clip.y4m" 2>"$world/capture.log" ||
    { cat "$world/capture.log" >&2; fail "zarn-capture failed on $label"; }
  grep -Eq "Captured 10 frames from \"Tavlo Virtual Camera\" \(1280x720 at 30 fps\): ([1-9]|10) real" \
    "$world/capture.log" || { cat "$world/capture.log" >&2; fail "no real frame from $label"; }
  /usr/bin/python3 - "$world/clip.y4m" <<'PYTHON' || fail "the frames are not the picture of $label"
import sys
import numpy as np
data = open(sys.argv[1], "rb").read()
size = 1280 * 720 * 3 // 2
frames = data[data.index(b"\n") + 1:].split(b"FRAME\n")[1:]
real = [np.frombuffer(f, np.uint8) for f in frames if f[0] != 0]
assert real and all(f.size == size for f in real), "no real frame"
for f in real:
    y, u, v = f[:1280 * 720], f[1280 * 720:1280 * 720 * 5 // 4], f[1280 * 720 * 5 // 4:]
    assert (y == 146).all() and (abs(u.astype(int) - 53) <= 1).all() \
        and (abs(v.astype(int) - 193) <= 1).all(), (y[0], u[0], v[0])
PYTHON

  kill "$example_pid"
  wait "$example_pid" 2>/dev/null || true
  example_pid=
  for _ in $(seq 100); do
    "$capture" --list | grep -q "Tavlo Virtual Camera" || break
    sleep 0.1
  done
  "$capture" --list | grep -q "Tavlo Virtual Camera" && fail "the camera outlived $label"
  return 0
}

# The README's example, and the package README's for code written for
# another virtual-camera package, each as it stands.
example "$source_dir/README.md" >"$world/example.py"
[ "$(wc -l <"$world/example.py")" -eq 5 ] || fail "the README's Python example is not five lines"
run_orange_example "$world/example.py" "the README's example"
example "$source_dir/python/README.md" >"$world/ported.py"
[ "$(wc -l <"$world/ported.py")" -eq 10 ] || fail "python/README.md's example is not ten lines"
run_orange_example "$world/ported.py" "python/README.md's example"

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
