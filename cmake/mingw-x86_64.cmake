# 64-bit Windows with Debian's MinGW-w64 cross compiler: the same program for
# Wine64 alone, which needs no 32-bit side on the machine (./run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
