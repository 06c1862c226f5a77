# The compilers of the POSIX thread model: GCC 12's win32-thread ones (Debian's
# default names) have no std::thread, which serio8ctl's server needs. Their
# thread library, winpthreads, is linked in statically with the rest of the
# runtime (-static), so the programs still import only Windows' own DLLs.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Reproducible builds: the same sources give the same bytes in any directory
# at any time. The source tree's path becomes "." wherever the compiler would
# record it (__FILE__, debug information), and the linker writes 0 instead of
# the time in the PE header (which also keeps the header checksum fixed).
# windres already writes 0 as the resource directory's time.
get_filename_component(SERIO8_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${SERIO8_SOURCE_ROOT}=.")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${SERIO8_SOURCE_ROOT}=.")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
endforeach()
