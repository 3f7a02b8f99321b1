# Turns a text file into a C++ source defining `std::string_view ${SYMBOL}` in namespace qjv.
# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")qjv_embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace qjv {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"qjv_embedded(${content})qjv_embedded\";\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
