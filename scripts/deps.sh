#!/usr/bin/env bash
# Installs what building and testing serio8 needs, on Debian or Ubuntu, when
# it is missing. Each package is named with a file that shows it is there.
set -euo pipefail

need=()
want() {  # want PACKAGE FILE
    [ -e "$2" ] || need+=("$1")
}
want cmake /usr/bin/cmake
want ninja-build /usr/bin/ninja
want g++ /usr/bin/g++
want libgtest-dev /usr/include/gtest/gtest.h
want g++-mingw-w64-i686 /usr/bin/i686-w64-mingw32-g++
want g++-mingw-w64-x86-64 /usr/bin/x86_64-w64-mingw32-g++
want binutils-mingw-w64-i686 /usr/bin/i686-w64-mingw32-windres
want wine64 /usr/lib/wine/wine64
want xvfb /usr/bin/Xvfb
want python3 /usr/bin/python3
want util-linux /usr/bin/unshare
want file /usr/bin/file
want libbenchmark-dev /usr/include/benchmark/benchmark.h
want clang /usr/bin/clang++
want python3-matplotlib /usr/lib/python3/dist-packages/matplotlib/__init__.py
for extra in "$@"; do want "${extra%%=*}" "${extra#*=}"; done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=no
install() {  # install PACKAGE...
    echo "installing: $*"
    if [ "$updated" = no ]; then $sudo apt-get update -qq; updated=yes; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
if [ ${#need[@]} -gt 0 ]; then install "${need[@]}"; fi

# libFuzzer's runtime comes in a package named after clang's major version, and
# lives in a directory named after its full version: ask clang where it looks.
fuzzer_runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a; }
if [ ! -e "$(fuzzer_runtime)" ]; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    install "libclang-rt-$major-dev"
    [ -e "$(fuzzer_runtime)" ] || { echo "deps.sh: libFuzzer's runtime is still missing after installing libclang-rt-$major-dev" >&2; exit 1; }
fi
