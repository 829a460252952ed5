# Shared by the project's scripts: make sure Debian packages are present.
# Installs what is missing when running as root; otherwise names it and stops.

# project_version: the version CMakeLists.txt gives the project.
project_version() {
  sed -n 's/^project(vexapage VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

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

# debian_source_entries: a deb-src entry, in one-line form, for each of this
# machine's own apt entries that takes binary packages from its Debian
# release (the suite named as /etc/os-release names the release, and its
# -updates and -security suites, where installed versions may come from),
# read from its one-line .list and deb822 .sources files alike.
debian_source_entries() {
  local release
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v release="$release" '$1 == "deb" {
      $1 = "deb-src"
      for (i = 2; i <= NF; ++i) if ($i == release || index($i, release "-") == 1) { print; break }
    }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v release="$release" '
      function flush(   count, names, i) {
        count = split(suites, names, /[[:space:]]+/)
        for (i = 1; i <= count; ++i)
          if (types ~ /(^| )deb( |$)/ && (names[i] == release || index(names[i], release "-") == 1))
            print "deb-src" (key ? " [signed-by=" key "]" : "") " " uris " " names[i] " " components
        types = uris = suites = components = key = ""
      }
      /^#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      { field = tolower($1); sub(/^[^:]*:[[:space:]]*/, "") }
      field == "types:" { types = $0 }
      field == "uris:" { uris = $0 }
      field == "suites:" { suites = $0 }
      field == "components:" { components = $0 }
      field == "signed-by:" { key = $0 }
      END { flush() }' "$file"
  done
}

# unpack_debian_source FOLDER PACKAGE VERSION: Debian's source package of
# PACKAGE at VERSION, unpacked into FOLDER/source, through an apt
# configuration of our own under FOLDER (deb-src entries made from this
# machine's, indexes and caches of its own), so the machine's sources and
# state stay as they are. Done again only when the version changes.
unpack_debian_source() {
  local folder=$1 package=$2 version=$3
  [ "$(cat "$folder/.version" 2>/dev/null)" = "$version" ] && return 0
  rm -rf "$folder"
  mkdir -p "$folder/apt/lists/partial" "$folder/apt/cache/archives/partial" "$folder/apt/sources.list.d" "$folder/download"
  folder=$(cd "$folder" && pwd)
  debian_source_entries >"$folder/apt/sources.list"
  [ -s "$folder/apt/sources.list" ] || { echo "No Debian archive found in this machine's apt sources" >&2; exit 1; }
  local apt_options=(-q -o "Dir::Etc::SourceList=$folder/apt/sources.list"
    -o "Dir::Etc::SourceParts=$folder/apt/sources.list.d" -o "Dir::State::Lists=$folder/apt/lists"
    -o "Dir::Cache=$folder/apt/cache" -o "APT::Sandbox::User=$(id -un)")
  echo "Fetching the source of $package $version into $folder"
  apt-get "${apt_options[@]}" update >/dev/null
  (cd "$folder/download" && apt-get "${apt_options[@]}" source --download-only "$package=$version" >/dev/null)
  # apt checked each file against the archive's signed index already.
  dpkg-source --no-check -x "$folder"/download/*.dsc "$folder/source" >/dev/null
  rm -rf "$folder/apt" "$folder/download" "$folder"/*.orig.tar.*
  echo "$version" >"$folder/.version"
}

# unpack_libdeflate FOLDER CC AR: Debian's libdeflate, the version of this
# machine's libdeflate-dev, built as a static library with the C compiler CC
# and the archiver AR, for a machine Debian has no package of it for; laid
# out under FOLDER as a prefix: include/libdeflate.h, lib/libdeflate.a and
# Debian's copyright file, share/doc/libdeflate-dev/copyright. Its source is
# fetched once into build/libdeflate-source and shared by every FOLDER; each
# is built again only when the version or the compilers change.
#   unpack_libdeflate build/mingw-libdeflate i686-w64-mingw32-gcc-posix i686-w64-mingw32-ar
unpack_libdeflate() {
  local folder=$1 cc=$2 ar=$3 version
  version=$(dpkg-query -W -f='${Version}' "libdeflate-dev:$(dpkg --print-architecture)")
  [ "$(cat "$folder/.built" 2>/dev/null)" = "$version $cc $ar" ] && return 0
  unpack_debian_source build/libdeflate-source libdeflate "$version"
  rm -rf "$folder"
  mkdir -p "$folder/include" "$folder/lib" "$folder/share/doc/libdeflate-dev"
  cp -r build/libdeflate-source/source "$folder/build"
  echo "Building libdeflate $version with $cc into $folder"
  # The Makefile names the library after the machine (libdeflatestatic.lib
  # for Windows): named here the same for every machine.
  make -s -C "$folder/build" -j "$(nproc)" CC="$cc" AR="$ar" STATIC_LIB_SUFFIX=.a libdeflate.a >/dev/null
  cp "$folder/build/libdeflate.a" "$folder/lib/"
  cp "$folder/build/libdeflate.h" "$folder/include/"
  cp "$folder/build/debian/copyright" "$folder/share/doc/libdeflate-dev/"
  rm -rf "$folder/build"
  echo "$version $cc $ar" >"$folder/.built"
}

# start_wine PREFIX: Wine, quietly, in the prefix PREFIX (an absolute path),
# made now if it is not there, with one Wine server that stays until the
# script ends, however it ends (Debian's wineserver ends as soon as its last
# program does, so that a run's start could meet one shutting down). Exports
# WINEDEBUG and WINEPREFIX; the exit trap also ends start_wine_desktop's.
start_wine() {
  export WINEDEBUG=-all WINEPREFIX=$1
  mkdir -p "$WINEPREFIX"
  wineserver --kill 2>/dev/null || true
  wineserver --wait 2>/dev/null || true
  wineserver --persistent
  trap 'wineserver --kill 2>/dev/null || true; stop_wine_desktop' EXIT
  wineboot --init >/dev/null 2>&1 || { echo "Wine does not start (wineboot --init failed)" >&2; exit 1; }
}

# start_wine_desktop FOLDER: a virtual screen (Xvfb) and a Wine prefix,
# FOLDER/prefix, whose desktop shows on it, with a Wine server of its own:
# for runs that open a console window, as a double-click on a user's desktop
# does. (A prefix whose desktop started without a screen never opens one.)
# Exports VEXAPAGE_DESKTOP_DISPLAY and VEXAPAGE_DESKTOP_PREFIX, which the
# end-to-end cases of a window of its own and the Windows benchmark read;
# stop_wine_desktop ends both. Needs the xvfb and xdotool packages.
start_wine_desktop() {
  local folder=$1
  mkdir -p "$folder"
  rm -f "$folder/display"
  # The screen writes its number to the descriptor once it takes clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
  wine_desktop_screen=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  [ -s "$folder/display" ] || { echo "Xvfb does not start" >&2; exit 1; }
  export VEXAPAGE_DESKTOP_DISPLAY=":$(head -n 1 "$folder/display")"
  export VEXAPAGE_DESKTOP_PREFIX="$folder/prefix"
  mkdir -p "$VEXAPAGE_DESKTOP_PREFIX"
  WINEPREFIX=$VEXAPAGE_DESKTOP_PREFIX wineserver --kill 2>/dev/null || true
  WINEPREFIX=$VEXAPAGE_DESKTOP_PREFIX wineserver --wait 2>/dev/null || true
  WINEPREFIX=$VEXAPAGE_DESKTOP_PREFIX wineserver --persistent
  # Without Wine's .NET and browser engines, which would ask on the screen
  # whether to download them.
  DISPLAY=$VEXAPAGE_DESKTOP_DISPLAY WINEPREFIX=$VEXAPAGE_DESKTOP_PREFIX WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot --init >/dev/null 2>&1 || { echo "Wine does not start on the virtual screen" >&2; exit 1; }
}

stop_wine_desktop() {
  [ -n "${VEXAPAGE_DESKTOP_PREFIX:-}" ] && { WINEPREFIX=$VEXAPAGE_DESKTOP_PREFIX wineserver --kill 2>/dev/null || true; }
  [ -n "${wine_desktop_screen:-}" ] && { kill "$wine_desktop_screen" 2>/dev/null || true; }
  return 0
}
