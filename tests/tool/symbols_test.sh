#!/usr/bin/env bash
# The exported names: the shared library defines exactly the export list and
# the five global-memory functions, and no C++ name at all; the tool carries
# the library's code itself (linked in), needs no shared library of ours and
# exports none of our names.
# Usage: symbols_test.sh TOOL LIBRARY EXPORT_LIST
set -euo pipefail
tool=$1 lib=$2 list=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=$( (grep -v '^\s*$' "$list"; printf '%s\n' GlobalAlloc GlobalLock GlobalUnlock GlobalFree GlobalSize) | sort -u)
all=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' | sort -u)
cxx=$(grep '^_Z' <<<"$all" | c++filt || true)
[ -z "$cxx" ] || fail "$lib exports C++ names: $cxx"
actual=$(grep -v '^_Z' <<<"$all" || true)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "$lib does not export exactly the export list and the Global* functions (< missing, > extra)"
fi
readelf -V "$lib" | grep -q 'tolvane' && fail "$lib carries a symbol version of its own"

# The tool: our code linked in (it defines the exports' names itself, and the
# administration entry points), no libtolvane among its needed libraries,
# and nothing of ours in its dynamic symbol table.
readelf -d "$tool" | grep -q 'NEEDED.*libtolvane' && fail "the tool needs the shared library"
carried=$(nm --defined-only "$tool" | awk '{print $NF}')
for name in TvInstallConduit TvRestoreWyncrestSettings GlobalAlloc; do
  grep -qx "$name" <<<"$carried" || fail "the tool does not carry $name"
done
grep -q 'tolvane::admin::readTree(' <<<"$(c++filt <<<"$carried")" ||
  fail "the tool does not carry tolvane::admin::readTree"
ours=$(nm -D --defined-only "$tool" | awk '{print $NF}' | sed 's/@.*//' |
  { grep -E '^(Tv|Ui|Global)[A-Za-z]+$|^_ZN?K?7tolvane' || true; })
[ -z "$ours" ] || fail "the tool exports names of ours: $ours"
echo "library exports $(wc -l <<<"$actual") C names and no C++ name; the tool links the library's code in and exports none of it"
