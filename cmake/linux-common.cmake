# The Linux product (serio8ctl, libcomport.so) for one Debian architecture,
# built by clang for that target against Debian's libraries for it: the
# machine's own for amd64, the cross packages' (libc6-dev-arm64-cross, ...,
# with their binutils) for arm64 and armhf, whose programs the build and the
# tests run under qemu's user-mode emulator (no binfmt_misc entry needed).
# libmosquitto comes from Debian's multiarch packages for the target
# (libmosquitto-dev:arm64, ...), and with it the target's C library in
# /usr/lib/<triplet>: the emulated programs run on that, the machine's own
# root ("/"), never with the cross libraries' loader (a loader and a C
# library of two builds of glibc hang at the first thread). Clang, since
# Debian's GCC cross compilers and the multilib GCC that builds the 32-bit
# virtual board for Wine cannot be installed together. Set before
# including: SERIO8_TRIPLET (the GNU triplet, also Debian's multiarch
# directory), SERIO8_PROCESSOR and, for another architecture, SERIO8_QEMU.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SERIO8_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${SERIO8_TRIPLET})
set(CMAKE_STRIP ${SERIO8_TRIPLET}-strip CACHE FILEPATH "")
# The library's place is Debian's multiarch directory, lib/<triplet>, which
# GNUInstallDirs chooses by itself only for the machine's own architecture.
set(CMAKE_LIBRARY_ARCHITECTURE ${SERIO8_TRIPLET})
set(CMAKE_INSTALL_LIBDIR lib/${SERIO8_TRIPLET} CACHE PATH "")
if(SERIO8_QEMU)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${SERIO8_PROCESSOR})
  set(CMAKE_FIND_ROOT_PATH /usr/${SERIO8_TRIPLET})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(SERIO8_EMULATED_ROOT /)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SERIO8_QEMU} -L ${SERIO8_EMULATED_ROOT})
endif()

# Reproducible builds: the source tree's path becomes "." wherever the
# compiler would record it. Hardened as Debian builds its packages: checked
# buffer functions, relocations read-only once resolved, all resolved at
# start. The C++ runtime is linked in, so that the package depends on the C
# library alone, whose version its symbols name; the GCC Runtime Library
# Exception allows that under any licence.
get_filename_component(SERIO8_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${SERIO8_SOURCE_ROOT}=. -D_FORTIFY_SOURCE=2")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${SERIO8_SOURCE_ROOT}=. -D_FORTIFY_SOURCE=2")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,-z,relro -Wl,-z,now")
endforeach()
