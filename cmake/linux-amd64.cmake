# 64-bit x86 Linux (Debian's amd64), with the machine's own GCC.
set(SERIO8_TRIPLET x86_64-linux-gnu)
set(SERIO8_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
