# What installs on Linux, and where under CMAKE_INSTALL_PREFIX (/usr in the
# linux-* presets): the one layout of `cmake --install` from a build and of
# the Debian packages. Each file's component is the Debian package it goes
# into, so that `cmake --install --component NAME` lays out that package
# alone (scripts/package.sh adds only Debian's own files); a plain
# `cmake --install` installs them all.
include(GNUInstallDirs)
set(SERIO8_PYTHON_DIR lib/python3/dist-packages CACHE PATH
    "Where the Python module installs, under the prefix (Debian's python3 looks in /usr/lib/python3/dist-packages)")

# serio8ctl: the program, its manual page and the documents its usage text
# and manual page point to, under the package's own name as Debian has it
# (/usr/share/doc/serio8ctl). The panel's page shows its picture.
install(TARGETS serio8ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT serio8ctl)
install(FILES ${CMAKE_BINARY_DIR}/ctl/serio8ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT serio8ctl)
install(FILES docs/serio8ctl.md docs/panel.md docs/panel.png docs/linux.md docs/ports.md docs/mqtt.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/serio8ctl COMPONENT serio8ctl)

# libcomport1: libcomport.so.1.0.0 and its soname link libcomport.so.1, all
# that programs linked against it need at run time; a shared library is not a
# program, and is not executable. libcomport-dev: the link libcomport.so that
# `-lcomport` finds, the header, the pkg-config file and the library's read-me.
install(TARGETS comport_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT libcomport1 NAMELINK_COMPONENT libcomport-dev)
install(FILES comport/comport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libcomport-dev)
configure_file(cmake/comport.pc.in ${CMAKE_BINARY_DIR}/comport.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/comport.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libcomport-dev)
install(FILES comport/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libcomport-dev COMPONENT libcomport-dev)

# python3-comport: the module, which loads libcomport.so.1 by its soname.
install(FILES comport/bindings/comport.py DESTINATION ${SERIO8_PYTHON_DIR} COMPONENT python3-comport)
