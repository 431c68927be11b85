# Sourced by the tests that install the Python package (the wheel, and
# `cmake --install`): a throwaway folder for the test ($world, removed on
# exit with whatever the example left running), fail(), and a run of the
# README's and python/README.md's Python examples as a user would run them,
# checking that each camera shows the example's picture.
#
# check_python_example SOURCE_DIR BUILD_DIR WORLD PYTHON PACKAGE_FOLDER:
# PYTHON runs each example with nothing of ours on PATH and none of our
# variables set (HOME is WORLD/home); `import zarn` must come from
# PACKAGE_FOLDER. zarn-capture (from BUILD_DIR) reads the camera back.
world=$(mktemp -d)
example_pid=
trap '[ -z "$example_pid" ] || kill "$example_pid" 2>/dev/null; rm -rf "$world"' EXIT

fail() { echo "$(basename "$0" .sh): $*" >&2; exit 1; }

# The first runnable Python block of the Markdown file $1.
runnable_example() {
  awk '/^```python runnable[[:space:]]*$/ { inside = 1; next }
       inside && /^```/ { exit }
       inside { print }' "$1"
}

# Runs the example file $1 ($2 names it) as a user would, with nothing of ours
# on PATH and none of our variables set; zarn-capture then reads the camera
# back and every real frame must be orange. The camera must go with the
# example. Needs the world check_python_example sets up.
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
  # Every real frame is the example's orange: RGB (255, 128, 0) is Y 146, U 53, V 193.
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
  if "$capture" --list | grep -q "Tavlo Virtual Camera"; then fail "the camera outlived $label"; fi
}

check_python_example() {
  local source_dir=$1 build=$2
  world=$3 python=$4
  local package=$5
  runnable_example "$source_dir/README.md" >"$world/example.py"
  [ "$(wc -l <"$world/example.py")" -eq 5 ] || fail "the README's Python example is not five lines"
  runnable_example "$source_dir/python/README.md" >"$world/ported.py"
  [ "$(wc -l <"$world/ported.py")" -eq 10 ] || fail "python/README.md's example is not ten lines"

  # The runtime folder and registry are the world's; the camera library is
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
    fail "import zarn failed"
  grep -q "^$package/" "$world/where" || fail "zarn came from $(cat "$world/where"), not $package"

  # The README's example, and the package README's for code written for
  # another virtual-camera package, each as it stands.
  run_orange_example "$world/example.py" "the README's example"
  run_orange_example "$world/ported.py" "python/README.md's example"
  cd - >/dev/null
}
