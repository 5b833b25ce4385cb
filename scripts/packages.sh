# Debian packages the kit needs, and the check that installs the missing ones.
# Sourced by scripts/build, scripts/test, scripts/fuzz and scripts/try-tindrel.

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libpcsclite-dev)
# What the README's first man command runs: the formatter and the pager of the shipped
# configuration. scripts/build installs them with the build's packages.
TRY_PACKAGES=(groff-base less bzip2)
# scripts/try-tindrel runs the card tests' private daemon with its virtual reader driver.
CARD_PACKAGES=(pcscd vsmartcard-vpcd util-linux iproute2)
# The tests also drive a real PC/SC daemon with a virtual reader, run `strip`, and use
# private mount namespaces.
# man's tests run the real formatter, compressors, pager and comparison through every shell
# man may meet (dash, yash, zsh, mksh, posh; tcsh and ksh93, which it passes over), and read
# this machine's manual tree: .so links (manpages-dev), sub-extensions (openssl), names with
# '::' (libdpkg-perl), translated pages (passwd); cat pages are refused from sources that carry
# an access ACL (acl). The sources' formatting is checked with clang-format.
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev pcscd vsmartcard-vpcd binutils util-linux
               passwd iproute2 groff-base bzip2 gzip xz-utils zstd less diffutils bsdextrautils dash
               manpages manpages-dev openssl libdpkg-perl clang libclang-rt-dev ccache tcsh ksh
               yash zsh mksh posh clang-format acl)
# The fuzz targets are built with clang and its libFuzzer runtime (scripts/fuzz, also run by
# scripts/test).
FUZZ_PACKAGES=("${BUILD_PACKAGES[@]}" clang libclang-rt-dev)

# use_ccache: sets CCACHE_LAUNCHER to the CMake arguments that compile through ccache when it
# is installed (none otherwise), with the paths below the repository made relative, so that a
# build in another clone of it (CI's) finds what this one cached.
use_ccache() {
  CCACHE_LAUNCHER=()
  command -v ccache >/dev/null || return 0
  export CCACHE_BASEDIR=$PWD
  CCACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# need_packages PKG...: installs what is missing with apt-get when run as root; otherwise
# prints the line to run and fails.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing missing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}
