# 32-bit ARM Linux with hardware floating point (Debian's armhf, ARMv7: a
# Raspberry Pi 2 or later with a 32-bit system), built by clang against
# Debian's cross libraries (cmake/linux-common.cmake).
set(SERIO8_TRIPLET arm-linux-gnueabihf)
set(SERIO8_PROCESSOR armv7l)
set(SERIO8_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
