#!/usr/bin/env bash
# Installs the desktop entry of KoxGet for the current user and makes it the
# x-scheme-handler/kox default, so that a browser hands a kox: link to KoxGet
# as its one argument.
# Usage: tools/register-links.sh <path of KoxGet>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
koxget=$1
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications

# xdg-open on a desktop it does not know takes the first blank-separated
# word of Exec as the program, with no regard for the entry's quoting or
# escapes. Exec therefore names the program by a path that needs neither.
plain_path() {
  case $1 in
    *[[:space:][:cntrl:]\"\'\\\<\>~\|\&\;\$\*\?#\(\)\`%\[\]]*) return 1 ;;
  esac
}

if plain_path "$koxget"; then
  exec_path=$koxget
else
  # A link in the user's data folder stands for a program folder whose path
  # is not plain; KoxGet finds its own folder through the link.
  link=$data/kox/KoxGet
  mkdir -p "$(dirname "$link")"
  ln -sfn "$koxget" "$link"
  if plain_path "$link"; then
    exec_path=$link
  else
    # Only desktops that read the entry's quoting will start it.
    echo "warning: $link is not a plain path; xdg-open outside a known desktop cannot start KoxGet" >&2
    # Desktop entry rules: inside the quoted path \ " ` and $ take a
    # backslash, and then every backslash is written as two.
    exec_path=\"$(printf '%s' "$koxget" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')\"
  fi
fi

mkdir -p "$apps"
# The sed that fills the template needs \ & and | escaped once more.
sed "s|@KOXGET@|$(printf '%s' "$exec_path" | sed -e 's/[\\&|]/\\&/g')|" \
  "$root/linkget/koxget.desktop.in" >"$apps/koxget.desktop"
command -v xdg-mime >/dev/null && xdg-mime default koxget.desktop x-scheme-handler/kox || true
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" || true
