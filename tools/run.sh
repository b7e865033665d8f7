#!/usr/bin/env bash
# Installs what building and running need, builds, makes the browser hand
# kox: links to KoxGet, and starts KOXM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
# The tests cannot be configured without the packages that only
# tools/test.sh installs; then only the programs are built.
testing=()
"$root/tools/setup.sh" --test --check || testing=(-DBUILD_TESTING=OFF)
"$root/tools/build.sh" "${testing[@]}"

# The desktop entry of KoxGet for the current user: a browser that opens a
# kox: link starts KoxGet with the link as its one argument.
register_links() {
  local apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  # Desktop entry rules: inside the quoted Exec path \ " ` and $ take a
  # backslash, and then every backslash is written as two. The sed that
  # fills the template needs \ & and | escaped once more.
  local exec
  exec=$(printf '%s' "$root/build/bin/KoxGet" |
    sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/[\\&|]/\\&/g')
  mkdir -p "$apps"
  sed "s|@KOXGET@|$exec|" "$root/linkget/koxget.desktop.in" >"$apps/koxget.desktop"
  command -v xdg-mime >/dev/null && xdg-mime default koxget.desktop x-scheme-handler/kox || true
  command -v update-desktop-database >/dev/null && update-desktop-database "$apps" || true
}
register_links

exec "$root/build/bin/KOXM"
