# What scripts/release.sh needs to know about this build, in release.txt:
# "version X.Y.Z", "compiler PATH" (whose runtime libraries are linked in),
# "program NAME PATH" for serio8 and any other program named here as soon as
# its target exists, and "library NAME FILE" for each library compiled into
# serio8ctl from outside the tree: its licence goes into the zip as NAME.txt,
# FILE's own text when FILE is a licence, else the notice of the Debian
# package that owns FILE. Deferred to the end of the top directory, so that targets
# defined after this include count too.
set(SERIO8_RELEASE_PROGRAMS serio8 serio8ctl)
function(serio8_write_release_facts)
  set(lines "version ${PROJECT_VERSION}\ncompiler ${CMAKE_CXX_COMPILER}\n")
  string(APPEND lines "library boost ${SERIO8_BOOST_DIR}/beast.hpp\n")
  string(APPEND lines "library nlohmann-json ${SERIO8_JSON_DIR}/json.hpp\n")
  foreach(program IN LISTS SERIO8_RELEASE_PROGRAMS)
    if(TARGET ${program})
      string(APPEND lines "program ${program} $<TARGET_FILE:${program}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release.txt CONTENT "${lines}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL serio8_write_release_facts)
