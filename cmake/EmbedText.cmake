# Writes a text file into a C++ source as one string constant, so the instrument carries it.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<constant> -P EmbedText.cmake
file (READ "${INPUT}" text)
string (FIND "${text}" ")embedded\"" clash)
if (NOT clash EQUAL -1)
    message (FATAL_ERROR "${INPUT} holds the string's closing delimiter")
endif()
file (WRITE "${OUTPUT}.tmp"
      "// Made by the build from ${INPUT}; edit that file instead.\n"
      "namespace ${NAMESPACE}\n{\n    extern const char* const ${NAME};\n"
      "    const char* const ${NAME} = R\"embedded(${text})embedded\";\n}\n")
file (COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file (REMOVE "${OUTPUT}.tmp")
