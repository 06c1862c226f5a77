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
# The product is a 32-bit program: the tests run it under Debian's 32-bit
# Wine, whose i386 code this x86-64 kernel cannot execute by itself, so it runs
# in user-mode emulation (qemu) through a binfmt_misc entry (see below). The
# 32-bit virtual board is built with the multilib compilers.
want wine32:i386 /usr/lib/wine/wine
want qemu-user-static /usr/bin/qemu-i386-static
# (g++ names its 32-bit runtime's path, which holds its version; a bare name
# back means there is none.)
want g++-multilib "$(g++ -m32 -print-file-name=libstdc++.a 2>/dev/null)"
for extra in "$@"; do want "${extra%%=*}" "${extra#*=}"; done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing() {  # missing WHAT HOW: the message of a set-up that cannot go on
    echo "scripts/deps.sh: $1" >&2
    echo "  $2" >&2
    exit 1
}
updated=no
install() {  # install PACKAGE...
    echo "installing: $*"
    if [[ " $* " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "adding the i386 architecture to dpkg (for wine32:i386)"
        $sudo dpkg --add-architecture i386
        updated=no
    fi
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
    [ -e "$(fuzzer_runtime)" ] || missing "libFuzzer's runtime is still missing after installing libclang-rt-$major-dev." \
        "Install the libclang-rt development package that matches 'clang++ -dumpversion'."
fi

# binfmt_misc: i386 ELF files run through qemu-i386-static. An entry that
# some other package or the administrator made for i386 is used as it is;
# ours is added only when there is none, and no other entry is touched.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e $binfmt/register ]; then
    $sudo mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null ||
        missing "binfmt_misc is not mounted at $binfmt and mounting it failed." \
            "It is needed to run the 32-bit Wine: as root, 'mount -t binfmt_misc binfmt_misc $binfmt' (in a container, on the host, or start the container with --privileged)."
fi
i386_entry() {  # prints the name of an enabled entry for i386 ELF executables, if any
    local entry magic
    for entry in $binfmt/*; do
        case ${entry##*/} in register | status) continue ;; esac
        grep -qx enabled "$entry" 2>/dev/null || continue
        magic=$(sed -n 's/^magic //p' "$entry")
        # ELF, 32-bit, little-endian, and e_machine (bytes 18 and 19) = 3.
        if [[ $magic == 7f454c4601* && ${magic:36:4} == 0300 ]]; then
            echo "${entry##*/}"
            return 0
        fi
    done
    return 1
}
if ! i386_entry >/dev/null; then
    echo "registering binfmt_misc entry serio8-i386: i386 ELF files run through /usr/bin/qemu-i386-static"
    printf '%s' ':serio8-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
        $sudo tee $binfmt/register >/dev/null ||
        missing "registering the i386 entry in $binfmt failed." \
            "As root: echo ':qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-i386-static:F' > $binfmt/register"
fi
# The proof: the 32-bit Wine loader starts.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    missing "the 32-bit Wine loader /usr/lib/wine/wine does not run (binfmt_misc entry: $(i386_entry || echo none))." \
        "It needs the kernel to pass i386 ELF files to /usr/bin/qemu-i386-static (package qemu-user-static) through an enabled binfmt_misc entry with flag F; see $binfmt/$(i386_entry || echo '<entry>')."
fi
