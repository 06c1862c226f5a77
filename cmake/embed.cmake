# Writes OUTPUT, a C++ source that defines NAME, the bytes of INPUT, and
# NAMESize, their count: a file of the tree compiled into a program as it is,
# so that it has one home. Bytes rather than a string literal, whose length
# some compilers limit.
#
#     cmake -DINPUT=PATH -DOUTPUT=PATH -DNAME=NAME -P cmake/embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
     "// ${name}, made at build time by cmake/embed.cmake: do not edit.\n"
     "#include <cstddef>\n"
     "extern const unsigned char ${NAME}[] = {\n${bytes}};\n"
     "extern const std::size_t ${NAME}Size = ${size};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
