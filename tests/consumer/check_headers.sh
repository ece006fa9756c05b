#!/usr/bin/env bash
# check_headers.sh <prefix>: every header installed under <prefix> compiles
# alone, with only the flags pkg-config gives for its own library, so an
# embedder can include any of them first. A header of a widget-free
# library (the platform and core bases, io, proc) gets no Qt Widgets
# include path: one that needs widgets fails here. No private header
# (*_internal.h) is installed. A list without a guard (a field list an
# including header expands) is checked through the header that includes it.
set -euo pipefail
prefix=$(realpath "$1")
inc="$prefix/include/pixoran"
pcdir=$(dirname "$(find "$prefix" -name pixoran-io.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
if find "$inc" -name '*_internal.h' | grep . >&2; then
  echo "private headers are installed" >&2
  exit 1
fi
widget_units='platform/(controls|imagectl|clipboard|printer|stdctrls)|core/(pxview|kopxutils_controls)'
base_flags=$(pkg-config --cflags pixoran-io pixoran-proc)
widget_flags=$(pkg-config --cflags pixoran-dialogs)
check() {
  local header=$1 flags
  case "$header" in
    view/* | dialogs/*) flags=$widget_flags ;;
    *) if grep -qE "^($widget_units)\.h$" <<<"$header"; then flags=$widget_flags; else flags=$base_flags; fi ;;
  esac
  # shellcheck disable=SC2086
  if ! printf '#include "%s"\n' "$header" | c++ -std=c++20 -fsyntax-only -Wall -x c++ $flags - 2>"$tmp/${header//\//_}.err"; then
    echo "== $header does not compile alone:" >&2
    head -n 20 "$tmp/${header//\//_}.err" >&2
    return 1
  fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export -f check
export base_flags widget_flags widget_units tmp
count=$(cd "$inc" && grep -rl --include='*.h' '^#pragma once' . | wc -l)
(cd "$inc" && grep -rl --include='*.h' '^#pragma once' . | sed 's|^\./||' | sort | xargs -P "${JOBS:-4}" -I{} bash -c 'check {}')
echo "$count installed headers compile alone"
