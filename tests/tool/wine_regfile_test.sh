#!/usr/bin/env bash
# Texts in code page 1252 between Tolvane and Windows, with Wine standing in
# for Windows: Tolvane writes a version 5.00 file, Wine's `reg import` reads
# it, an 8-bit (ANSI) program in Wine reads the same bytes Tolvane holds;
# an ANSI program writes more, Wine's `reg export` writes the file back and
# Tolvane reads every byte as it was. Skips (77) without Wine or MinGW.
#   wine_regfile_test.sh TOOL SOURCE_DIR
set -euo pipefail
tool=$1
src=$2
for program in wine wineboot wineserver i686-w64-mingw32-gcc; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIP: $program is not installed"
    exit 77
  fi
done
. "$src/scripts/lib.sh"
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if ! wine_prefix "$work/prefix" win32; then
  echo "SKIP: Wine cannot make a prefix here"
  exit 77
fi
cd "$work"
export LC_ALL=C
i686-w64-mingw32-gcc -O -o ansi_value.exe "$src/tests/tool/ansi_value.c"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
same() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected $2, got $3"
}
key='Software\Tarvenco\Wine'

# x € “ ” – … \x81 é ÿ y: the bytes 1252 gives other characters than Latin-1,
# one it leaves undefined, and Latin-1 letters.
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Wine]\r\n' >start.reg
printf '"Text"="x\x80\x93\x94\x96\x85\x81\xe9\xffy"\r\n' >>start.reg
# A name of such bytes too (its way back is checked below: a program's
# arguments cannot carry it).
printf '"Name \x93\x80\x94"="\x85"\r\n' >>start.reg
printf '"Expand"=hex(2):25,80,25,00\r\n"Multi"=hex(7):80,00,85,00,00\r\n' >>start.reg
"$tool" --hive one.sqlite hive import start.reg >/dev/null
"$tool" --hive one.sqlite hive export "$key" v5.reg --format 5 >/dev/null
wine reg import v5.reg >/dev/null 2>&1 || fail "reg import refused the version 5.00 file"

same "ANSI read of the text" "1:78809394968581e9ff7900" \
  "$(wine ansi_value.exe get "$key" Text | tr -d '\r')"
same "ANSI read of the expand string" "2:25802500" \
  "$(wine ansi_value.exe get "$key" Expand | tr -d '\r')"
same "ANSI read of the multi-string" "7:8000850000" \
  "$(wine ansi_value.exe get "$key" Multi | tr -d '\r')"

# Back: an ANSI write, then Wine's export read by Tolvane.
wine ansi_value.exe set "$key" Ansi 1 809394968581e900 || fail "ANSI write failed"
wine reg export "HKCU\\$key" back.reg /y >/dev/null 2>&1 || fail "reg export failed"
"$tool" --hive two.sqlite hive import back.reg >/dev/null
"$tool" --hive two.sqlite hive export "$key" back4.reg >/dev/null
"$tool" --hive one.sqlite hive export "$key" one4.reg >/dev/null
{
  head -n 3 one4.reg
  printf '"Ansi"="\x80\x93\x94\x96\x85\x81\xe9"\r\n'
  tail -n +4 one4.reg
} >expected.reg
cmp -s expected.reg back4.reg || {
  od -c expected.reg >expected.txt
  od -c back4.reg >back4.txt
  diff expected.txt back4.txt >&2 || true
  fail "the file Wine wrote back did not give the same bytes"
}
echo "ok: code page 1252 texts went to Wine and back byte for byte"
