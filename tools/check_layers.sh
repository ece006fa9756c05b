#!/usr/bin/env bash
# Fails when a library source includes a header of a layer above its own
# (platform <- core <- io <- proc <- view <- dialogs <- app), or when a
# source outside the widget parts includes one of their headers: the
# platform's widget part and core's viewer base (the units CMakeLists.txt
# names) are for view, dialogs and app, so the base platform, core, io and
# proc link no widget library, and include no Qt Widgets or Qt Print
# Support header either. Tests, benchmarks and fuzz targets may include
# any layer.
#
# Every include is first resolved to the file the compiler would take (the
# including file's folder for a quoted name, then the project's include
# root, then Qt's headers), symbolic links and "..", so no spelling of a
# path gets round the check. The build holds the same boundary where it
# can: the base libraries compile with Qt Core and Gui only on their
# include path, and with tools/no_widgets first on it, whose headers stop
# any Qt Widgets or Print Support header (CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
layers=(platform core io proc view dialogs app)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }

qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)
if [ -z "$qt" ] || [ ! -d "$qt/QtCore" ]; then
  echo "layer check: Qt's headers are not found (qtpaths6 --query QT_INSTALL_HEADERS)" >&2
  exit 1
fi
qt=$(realpath -e "$qt")

# The widget parts' units, as CMakeLists.txt builds them.
units() { sed -n "s/^set($1 \(.*\))$/\1/p" CMakeLists.txt | tr ' ' '|'; }
platform_widgets=$(units PIXORAN_PLATFORM_WIDGET_UNITS)
core_view=$(units PIXORAN_CORE_VIEW_UNITS)
if [ -z "$platform_widgets" ] || [ -z "$core_view" ]; then
  echo "layer check: the widget units are not found in CMakeLists.txt" >&2
  exit 1
fi
# widget_unit <path relative to the root>: true for a file of a widget part.
widget_unit() {
  local folder=${1%%/*} name=${1##*/}
  { [ "$folder" = platform ] && [[ $name =~ ^($platform_widgets)(_[a-z0-9_]+)?\.(h|cpp)$ ]]; } ||
    { [ "$folder" = core ] && [[ $name =~ ^($core_view)(_[a-z0-9_]+)?\.(h|cpp)$ ]]; }
}

bad=0
refuse() {
  echo "layer check: $1" >&2
  bad=1
}

while IFS= read -r file; do
  rel=${file#./}
  from=${rel%%/*}
  r=$(rank "$from")
  base=0
  if [ "$r" -le "$(rank proc)" ] && ! widget_unit "$rel"; then base=1; fi
  dir=$(dirname "$rel")
  # Line, quote and name of every include.
  mapfile -t incs < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"].*/\1 \2/p;' "$rel")
  mapfile -t lines < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$rel" | cut -d: -f1)
  [ ${#incs[@]} -gt 0 ] || continue
  # Candidates in the compiler's order, resolved in one call per file.
  cands=()
  for inc in "${incs[@]}"; do
    name=${inc#? }
    cands+=("$root/$dir/$name" "$root/$name" "$qt/$name" "$qt/QtCore/$name" "$qt/QtGui/$name"
      "$qt/QtWidgets/$name" "$qt/QtPrintSupport/$name")
  done
  mapfile -t real < <(realpath -m -- "${cands[@]}")
  for i in "${!incs[@]}"; do
    q=${incs[$i]%% *}
    name=${incs[$i]#? }
    close='"'
    [ "$q" = '<' ] && close='>'
    at="$rel:${lines[$i]}: #include $q$name$close"
    own=${real[$((7 * i))]} proj=${real[$((7 * i + 1))]} sys=${real[$((7 * i + 2))]}
    qcore=${real[$((7 * i + 3))]} qgui=${real[$((7 * i + 4))]} wid=${real[$((7 * i + 5))]} prt=${real[$((7 * i + 6))]}
    target=""
    if [ "$q" = '"' ] && [ -e "$own" ]; then target=$own
    elif [ -e "$proj" ]; then target=$proj
    fi
    if [ -n "$target" ] && [[ $target == "$root"/* ]]; then
      to=${target#"$root"/}
      t=$(rank "${to%%/*}")
      if [ "$t" -lt 0 ]; then
        refuse "$at (a $from file includes $to, outside the libraries)"
      elif [ "$t" -gt "$r" ]; then
        refuse "$at (a $from file includes $to, of the layer ${to%%/*})"
      elif [ "$base" = 1 ] && widget_unit "$to"; then
        refuse "$at (a widget-part header, $to, in a library that links no widgets)"
      fi
      continue
    fi
    [ "$base" = 1 ] || continue
    # A system header: Qt's Widgets and Print Support are not for the base
    # libraries, by module path or by class name alone.
    module=""
    if [ -e "$sys" ] && [[ $sys == "$qt"/* ]]; then
      module=${sys#"$qt"/}
      module=${module%%/*}
    elif [ -e "$qcore" ] || [ -e "$qgui" ]; then module=QtCore/QtGui
    elif [ -e "$wid" ]; then module=QtWidgets
    elif [ -e "$prt" ]; then module=QtPrintSupport
    fi
    case $module in
      QtWidgets | QtPrintSupport) refuse "$at (a $module header in a library that links no widgets)" ;;
    esac
  done
done < <(find platform core io proc view dialogs app \( -name '*.cpp' -o -name '*.h' \) | sort)
exit $bad
