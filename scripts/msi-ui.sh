#!/usr/bin/env bash
# Gives the installer that wixl made a window of its own (wixl writes no
# dialogs): a first page that says what is installed and where, with an
# Install button; a page with the progress; a last page that can start
# Rondelo; and the pages for a cancelled or failed installation, the
# question before cancelling and Windows Installer's error messages.
#   scripts/msi-ui.sh INSTALLER.msi
#
# The tables are the .idt files in data/windows (Windows Installer's text
# form of a table: the column names, their types, the table's name and
# keys, then one row a line). A table that the installer already has
# (Property, CustomAction, InstallUISequence) keeps its rows and gains these.
# The texts come from data/windows/ui-texts.txt: the English ones go into
# the Property table, and for a user whose language is Swedish the
# interface sequence first sets each property to its Swedish text (one
# custom action of type 51 a text). The pages are shown only with the full
# interface: /qn, /passive and /qb install as without them.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 INSTALLER.msi" >&2; exit 2; }
msi=$1
data=$(cd "$(dirname "$0")/.." && pwd)/data/windows
[[ -f $msi ]] || { echo "$msi is missing." >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The language identifiers of Swedish: Sweden and Finland.
swedish_user='UserLanguageID = 1053 OR UserLanguageID = 2077'

# Rows made from the texts, one file a table, added to the .idt files'.
texts_to_rows() {
  local name english swedish line=0
  : >"$work/Property.rows"
  : >"$work/CustomAction.rows"
  : >"$work/InstallUISequence.rows"
  while IFS=$'\t' read -r name english swedish; do
    line=$((line + 1))
    [[ -z $name || $name == \#* ]] && continue
    if [[ -z $english || -z $swedish ]]; then
      echo "$data/ui-texts.txt:$line: a property, an English and a Swedish text are wanted." >&2
      exit 1
    fi
    # A custom action's Target holds at most 255 characters.
    if ((${#swedish} > 255)); then
      echo "$data/ui-texts.txt:$line: the Swedish text is longer than 255 characters." >&2
      exit 1
    fi
    printf '%s\t%s\n' "$name" "$english" >>"$work/Property.rows"
    printf 'Swedish%s\t51\t%s\t%s\t\n' "$name" "$name" "$swedish" >>"$work/CustomAction.rows"
    # Before FindRelatedProducts and the launch conditions, whose messages
    # the error page shows.
    printf 'Swedish%s\t%s\t20\n' "$name" "$swedish_user" >>"$work/InstallUISequence.rows"
  done <"$data/ui-texts.txt"
}

# The installer's table TABLE with the rows of IDT and of $work/TABLE.rows
# added, as one .idt file in $work; a table it does not have yet is IDT's
# rows alone. The columns must be the same.
merged_table() {
  local idt=$1 table=$2 out=$work/$2.idt
  if grep -qx "$table" <<<"$tables"; then
    msiinfo export "$msi" "$table" | tr -d '\r' >"$out"
    if ! cmp -s <(head -n 2 "$out") <(head -n 2 "$idt"); then
      echo "$idt: its columns are not those of the installer's $table table." >&2
      exit 1
    fi
  else
    head -n 3 "$idt" >"$out"
  fi
  tail -n +4 "$idt" >>"$out"
  [[ -f $work/$table.rows ]] && cat "$work/$table.rows" >>"$out"
  return 0
}

tables=$(msiinfo tables "$msi" | tr -d '\r')
texts_to_rows
imports=()
for idt in "$data"/*.idt; do
  table=$(sed -n '3s/\t.*//p' "$idt")
  merged_table "$idt" "$table"
  imports+=(-i "$work/$table.idt")
done
msibuild "$msi" "${imports[@]}"
