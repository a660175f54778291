#!/usr/bin/env bash
# The include arrows point down: a file of the library's code includes only
# headers of its own folder and of the layers below it (its tests are left
# out: they may reach any layer). Above the platform: registry and creator,
# then store, manager, defaults, and at the top api and admin. The platform
# folder includes nothing of any layer above it.
# Usage: layers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
declare -A rank=([platform]=0 [registry]=1 [creator]=1 [store]=2 [manager]=3 [defaults]=4
  [api]=5 [admin]=5)
fail=0 files=0
while IFS= read -r file; do
  files=$((files + 1))
  layer=${file%%/*}
  [ -n "${rank[$layer]:-}" ] || { echo "FAIL: $file lies in no known layer"; fail=1; continue; }
  while IFS= read -r included; do
    folder=${included%%/*}
    [ "$folder" = tolvane ] && continue  # the public header
    [ "$folder" = regfile ] && folder=admin  # src/admin is the admin code's own include path
    [ "$folder" = "$layer" ] && continue
    if [ -z "${rank[$folder]:-}" ]; then
      echo "FAIL: $file includes \"$included\" of no known layer"
      fail=1
    elif [ "${rank[$folder]}" -ge "${rank[$layer]}" ]; then
      echo "FAIL: $file ($layer) includes \"$included\" ($folder), which is not below it"
      fail=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' ! -name '*_fixture.h' \
  ! -name '*_test_support.h' | sed 's|^\./||' | sort)
[ "$files" -gt 0 ] || { echo "FAIL: no source files under $1/src"; exit 1; }
[ $fail -eq 0 ] || exit 1
echo "layers: the includes of $files files point down"
