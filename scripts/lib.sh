# Shared by the project's scripts: make sure Debian packages are present.
# Installs what is missing when running as root; otherwise names it and stops.

# add_architecture ARCH: lets apt and dpkg take ARCH's packages (i386, arm64, ...).
add_architecture() {
  [ "$1" = "$(dpkg --print-architecture)" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  echo "Adding the $1 architecture"
  dpkg --add-architecture "$1"
  apt-get update -q
}

# require_packages PACKAGE...   (PACKAGE:ARCH for another architecture's)
require_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them (as root: apt-get install ${missing[*]}) and run this again." >&2
    exit 1
  fi
  for package in "${missing[@]}"; do
    case "$package" in
      *:*) add_architecture "${package##*:}" ;;
    esac
  done
  echo "Installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# unpack_packages FOLDER PACKAGE:ARCH...: fetches Debian packages of another
# architecture and unpacks them under FOLDER (FOLDER/usr/include, ...),
# without installing them: for libraries a cross build links in that cannot
# be installed beside this machine's own. Done again only when the list changes.
unpack_packages() {
  local folder=$1
  shift
  [ "$(cat "$folder/.packages" 2>/dev/null)" = "$*" ] && return 0
  for package in "$@"; do
    add_architecture "${package##*:}"
  done
  rm -rf "$folder"
  mkdir -p "$folder/.debs"
  echo "Unpacking $* into $folder"
  (cd "$folder/.debs" && apt-get download -q "$@")
  for deb in "$folder"/.debs/*.deb; do
    dpkg-deb -x "$deb" "$folder"
  done
  rm -rf "$folder/.debs"
  echo "$*" >"$folder/.packages"
}
