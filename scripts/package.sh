#!/usr/bin/env bash
# Makes the Debian packages for Linux users in dist/, for each architecture
# named (amd64, arm64, armhf; all three when none is named):
#
#   serio8ctl_<version>_<arch>.deb        the program, its manual page and documents
#   libcomport1_<version>_<arch>.deb      the shared library libcomport.so.1
#   libcomport-dev_<version>_<arch>.deb   comport.h, libcomport.so, comport.pc
#   python3-comport_<version>_all.deb     the Python module, for every architecture
#
# as cmake/linux-install.cmake's components lay them out
# (scripts/debian_package.py adds Debian's own files, with the copyrights of
# the libraries compiled in that cmake/release.cmake names, and builds each
# .deb); and dist/<deb>.sha256 beside each.
#
#     scripts/package.sh [amd64|arm64|armhf]...
#
# Each architecture is built afresh in build/package-<arch> with its linux-*
# preset (clang for the target; for arm64 and armhf the manual page is made
# by the program itself under qemu's user-mode emulator). The module is the
# same file on every architecture, so each architecture's build makes the
# same python3-comport package, and a difference stops the script. The same
# commit gives the same .deb files, byte for byte: every time in them is the
# commit's (or SOURCE_DATE_EPOCH when set), the files go in a fixed order
# with fixed owners and modes. Installs what the architectures named need
# first (scripts/deps.sh package-<arch>).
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
scripts/deps.sh $(printf 'package-%s ' "${arches[@]}")

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "warning: uncommitted changes; the package holds them but says commit $commit"
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
# Nothing of the caller's environment may reach the bytes.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

# dist/ holds what the last run made for each architecture, and nothing
# older: a package of another version or name left there (such as the one
# package serio8_<version>_<arch>.deb of before) would be installed with
# `apt install ./dist/*_amd64.deb` and clash.
mkdir -p dist
rm -f dist/*_all.deb dist/*_all.deb.sha256
made_all=()
for arch in "${arches[@]}"; do
    build=build/package-$arch
    rm -rf "$build" dist/*_"$arch".deb dist/*_"$arch".deb.sha256
    mkdir -p "$build"
    cmake --preset "linux-$arch" -B "$build" > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
    cmake --build "$build" --target serio8ctl comport_shared serio8ctl_manpage > "$build/build.log" 2>&1 ||
        { cat "$build/build.log"; exit 1; }
    # One tree for each package, from its component of the install.
    for package in serio8ctl libcomport1 libcomport-dev python3-comport; do
        DESTDIR="$(pwd)/$build/root/$package" cmake --install "$build" --component "$package" --strip \
            >> "$build/install.log"
    done
    version=$(sed -n 's/^version //p' "$build/release.txt")
    libraries=($(sed -n 's/^library \([^ ]*\) \(.*\)/\1=\2/p' "$build/release.txt"))
    mkdir -p "$build/debs"
    python3 scripts/debian_package.py "$build/root" "$arch" "$version" "$commit" "$build/debs" \
        ${libraries[@]+"${libraries[@]}"} > "$build/debs.txt"
    while read -r made; do
        deb=dist/$(basename "$made")
        if [[ $deb == *_all.deb && " ${made_all[*]-} " == *" $deb "* ]]; then
            cmp -s "$made" "$deb" || { echo "$deb: the $arch build made another one than before" >&2; exit 1; }
            continue
        fi
        rm -f "$deb" "$deb.sha256"
        mv "$made" "$deb"
        [[ $deb != *_all.deb ]] || made_all+=("$deb")
        (cd dist && sha256sum "$(basename "$deb")" > "$(basename "$deb").sha256")
        echo "$deb: $(stat -c %s "$deb") bytes, commit $commit"
        cat "$deb.sha256"
    done < "$build/debs.txt"
done
