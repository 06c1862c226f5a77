#!/usr/bin/env bash
# Makes the Debian package for Linux users: dist/serio8_<version>_<arch>.deb
# for each architecture named (amd64, arm64, armhf; all three when none is
# named), with serio8ctl, its manual page, libcomport.so.1 with its links,
# comport.h, the Python module and the Linux documents, as
# cmake/linux-install.cmake lays them out (scripts/debian_package.py adds
# Debian's own files, with the copyrights of the libraries compiled in that
# cmake/release.cmake names, and builds the .deb); and dist/<deb>.sha256
# beside each.
#
#     scripts/package.sh [amd64|arm64|armhf]...
#
# Each architecture is built afresh in build/package-<arch> with its linux-*
# preset (clang for the target; for arm64 and armhf the manual page is made
# by the program itself under qemu's user-mode emulator). The same commit
# gives the same .deb, byte for byte: every time in it is the commit's (or
# SOURCE_DATE_EPOCH when set), the files go in a fixed order with fixed
# owners and modes. Installs what it needs first (scripts/deps.sh package).
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf)
for arch in "${arches[@]}"; do
    case $arch in
    amd64 | arm64 | armhf) ;;
    *) echo "usage: scripts/package.sh [amd64|arm64|armhf]..." >&2; exit 2 ;;
    esac
done
scripts/deps.sh package

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "warning: uncommitted changes; the package holds them but says commit $commit"
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
# Nothing of the caller's environment may reach the bytes.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

mkdir -p dist
for arch in "${arches[@]}"; do
    build=build/package-$arch
    rm -rf "$build"
    mkdir -p "$build"
    cmake --preset "linux-$arch" -B "$build" > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
    cmake --build "$build" --target serio8ctl comport_shared serio8ctl_manpage > "$build/build.log" 2>&1 ||
        { cat "$build/build.log"; exit 1; }
    DESTDIR="$(pwd)/$build/root" cmake --install "$build" --strip > "$build/install.log"
    version=$(sed -n 's/^version //p' "$build/release.txt")
    libraries=($(sed -n 's/^library \([^ ]*\) \(.*\)/\1=\2/p' "$build/release.txt"))
    deb=dist/serio8_${version}_$arch.deb
    rm -f "$deb" "$deb.sha256"
    python3 scripts/debian_package.py "$build/root" "$arch" "$version" "$commit" "$deb.part" ${libraries[@]+"${libraries[@]}"}
    mv "$deb.part" "$deb"
    (cd dist && sha256sum "$(basename "$deb")" > "$(basename "$deb").sha256")
    echo "$deb: $(stat -c %s "$deb") bytes, commit $commit"
    cat "$deb.sha256"
done
