#!/bin/sh
# SPDX-License-Identifier: MIT
# Keeps the core free of the window toolkit and its folders in layers: no core file
# includes shell/, GTK, WebKit or GLib; a core folder includes another only when its
# library links that folder's library (directly or through the libraries it links); and
# no chain of core folders, however long, includes its own start.
# Usage: check-layering.sh SOURCE_ROOT
set -eu
root=${1:-.}
cd "$root"
status=0

forbidden=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](shell/|gtk/|gdk/|webkit|webkit2/|glib|gio/|glib-object)' core || true)
if [ -n "$forbidden" ]; then
  echo "core includes the shell or the toolkit:"
  echo "$forbidden"
  status=1
fi

# One "from to" line per core folder that includes another.
includes=$(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/[^/"]+/' core --include='*.h' --include='*.cpp' \
  --with-filename | sed -E 's|^core/([^/]+)/[^:]*:.*"core/([^/]+)/$|\1 \2|' | awk '$1 != $2' | sort -u)

# One "from to" line per core folder whose CMakeLists links another core folder's library.
links=$(for list in core/*/CMakeLists.txt; do
  from=$(basename "$(dirname "$list")")
  tr '\n' ' ' <"$list" | grep -oE 'target_link_libraries\([^)]*\)' | grep -oE 'torvane_[a-z_]+' |
    sed 's/^torvane_//' | while read -r to; do
      if [ "$to" != "$from" ] && [ -d "core/$to" ]; then echo "$from $to"; fi
    done
done | sort -u)

unlinked=$(printf '%s\n--\n%s\n' "$links" "$includes" | awk '
  $0 == "--" { part = 2; next }
  NF != 2 { next }
  part != 2 { reach[$1 " " $2] = 1; node[$1] = 1; node[$2] = 1; next }
  { need[$1 " " $2] = 1 }
  END {
    # Everything a library reaches through its links, however indirectly.
    for (changed = 1; changed; ) {
      changed = 0
      for (edge in reach) {
        split(edge, p, " ")
        for (n in node) if (((p[2] " " n) in reach) && !((p[1] " " n) in reach)) { reach[p[1] " " n] = 1; changed = 1 }
      }
    }
    for (edge in need) if (!(edge in reach)) print edge
  }' | sort)
if [ -n "$unlinked" ]; then
  echo "core folders that include a folder whose library they do not link:"
  echo "$unlinked" | sed 's/ / -> /'
  status=1
fi

# tsort names the folders of every loop it meets, whatever its length.
loops=$( (echo "$includes" | tsort >/dev/null) 2>&1 | sed -n 's/^tsort: \([^:-][^:]*\)$/\1/p' || true)
if [ -n "$loops" ]; then
  echo "core folders whose includes form a loop:"
  echo "$loops"
  status=1
fi
exit $status
