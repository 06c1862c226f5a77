# 64-bit ARM Linux (Debian's arm64: a Raspberry Pi 3, 4 or 5 with a 64-bit
# system, and other ARMv8 boards), built by clang against Debian's cross
# libraries (cmake/linux-common.cmake).
set(SERIO8_TRIPLET aarch64-linux-gnu)
set(SERIO8_PROCESSOR aarch64)
set(SERIO8_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
