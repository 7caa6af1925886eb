#!/bin/bash
# GTK's own texts follow /SWEDISH and /ENGLISH: on a private Xvfb display
# the probe opens the open dialog and an OK/Cancel box in the locales and
# with the switches of a table, and reads their buttons' labels ("Avbryt",
# "Öppna" in Swedish, "Cancel", "Open" in English).
#
#   toolkit_language_test.sh GTK_PROBE
#
# Skipped where GTK's Swedish translations are not installed. The rows in
# sv_SE.UTF-8 need that locale: as root it is made (localedef) where it is
# missing, otherwise those rows are left out and said so.
set -u

PROBE=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/desktop/desktop-lib.sh
. "$here/desktop-lib.sh"
# shellcheck source=tests/support/checks.sh
. "$here/../support/checks.sh"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}

if [[ ! -f /usr/share/locale/sv/LC_MESSAGES/gtk30.mo ]]; then
  echo "SKIPPED: GTK's Swedish translations (/usr/share/locale/sv/LC_MESSAGES/gtk30.mo) are missing"
  exit "$DESKTOP_SKIP"
fi
swedish_locale_ready() { locale -a 2>/dev/null | grep -qix 'sv_SE.utf-\{0,1\}8'; }
if ! swedish_locale_ready && [[ $(id -u) -eq 0 ]]; then
  localedef -i sv_SE -f UTF-8 sv_SE.UTF-8 2>/dev/null || true
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/toolkit-language.XXXXXX")
trap 'stop; rm -rf "$work"' EXIT
start_xvfb || exit 1

swedish="open:Byt namn|Skapa|Anslut|Avbryt|Öppna box:Avbryt|OK"
english="open:Rename|Create|Connect|Cancel|Open box:Cancel|OK"
# ENVIRONMENT (spaces between), SWITCHES, EXPECTED labels
rows=(
  "LANG=en_US.UTF-8|/SWEDISH|$swedish"
  "LANG=en_US.UTF-8|/swedish|$swedish"
  "LANG=en_US.UTF-8|/SWEDISH /ENGLISH|$english"
  "LANG=C|/SWEDISH|$swedish"
  "LANG=C.UTF-8 LANGUAGE=sv|/ENGLISH|$english"
  "LANG=sv_SE.UTF-8||$swedish"
  "LANG=sv_SE.UTF-8|/ENGLISH|$english"
  "LANG=sv_SE.UTF-8 LANGUAGE=sv:en|/ENGLISH|$english"
  "LC_ALL=sv_SE.UTF-8 LANGUAGE=sv|/English|$english"
)
for row in "${rows[@]}"; do
  IFS='|' read -r environment switches _ <<<"$row"
  expected=${row#*|*|}
  if [[ $environment == *sv_SE* ]] && ! swedish_locale_ready; then
    echo "left out (no sv_SE.UTF-8 locale; as root: localedef -i sv_SE -f UTF-8 sv_SE.UTF-8):" \
      "$environment $switches"
    continue
  fi
  # shellcheck disable=SC2086  # the environment and the switches are words
  labels=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG $environment \
    timeout 60 "$PROBE" toolkit-texts $switches 2>"$work/err" | tr '\n' ' ')
  if [[ ${labels% } == "$expected" ]]; then
    pass "$environment ${switches:-(no switch)}: ${labels% }"
  else
    fail "$environment ${switches:-(no switch)}"
    printf '    expected: %s\n    actual:   %s\n' "$expected" "${labels% }"
    sed 's/^/    stderr: /' "$work/err" | head -n 10
  fi
done

# Every row left out is no pass.
((checks_passed > 0)) || fail "no row of the table could run"
checks_summary toolkit_language
