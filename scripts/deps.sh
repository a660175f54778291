# Installs the Debian packages a step needs, when they are missing.
# Usage (sourced): need_packages pkg...   Root installs with apt-get; anyone
# else is told the exact apt-get line and the script stops.
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if [ -z "${TOLVANE_APT_UPDATED:-}" ]; then
    apt-get update -qq || true
    export TOLVANE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
