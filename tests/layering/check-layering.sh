#!/bin/sh
# SPDX-License-Identifier: MIT
# Keeps the core free of the window toolkit and its folders free of cycles: no core file
# includes shell/, GTK, WebKit or GLib, and no two core folders include each other.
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
edges=$(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/[^/"]+/' core --include='*.h' --include='*.cpp' \
  --with-filename | sed -E 's|^core/([^/]+)/[^:]*:.*"core/([^/]+)/$|\1 \2|' | awk '$1 != $2' | sort -u)
cycles=$(echo "$edges" | awk 'NF == 2 { seen[$1 " " $2] = 1 } END { for (e in seen) { split(e, p, " "); if ((p[2] " " p[1]) in seen && p[1] < p[2]) print p[1] " <-> " p[2] } }')
if [ -n "$cycles" ]; then
  echo "core folders that include each other:"
  echo "$cycles"
  status=1
fi
exit $status
