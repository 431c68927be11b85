#!/usr/bin/env bash
# The README's commands, run as a user runs them, so that it never drifts from
# the tools: every fenced block whose info string is "sh runnable" is taken in
# order into one shell script (a later block may use what an earlier one
# started, as in one terminal), after `cmake --install` of this build into
# ~/.local. All of it runs in a throwaway world of its own: HOME, the runtime
# directory, both registry hives and the working folder are temporary, so the
# machine's cameras and registrations are neither seen nor touched.
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
# Inside the build tree, not /tmp: a camera library is loaded only from
# folders nobody else may write to.
world=$(mktemp -d "$build/readme-world.XXXXXX")
trap 'rm -rf "$world"' EXIT

fail() { echo "readme_test: $*" >&2; exit 1; }

export HOME=$world/home XDG_RUNTIME_DIR=$world/run
export ZARN_REGISTRY_USER_ROOT=$world/registry/user ZARN_REGISTRY_MACHINE_ROOT=$world/registry/machine
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$world/work"
chmod 700 "$XDG_RUNTIME_DIR"
export PATH=$HOME/.local/bin:$PATH

cmake --install "$build" --prefix "$HOME/.local" >"$world/install.log" 2>&1 ||
  { cat "$world/install.log" >&2; fail "cmake --install failed"; }

script=$world/readme.sh
{
  echo 'set -euxo pipefail'
  # What a block leaves running (a camera published with &) ends with the script.
  echo 'trap '\''kill $(jobs -p) 2>/dev/null || true; wait'\'' EXIT'
  awk '/^```sh runnable[[:space:]]*$/ { inside = 1; blocks++; next }
       inside && /^```/ { inside = 0; next }
       inside { print }
       END { if (blocks == 0) exit 1 }' "$source_dir/README.md"
} >"$script" || fail "README.md has no \"sh runnable\" block"

cd "$world/work"
timeout 120 bash "$script" || fail "a README command failed (exit $?); its trace is above"
echo "readme_test: every runnable README command succeeded"
