# Run after the framework writes the LV2 bundle's dsp.ttl: drops the maker's e-mail line, which the
# framework always writes and leaves empty ("foaf:mbox <>") when no address is known; hosts would read
# the empty address as a path to a file.
# Usage: cmake -DTTL=<path to dsp.ttl> -P TidyLv2Manifest.cmake
file (READ "${TTL}" text)
string (REGEX REPLACE "[\t ]*foaf:mbox <> ;\n" "" tidied "${text}")
if (NOT tidied STREQUAL text)
    file (WRITE "${TTL}" "${tidied}")
endif()
