#!/usr/bin/env bash
# The exported names: the shared library defines exactly the export list, the
# five global-memory functions and the administration entry points
# (tolvane::admin::, src/admin/access/hive_access.h), and the tool defines
# none of them itself, so every Tv*, Ui* and Global* call it makes and every
# raw registry access goes to the shared library's one registry stack.
# Usage: symbols_test.sh TOOL LIBRARY EXPORT_LIST
set -euo pipefail
tool=$1 lib=$2 list=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=$( (grep -v '^\s*$' "$list"; printf '%s\n' GlobalAlloc GlobalLock GlobalUnlock GlobalFree GlobalSize) | sort -u)
all=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $NF}' | sort -u)
actual=$(grep -v '^_Z' <<<"$all" || true)
admin=$(grep '^_Z' <<<"$all" | c++filt || true)
stray=$(grep -v '^tolvane::admin::' <<<"$admin" || true)
[ -z "$stray" ] || fail "$lib exports C++ names outside tolvane::admin: $stray"
grep -q '^tolvane::admin::readTree(' <<<"$admin" || fail "$lib does not export tolvane::admin::readTree"
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "$lib does not export exactly the export list and the Global* functions (< missing, > extra)"
fi

pattern='^(Tv|Ui|Global)[A-Za-z]+$'
defined=$(nm --defined-only "$tool" | awk '{print $NF}' | grep -E "$pattern" || true)
[ -z "$defined" ] || fail "the tool defines exported names itself: $defined"
imported=$(nm -D --undefined-only "$tool" | awk '{print $NF}' | grep -E "$pattern" | sort -u)
for name in TvInstallConduit TvGetConduitByCreator TvRestoreWyncrestSettings UiInstallCreator \
            TvSetComPort GlobalAlloc GlobalFree; do
  grep -qx "$name" <<<"$imported" || fail "the tool does not import $name from the library"
done
own=$(comm -12 <(grep '^_Z' <<<"$all" || true) \
  <(nm --defined-only "$tool" | awk '$2 == "T" || $2 == "t" {print $NF}' | sort -u) | c++filt)
[ -z "$own" ] || fail "the tool carries administration entry points of its own: $own"
taken=$(nm -DC --undefined-only "$tool")
grep -q ' tolvane::admin::readTree(' <<<"$taken" ||
  fail "the tool does not take tolvane::admin::readTree from the library"
unknown=$(comm -23 <(echo "$imported") <(echo "$expected"))
[ -z "$unknown" ] || fail "the tool imports names the library does not export: $unknown"
echo "library exports $(wc -l <<<"$actual") C names and $(wc -l <<<"$admin") administration entry points; the tool imports $(wc -l <<<"$imported") of the C names"
