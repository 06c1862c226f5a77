#!/usr/bin/env bash
# Installs what one of serio8's commands needs, on Debian 12 (bookworm), and
# nothing more.
#
#     scripts/deps.sh PROFILE...
#
#   run       ./run.sh: the 64-bit Windows build of the program and the virtual
#             board, under Wine on a virtual display. Changes nothing on the
#             machine but the packages it installs.
#   run-x86   ./run.sh --x86: the above, and the 32-bit side that runs the
#             product itself (see "The 32-bit Wine" below).
#   release   scripts/release.sh: the 32-bit Windows build and the zip.
#   package-amd64, package-arm64, package-armhf
#             scripts/package.sh for that architecture: the Linux build (clang
#             with Debian's libraries for the target, libmosquitto among
#             them) and, for arm64 and armhf, Debian's cross libraries and
#             qemu's user-mode emulator, which runs the ARM programs.
#             libmosquitto for arm64 or armhf is Debian's own package of that
#             architecture (libmosquitto-dev:arm64), so dpkg gets the
#             architecture first (said in one line; see install).
#   package   all three.
#   quick     ./test.sh --quick: the unit and pty tiers of the native build.
#   test      ./test.sh: everything the tests use.
#   ci        .ci/run, on the machine that makes CI's fresh Debian root.
#
# Each need is proven by doing what it is for (a compiler compiles and links a
# one-line program, a program runs), or, where a package itself is the need (a
# library's headers), by dpkg's record of the package; never by a file that can
# exist for another reason. A need that is not proven gets its packages, and is
# proven again after the install; one that still fails stops the script with
# what is missing and how to get it. Several profiles need what each needs.
#
# apt waits for another install that holds its locks (another developer's,
# or the machine's own updates) instead of failing at once: see apt_get.
set -euo pipefail

# The needs: name, the proof (a function below and its arguments), and the
# packages that meet it. "@function" stands for packages only known once
# something else is installed.
needs_table() {
    cat <<'EOF'
cmake      | runs cmake --version                              | cmake
ninja      | runs ninja --version                              | ninja-build
cxx        | links g++                                         | g++
python3    | runs python3 -c pass                              | python3
unshare    | runs unshare --version                            | util-linux
mingw64    | links_threads x86_64-w64-mingw32-g++-posix -static | g++-mingw-w64-x86-64-posix
windres64  | runs x86_64-w64-mingw32-windres --version         | binutils-mingw-w64-x86-64
mingw32    | links_threads i686-w64-mingw32-g++-posix -static | g++-mingw-w64-i686-posix
windres32  | runs i686-w64-mingw32-windres --version           | binutils-mingw-w64-i686
dlltool32  | runs i686-w64-mingw32-dlltool --version           | binutils-mingw-w64-i686
wine64     | runs /usr/lib/wine/wine64 --version               | wine64
winefonts  | package fonts-wine                                | fonts-wine
xvfb       | package xvfb                                      | xvfb
multilib   | links g++ -m32                                    | g++-multilib
gtest      | package libgtest-dev                              | libgtest-dev
benchmark  | package libbenchmark-dev                          | libbenchmark-dev
fuzzer     | links_fuzzer                                      | clang @clang_runtime
matplotlib | runs /usr/bin/python3 -c 'import matplotlib'      | python3-matplotlib
sigrok     | runs sigrok-cli --version                         | sigrok-cli
file       | runs file --version                               | file
git        | runs git --version                                | git
debootstrap| runs debootstrap --version                        | debootstrap
clang      | runs clang++ --version                            | clang
arm64libs  | links clang++ --target=aarch64-linux-gnu -static-libstdc++ | clang binutils-aarch64-linux-gnu libc6-dev-arm64-cross @cross_runtime_arm64
armhflibs  | links clang++ --target=arm-linux-gnueabihf -static-libstdc++ | clang binutils-arm-linux-gnueabihf libc6-dev-armhf-cross @cross_runtime_armhf
qemuarm64  | runs qemu-aarch64-static --version                | qemu-user-static
qemuarmhf  | runs qemu-arm-static --version                    | qemu-user-static
lintian    | runs lintian --version                            | lintian
pkgconfig  | runs pkg-config --version                         | pkg-config
json       | package nlohmann-json3-dev                        | nlohmann-json3-dev
boost      | package libboost1.74-dev                          | libboost1.74-dev
chromium   | runs chromium --headless --no-sandbox --version   | chromium
chromedriver | runs chromedriver --version                     | chromium-driver
selenium   | runs /usr/bin/python3 -c 'import selenium.webdriver' | python3-selenium
mosquittodev | package libmosquitto-dev                       | libmosquitto-dev
mosquittoarm64 | package libmosquitto-dev:arm64               | libmosquitto-dev:arm64
mosquittoarmhf | package libmosquitto-dev:armhf               | libmosquitto-dev:armhf
mosquitto  | says 'mosquitto version' mosquitto -h             | mosquitto
mqttclients | says 'mosquitto_sub version' mosquitto_sub --version | mosquitto-clients
openssl    | runs openssl version                              | openssl
EOF
}

# What each profile needs; "wine32" is the 32-bit Wine, set up below.
profile_needs() {
    case $1 in
    run) echo "cmake ninja cxx python3 unshare mingw64 windres64 wine64 winefonts xvfb" ;;
    run-x86) echo "$(profile_needs run) mingw32 windres32 multilib wine32" ;;
    release) echo "cmake ninja python3 git mingw32 windres32 json boost" ;;
    package-amd64) echo "cmake ninja cxx python3 git json boost clang mosquittodev" ;;
    package-arm64) echo "$(profile_needs package-amd64) arm64libs qemuarm64 mosquittoarm64" ;;
    package-armhf) echo "$(profile_needs package-amd64) armhflibs qemuarmhf mosquittoarmhf" ;;
    package) echo "$(profile_needs package-arm64) $(profile_needs package-armhf)" ;;
    test) echo "$(profile_needs run-x86) dlltool32 gtest benchmark fuzzer matplotlib sigrok file git json boost" \
               "chromium chromedriver selenium $(profile_needs package) lintian pkgconfig" \
               "mosquittodev mosquitto mqttclients openssl" ;;
    quick) echo "cmake ninja cxx python3 gtest json boost matplotlib sigrok" ;;
    ci) echo "git debootstrap" ;;
    *) return 1 ;;
    esac
}

profiles=("$@")
usage="usage: scripts/deps.sh PROFILE... (run, run-x86, release, package, package-amd64, package-arm64, package-armhf, quick, test, ci)"
[ ${#profiles[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }
for profile in "${profiles[@]}"; do
    profile_needs "$profile" >/dev/null 2>&1 || { echo "$usage" >&2; exit 2; }
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# ---- Proofs: each returns 0 when the need is met ----------------------------

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

runs() { "$@" >/dev/null 2>&1; }

# A program that answers with a word of its own, whatever its exit code
# (mosquitto -h ends with 3, mosquitto_sub --version with 1).
says() {  # says WORDS COMMAND...
    local words=$1
    shift
    command -v "$1" >/dev/null 2>&1 || return 1
    local said
    said=$("$@" 2>&1) || true
    [[ $said == *"$words"* ]]
}

# A one-line program that includes a header of the C++ runtime, compiled and
# linked: a compiler without its runtime for that target fails here.
links() {  # links COMPILER [FLAG...]
    command -v "$1" >/dev/null 2>&1 || return 1
    printf '#include <cstdint>\n#include <string>\nint main() { return static_cast<int>(std::string("x").size() + INT8_C(0)) - 1; }\n' \
        > "$scratch/probe.cpp"
    "$@" "$scratch/probe.cpp" -o "$scratch/probe" >/dev/null 2>&1
}

# The same with a thread: the MinGW compilers of the win32 thread model link
# the one-liner above but have no std::thread.
links_threads() {  # links_threads COMPILER [FLAG...]
    command -v "$1" >/dev/null 2>&1 || return 1
    printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); return 0; }\n' > "$scratch/thread.cpp"
    "$@" "$scratch/thread.cpp" -o "$scratch/thread" >/dev/null 2>&1
}

# libFuzzer comes with clang and a runtime package named after clang's version.
links_fuzzer() {
    command -v clang++ >/dev/null 2>&1 || return 1
    printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
        > "$scratch/fuzz.cpp"
    clang++ -fsanitize=fuzzer,address "$scratch/fuzz.cpp" -o "$scratch/fuzz" >/dev/null 2>&1
}
clang_runtime() { echo "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"; }

# Clang builds for ARM against Debian's cross libraries (GCC's own cross
# compilers conflict with the multilib GCC above): the C++ runtime of the
# version the machine's GCC has.
cross_runtime() { echo "libstdc++-$(g++ -dumpversion | cut -d. -f1)-dev-$1-cross"; }
cross_runtime_arm64() { cross_runtime arm64; }
cross_runtime_armhf() { cross_runtime armhf; }

package() {  # package NAME[:ARCH]: dpkg has it installed (NAME alone: for this machine's architecture or all)
    local name=$1 native
    native=$(dpkg --print-architecture)
    if [[ $name == *:* ]]; then
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null)" = installed ]
    else
        # With another architecture's copy installed too, NAME alone names
        # both. Read whole before matching: grep -q ending first would make
        # dpkg-query's write fail, and the pipeline with it.
        local status
        status=$(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$name" 2>/dev/null) || true
        grep -qxE "installed ($native|all)" <<<"$status"
    fi
}

# ---- Installing ---------------------------------------------------------------

# apt-get that waits up to 10 minutes for the locks another apt or dpkg
# holds. DPkg::Lock::Timeout makes apt-get wait for dpkg's lock itself; the
# lock of the package lists, which `apt-get update` takes, it does not wait
# for (apt 2.6 fails at once with "Could not get lock"), so a call that
# failed on a lock is tried again until the same 10 minutes are over.
lock_wait=600
apt_get() {  # apt_get ARGUMENT...
    local started=$SECONDS code said=no
    while :; do
        code=0
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait "$@" \
            > "$scratch/apt.log" 2>&1 || code=$?
        [ $code -ne 0 ] && grep -q "Could not get lock" "$scratch/apt.log" &&
            [ $((SECONDS - started)) -lt $lock_wait ] || break
        [ $said = yes ] || echo "scripts/deps.sh: another program holds apt's lock; waiting for it"
        said=yes
        sleep 5
    done
    [ $code -eq 0 ] || cat "$scratch/apt.log" >&2
    return $code
}

# A package of another architecture (NAME:arm64) needs that architecture in
# dpkg first: a change to the machine beyond its packages, said in one line.
# Its programs are not run by the machine itself (qemu runs them).
foreign_architectures() {  # foreign_architectures PACKAGE...
    local word arch
    for word in "$@"; do
        [[ $word == *:* ]] || continue
        arch=${word#*:}
        dpkg --print-foreign-architectures | grep -qx "$arch" && continue
        [ "$arch" = "$(dpkg --print-architecture)" ] && continue
        echo "scripts/deps.sh: adds dpkg's $arch architecture (for $word)"
        $sudo dpkg --add-architecture "$arch"
        updated=no
    done
}

updated=no
install() {  # install PACKAGE...
    echo "scripts/deps.sh: installing $*"
    local started=$SECONDS
    foreign_architectures "$@"
    if [ "$updated" = no ]; then apt_get update -qq; updated=yes; fi
    apt_get install -y -qq --no-install-recommends "$@"
    echo "scripts/deps.sh: installed in $((SECONDS - started)) s"
}

missing() {  # missing WHAT HOW: the message of a set-up that cannot go on
    echo "scripts/deps.sh: $1" >&2
    echo "  $2" >&2
    exit 1
}

declare -A proof packages
while IFS='|' read -r name test list; do
    name=$(echo $name)
    proof[$name]=$(echo $test)
    packages[$name]=$(echo $list)
done < <(needs_table)

proven() { eval "${proof[$1]}"; }

# Packages of a need: the first word now, the "@" ones once those are in.
first_packages() {
    local word out=()
    for word in ${packages[$1]}; do
        [[ $word == @* ]] || out+=("$word")
    done
    echo "${out[*]}"
}
later_packages() {
    local word out=()
    for word in ${packages[$1]}; do
        [[ $word == @* ]] && out+=("$(${word#@})")
    done
    echo "${out[*]}"
}

wanted=$(for profile in "${profiles[@]}"; do profile_needs "$profile"; done | tr ' ' '\n' | awk 'NF && !seen[$0]++')
plain=()
wine32=no
for name in $wanted; do
    case $name in
    wine32) wine32=yes ;;
    *) plain+=("$name") ;;
    esac
done

unmet=()
for name in "${plain[@]}"; do proven "$name" || unmet+=("$name"); done
if [ ${#unmet[@]} -gt 0 ]; then
    list=()
    for name in "${unmet[@]}"; do list+=($(first_packages "$name")); done
    install $(printf '%s\n' "${list[@]}" | sort -u)
    for name in "${unmet[@]}"; do
        proven "$name" && continue
        later=$(later_packages "$name")
        [ -n "$later" ] && install $later
        proven "$name" || missing "'$name' is still not there after installing ${packages[$name]//@/}: '${proof[$name]}' fails." \
            "Install the package that provides it for this system, then run scripts/deps.sh ${profiles[*]} again."
    done
fi

[ "$wine32" = yes ] || exit 0

# ---- The 32-bit Wine ------------------------------------------------------------
# The product is a 32-bit program, which Debian's 32-bit Wine runs. A kernel
# with 32-bit support (most x86-64 kernels) runs it by itself; on one without,
# it runs in qemu's user-mode emulation, through a binfmt_misc entry. Setting
# that up changes the machine beyond its packages: dpkg gets the i386
# architecture, and where needed the kernel a binfmt_misc entry for the whole
# machine. Said in one line first.
loader=/usr/lib/wine/wine
runs $loader --version && exit 0

binfmt=/proc/sys/fs/binfmt_misc
i386_entry() {  # prints the name of an enabled entry for i386 ELF executables, if any
    local entry magic
    for entry in $binfmt/*; do
        case ${entry##*/} in register | status | '*') continue ;; esac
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
add_arch=no
dpkg --print-foreign-architectures | grep -qx i386 || add_arch=yes
# Whether i386 programs need the emulation at all: a kernel with 32-bit
# support runs a 32-bit static program by itself.
native32=no
if links g++ -m32 -static && "$scratch/probe" 2>/dev/null; then native32=yes; fi
add_entry=no
if [ "$native32" = no ] && ! { [ -e $binfmt/register ] && i386_entry >/dev/null; }; then add_entry=yes; fi
changes=()
[ "$add_arch" = no ] || changes+=("adds dpkg's i386 architecture (for wine32:i386)")
[ "$add_entry" = no ] || changes+=("registers binfmt_misc entry serio8-i386 (i386 programs run through qemu-i386-static, machine-wide until reboot)")
if [ ${#changes[@]} -gt 0 ]; then
    echo "scripts/deps.sh: for the 32-bit Wine this $(printf '%s and ' "${changes[@]}" | sed 's/ and $//')"
fi

if [ "$add_arch" = yes ]; then
    $sudo dpkg --add-architecture i386
    updated=no
fi
pkgs=()
package wine32:i386 || pkgs+=(wine32:i386)
[ "$native32" = yes ] || package qemu-user-static || pkgs+=(qemu-user-static)
[ ${#pkgs[@]} -eq 0 ] || install "${pkgs[@]}"

if [ "$add_entry" = yes ]; then
    if [ ! -e $binfmt/register ]; then
        $sudo mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null ||
            missing "binfmt_misc is not mounted at $binfmt and mounting it failed." \
                "It is needed to run the 32-bit Wine: as root, 'mount -t binfmt_misc binfmt_misc $binfmt' (in a container, on the host, or start the container with --privileged)."
    fi
    if ! i386_entry >/dev/null; then
        printf '%s' ':serio8-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
            $sudo tee $binfmt/register >/dev/null ||
            missing "registering the i386 entry in $binfmt failed." \
                "As root: echo ':qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-i386-static:F' > $binfmt/register"
    fi
fi
# The proof: the 32-bit Wine loader starts.
runs $loader --version ||
    missing "the 32-bit Wine loader $loader does not run (binfmt_misc entry for i386: $(i386_entry || echo none))." \
        "It needs wine32:i386 and, on a kernel without 32-bit support, an enabled binfmt_misc entry with flag F that passes i386 ELF files to /usr/bin/qemu-i386-static (package qemu-user-static)."
