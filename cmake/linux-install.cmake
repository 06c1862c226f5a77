# What installs on Linux, and where under CMAKE_INSTALL_PREFIX (/usr in the
# linux-* presets): the one layout of `cmake --install` from a build and of
# the Debian package (scripts/package.sh adds only Debian's own files).
include(GNUInstallDirs)
set(SERIO8_PYTHON_DIR lib/python3/dist-packages CACHE PATH
    "Where the Python module installs, under the prefix (Debian's python3 looks in /usr/lib/python3/dist-packages)")

install(TARGETS serio8ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/ctl/serio8ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# libcomport.so.1.0.0, its soname link libcomport.so.1 and the link
# libcomport.so that `-lcomport` finds; a shared library is not a program,
# and is not executable.
install(TARGETS comport_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES comport/comport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES comport/bindings/comport.py DESTINATION ${SERIO8_PYTHON_DIR})
install(FILES docs/linux.md docs/ports.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
