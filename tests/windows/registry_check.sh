# Sourced by the Windows tests' shell checks: runs Wine programs in the test
# prefix and reads the registry back with the system's own reg. The sourcing
# script sets $wine_run (scripts/wine-run) and $prefix; `fail` counts into
# $failures, which the script tests at its end.
# shellcheck shell=sh

failures=0

# The camera's class, as the library registers it.
clsid='{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}'
class_key="Software\\Classes\\CLSID\\$clsid"
server_key="$class_key\\InprocServer32"

# The Windows path of a Unix one: Wine shows the Unix root as drive Z:.
windows_path() {
  printf 'Z:%s' "$1" | tr / '\\'
}

fail() {
  printf 'FAIL: %s\n' "$1" >&2
  failures=$((failures + 1))
}

run() {
  "$wine_run" "$prefix" "$@"
  status=$?
  [ $status -eq 77 ] && exit 77
  return $status
}

# Sets $data to REG_SZ value $3 (empty: the default value) of key $2 in hive
# $1; fails when the key or the value does not exist, leaving what reg
# printed in $output. "reg query /ve" reports an unset default value as
# "(value not set)", on Windows and Wine alike.
value() {
  if [ -z "$3" ]; then
    output=$(run reg query "$1\\$2" /ve 2>&1) || return 1
    name='(Default)'
  else
    output=$(run reg query "$1\\$2" /v "$3" 2>&1) || return 1
    name=$3
  fi
  data=$(printf '%s\n' "$output" | tr -d '\r' |
         awk -v name="$name" '
           { line = $0; sub(/^ +/, "", line) }
           index(line, name "    REG_SZ    ") == 1 { print substr(line, length(name) + 15); found = 1 }
           END { exit !found }') || return 1
  [ "$data" != "(value not set)" ]
}

expect_value() {  # hive key name expected
  if ! value "$1" "$2" "$3"; then
    fail "$1\\$2 ${3:-(default)}: missing, expected '$4'; reg said: $output"
  elif [ "$data" != "$4" ]; then
    fail "$1\\$2 ${3:-(default)}: '$data', expected '$4'"
  fi
}

expect_no_value() {  # hive key name
  if value "$1" "$2" "$3"; then
    fail "$1\\$2 ${3:-(default)}: '$data', expected none"
  fi
}

# A failing reg proves nothing unless it failed for want of the key.
expect_no_key() {  # hive key
  if output=$(run reg query "$1\\$2" 2>&1); then
    fail "$1\\$2 still exists"
  elif ! printf '%s\n' "$output" | grep -qi 'unable to find'; then
    fail "$1\\$2: reg failed otherwise: $output"
  fi
}

