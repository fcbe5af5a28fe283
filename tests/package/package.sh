#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a small consumer
# program against it, the ways an outside project would.
#   package.sh install|findpackage|pkgconfig|subdirectory
# Settings come from the environment (see tests/package/CMakeLists.txt).
set -euo pipefail
step=$1
prefix=$WORK/prefix
consumer=$SOURCE_DIR/tests/package/consumer

fail() { echo "FAIL: $*" >&2; exit 1; }

case $step in
install)
  rm -rf "$prefix"
  cmake --install "$BUILD_DIR" --prefix "$prefix"
  for f in "$LIBDIR/libtonkit.a" include/tonkit/tonkit.h \
           "$LIBDIR/libtonkit_dirwalk.a" "$LIBDIR/libtonkit_platform.a" \
           include/tonkit/dirwalk/dirwalker.h include/tonkit/platform/findfile.h \
           "$LIBDIR/cmake/tonkit/tonkitConfig.cmake" \
           "$LIBDIR/cmake/tonkit/tonkitConfigVersion.cmake" \
           "$LIBDIR/cmake/tonkit/tonkitTargets.cmake" \
           "$LIBDIR/pkgconfig/tonkit.pc" "$DOCDIR/handlers.md"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done
  # Only the public headers go out; the library's private ones stay home.
  [ "$(find "$prefix/include/tonkit" -type f | sed "s|$prefix/include/tonkit/||" | sort | tr '\n' ' ')" = \
    "charset.h dirwalk/dirwalker.h meter.h platform/findfile.h songmerge.h songnotes.h songwalk.h timecode.h tonkit.h " ] ||
    fail "extra headers installed: $(find "$prefix/include/tonkit" -type f)"
  if [ "$WITH_NOXTUNE" = 1 ]; then
    [ -x "$prefix/$BINDIR/noxtune" ] || fail "not installed: $BINDIR/noxtune"
    [ -f "$prefix/$MANDIR/man1/noxtune.1" ] || fail "not installed: $MANDIR/man1/noxtune.1"
  fi
  if [ "$WITH_EXAMPLES" = 1 ]; then
    for program in mididump midicopy midiundump; do
      [ -x "$prefix/$BINDIR/$program" ] || fail "not installed: $BINDIR/$program"
      [ -f "$prefix/$MANDIR/man1/$program.1" ] || fail "not installed: $MANDIR/man1/$program.1"
      "$prefix/$BINDIR/$program" --version | grep -q "^$program, built on tonkit" ||
        fail "$BINDIR/$program --version does not name itself and the library"
    done
  fi
  echo "installed into $prefix"
  ;;
findpackage)
  rm -rf "$WORK/findpackage"
  cmake -S "$consumer" -B "$WORK/findpackage" -DTONKIT_CONSUMER_MODE=package \
    -DCMAKE_PREFIX_PATH="$prefix" -DTONKIT_EXPECTED_VERSION="$VERSION" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
  cmake --build "$WORK/findpackage"
  "$WORK/findpackage/consumer"
  # A newer major version must not be taken for this one.
  rm -rf "$WORK/findpackage2"
  if cmake -S "$consumer" -B "$WORK/findpackage2" -DTONKIT_CONSUMER_MODE=package \
       -DCMAKE_PREFIX_PATH="$prefix" -DTONKIT_EXPECTED_VERSION="$VERSION" \
       -DCMAKE_CXX_COMPILER="$CXX" -DTONKIT_WANTED_VERSION=99 >/dev/null 2>&1; then
    fail "find_package(tonkit 99) accepted version $VERSION"
  fi
  ;;
pkgconfig)
  if ! command -v pkg-config >/dev/null; then
    echo "SKIP: pkg-config is not installed (Debian package pkgconf)"
    exit 77
  fi
  export PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig
  got=$(pkg-config --modversion tonkit)
  [ "$got" = "$VERSION" ] || fail "pkg-config reports version $got, expected $VERSION"
  flags=$(pkg-config --cflags --libs tonkit)
  echo "pkg-config --cflags --libs tonkit: $flags"
  mkdir -p "$WORK/pkgconfig"
  # shellcheck disable=SC2086
  "$CXX" $CXXFLAGS -std=c++17 -Wall -Wextra -Wshadow -Werror "$consumer/main.cpp" $flags -o "$WORK/pkgconfig/consumer"
  "$WORK/pkgconfig/consumer"
  ;;
subdirectory)
  rm -rf "$WORK/subdirectory"
  cmake -S "$consumer" -B "$WORK/subdirectory" -DTONKIT_CONSUMER_MODE=subdirectory \
    -DTONKIT_SOURCE_DIR="$SOURCE_DIR" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
  cmake --build "$WORK/subdirectory" -j4
  "$WORK/subdirectory/consumer"
  # No install rules of the library leak into the parent.
  if grep -q 'libtonkit.a' "$WORK/subdirectory/tonkit/cmake_install.cmake"; then
    fail "add_subdirectory(tonkit) installs the library into the parent's tree"
  fi
  ;;
*)
  fail "unknown step $step"
  ;;
esac
