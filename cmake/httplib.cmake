# cpp-httplib, the HTTP server inside serio8ctl --serve: the one header of
# Debian 12's source package, compiled into the program on every platform,
# without TLS. Debian's binary package cannot serve: its header is the split
# form, whose implementation is a shared library linked with OpenSSL, of no
# use to a static MinGW build or a cross build. Debian's one patch on top of
# this tarball (CVE-2023-26130) changes how the client writes its request
# headers; serio8ctl uses the server alone, so the client's inline functions
# are never compiled in.
#
# Included by the build, it names where the header is (SERIO8_HTTPLIB_DIR).
# Run as a script, it fetches the tarball once into the user's cache, checks
# it against the SHA-256 of Debian's .dsc, and takes out the header and the
# licence; scripts/deps.sh does that for the profiles that build serio8ctl:
#
#     cmake -P cmake/httplib.cmake           fetches unless the cache holds it
#     cmake -DCHECK=1 -P cmake/httplib.cmake exit 0 only if the cache holds it
#
# The cache is $SERIO8_CACHE, else $XDG_CACHE_HOME/serio8, else
# %LOCALAPPDATA%/serio8 on Windows, else ~/.cache/serio8.
set(SERIO8_HTTPLIB_VERSION 0.11.4)
set(SERIO8_HTTPLIB_TARBALL cpp-httplib_${SERIO8_HTTPLIB_VERSION}+ds.orig.tar.xz)
set(SERIO8_HTTPLIB_URL http://deb.debian.org/debian/pool/main/c/cpp-httplib/${SERIO8_HTTPLIB_TARBALL})
# From cpp-httplib_0.11.4+ds-1+deb12u1.dsc.
set(SERIO8_HTTPLIB_TARBALL_SHA256 8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb)
# Of the two files taken out, so that a cache changed by hand is noticed.
set(SERIO8_HTTPLIB_HEADER_SHA256 c324a892f254f3ff2cef7d927757c3afd2150e59792e008689f071b7a078d954)
set(SERIO8_HTTPLIB_LICENSE_SHA256 4b45cbe16d7b71b89ae6127e26e0d90a029198ca5e958ad8e3d0b8bbed364d8b)

if(DEFINED ENV{SERIO8_CACHE})
  set(serio8_cache "$ENV{SERIO8_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(serio8_cache "$ENV{XDG_CACHE_HOME}/serio8")
elseif(DEFINED ENV{LOCALAPPDATA})  # a build on Windows itself
  set(serio8_cache "$ENV{LOCALAPPDATA}/serio8")
else()
  set(serio8_cache "$ENV{HOME}/.cache/serio8")
endif()
set(SERIO8_HTTPLIB_DIR "${serio8_cache}/cpp-httplib-${SERIO8_HTTPLIB_VERSION}")

# 1 when the cache holds both files as pinned.
function(serio8_httplib_ready result)
  set(ready 1)
  foreach(name IN ITEMS httplib.h LICENSE)
    set(path "${SERIO8_HTTPLIB_DIR}/${name}")
    if(name STREQUAL "httplib.h")
      set(wanted ${SERIO8_HTTPLIB_HEADER_SHA256})
    else()
      set(wanted ${SERIO8_HTTPLIB_LICENSE_SHA256})
    endif()
    if(NOT EXISTS "${path}")
      set(ready 0)
    else()
      file(SHA256 "${path}" got)
      if(NOT got STREQUAL wanted)
        set(ready 0)
      endif()
    endif()
  endforeach()
  set(${result} ${ready} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

serio8_httplib_ready(ready)
if(ready)
  return()
endif()
if(CHECK)
  message(FATAL_ERROR "cpp-httplib ${SERIO8_HTTPLIB_VERSION} is not in ${SERIO8_HTTPLIB_DIR}")
endif()

message(STATUS "fetching ${SERIO8_HTTPLIB_URL}")
set(work "${serio8_cache}/cpp-httplib-${SERIO8_HTTPLIB_VERSION}.new")
file(REMOVE_RECURSE "${work}")
file(DOWNLOAD "${SERIO8_HTTPLIB_URL}" "${work}/${SERIO8_HTTPLIB_TARBALL}"
     EXPECTED_HASH SHA256=${SERIO8_HTTPLIB_TARBALL_SHA256} STATUS status TLS_VERIFY ON)
list(GET status 0 code)
if(NOT code EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "cannot fetch ${SERIO8_HTTPLIB_URL}: ${status}")
endif()
file(ARCHIVE_EXTRACT INPUT "${work}/${SERIO8_HTTPLIB_TARBALL}" DESTINATION "${work}/x"
     PATTERNS "*/httplib.h" "*/LICENSE")
file(GLOB found "${work}/x/*/httplib.h")
get_filename_component(top "${found}" DIRECTORY)
file(REMOVE_RECURSE "${SERIO8_HTTPLIB_DIR}")
file(MAKE_DIRECTORY "${SERIO8_HTTPLIB_DIR}")
file(COPY "${top}/httplib.h" "${top}/LICENSE" DESTINATION "${SERIO8_HTTPLIB_DIR}")
file(REMOVE_RECURSE "${work}")
serio8_httplib_ready(ready)
if(NOT ready)
  message(FATAL_ERROR "the files taken out of ${SERIO8_HTTPLIB_TARBALL} are not the pinned ones")
endif()
message(STATUS "cpp-httplib ${SERIO8_HTTPLIB_VERSION} in ${SERIO8_HTTPLIB_DIR}")
