# Sourced by scripts/share and scripts/receive: sets `prefix` to an installed tree of the
# release commands (bin/zarvo-share, bin/zarvo-receive and what they read beside them).
#
# ZARVO_INSTALLED=<prefix> names a tree installed already (build/release/installed, which
# the release tests install, or /usr for the Debian package): nothing is installed or
# built. Otherwise this installs what building them needs (scripts/install-deps build),
# builds the release commands (the share preset, without the tests, in build/share) and
# installs them into build/share/installed. The first build shows CMake's and Ninja's own
# progress, on standard error; later runs say nothing when the tree is up to date, and
# show Ninja's progress when something is to be built again.

if [ -n "${ZARVO_INSTALLED:-}" ]; then
  prefix=$ZARVO_INSTALLED
  if [ ! -x "$prefix/bin/zarvo-share" ]; then
    echo "ZARVO_INSTALLED=$prefix: no zarvo-share is installed there ($prefix/bin/zarvo-share)" >&2
    exit 1
  fi
else
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build=$root/build/share
  prefix=$build/installed
  "$root/scripts/install-deps" build >&2
  if [ ! -e "$build/build.ninja" ]; then
    echo "Building the release commands in build/share (the first time takes a minute or two)" >&2
    cmake -S "$root" --preset share >&2
    cmake --build "$build" -j "$(nproc)" >&2
  elif ! cmake --build "$build" -- -n 2>/dev/null | grep -q '^ninja: no work to do\.$'; then
    cmake --build "$build" -j "$(nproc)" >&2
  fi
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
