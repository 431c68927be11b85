#!/usr/bin/env bash
# Reads the dynamic section of every ELF file under the given folders and
# fails on a library search path the loader would resolve against the current
# folder: an empty RUNPATH/RPATH entry (as in "a::b" or a trailing ':') or a
# relative one. Built files may name absolute folders; installed ones
# (--installed) only folders relative to themselves ($ORIGIN), so that the
# tree still works wherever it is unpacked. Every library of ours that a file
# needs must be found through those entries.
# Usage: runpath_check.sh [--installed] DIR...
set -euo pipefail

installed=no
if [ "${1:-}" = --installed ]; then installed=yes; shift; fi
[ $# -gt 0 ] || { echo "usage: runpath_check.sh [--installed] DIR..." >&2; exit 2; }

faults=()
checked=0
while IFS= read -r -d '' file; do
  IFS= read -r -n 4 magic <"$file" || true
  [ "$magic" = $'\x7fELF' ] || continue
  dynamic=$(LC_ALL=C readelf -d "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  paths=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
  needed=$(sed -n 's/.*(NEEDED).*\[\(libzarn-[^]]*\)\]$/\1/p' <<<"$dynamic")
  [ -n "$paths$needed" ] || continue
  origin=$(dirname "$file")
  dirs=()
  empty=no
  if [ -n "$paths" ]; then
    IFS=: read -r -a entries <<<"$paths:"
    # read drops one trailing empty field, the one the ':' above added.
    for entry in "${entries[@]}"; do
      case "$entry" in
        '') [ "$empty" = yes ] ||
              faults+=("$file: empty search path entry in \"$paths\" (the current folder)")
            empty=yes ;;
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*)
          rest=${entry#'$ORIGIN'}
          dirs+=("$origin${rest#'${ORIGIN}'}") ;;
        /*)
          if [ "$installed" = yes ]; then
            faults+=("$file: installed file searches the absolute folder $entry")
          fi
          dirs+=("$entry") ;;
        *) faults+=("$file: relative search path entry \"$entry\" (from the current folder)") ;;
      esac
    done
  fi
  for library in $needed; do
    found=no
    for dir in "${dirs[@]}"; do
      [ -e "$dir/$library" ] && found=yes && break
    done
    [ "$found" = yes ] || faults+=("$file: needs $library, which its search path (\"$paths\") does not find")
  done
done < <(find "$@" -type f -print0)

[ "$checked" -gt 0 ] || { echo "runpath_check: no ELF file with a dynamic section under $*" >&2; exit 1; }
if [ ${#faults[@]} -gt 0 ]; then
  printf 'runpath_check: %s\n' "${faults[@]}" >&2
  exit 1
fi
kinds='absolute or $ORIGIN-relative'
[ "$installed" = no ] || kinds='$ORIGIN-relative'
echo "runpath_check: $checked ELF files, every search path entry $kinds, every library of ours found"
