# The LV2 plug-in is built from a patched copy of the framework's LV2 wrapper (Debian's JUCE 7.0.5).
#
# The wrapper as shipped lets a host take itself down or hear stale notes, in ways our own code cannot
# reach, and spends time on every block that a player at small blocks hears as load, so
# cmake/patches/juce_LV2_Client.patch changes six things in a copy made here at configure time, each
# marked "Quorbit:" in the copy:
#   - a stored state string whose length before the dot is negative, huge or not a number is refused
#     before the framework allocates that length (it threw std::bad_alloc out of the host, or took 2 GB);
#   - activate() resets the instance, as LV2 asks, so notes held across deactivate/activate are silent;
#   - a patch:Set value that is not a finite number is ignored rather than clamped to an end of the range;
#   - a time:Position missing a key, or a patch:Set without a value, no longer forms a pointer from null
#     (undefined behaviour that stops the sanitizer builds);
#   - the scan for parameters the plug-in changed (to tell the host) runs only when one did, instead of
#     a locked exchange per word of flags and a look at every parameter on every block.
# Debian's file is checked against the one the patch was made for, so a changed framework fails here,
# loudly, instead of building a wrapper nobody has read.
set (QUORBIT_LV2_WRAPPER_SHA256 "7cbca4accdbd9401b686ef063ce8cf7ef3315d8de2d948a4071ad03ef85e64d0")

function (quorbit_use_patched_lv2_wrapper)
    set (original "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
    set (module_unit "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
    set (patch_file "${PROJECT_SOURCE_DIR}/cmake/patches/juce_LV2_Client.patch")
    set (out_dir "${CMAKE_CURRENT_BINARY_DIR}/patched-lv2-wrapper")

    file (SHA256 "${original}" actual)
    if (NOT actual STREQUAL QUORBIT_LV2_WRAPPER_SHA256)
        message (FATAL_ERROR "The framework's LV2 wrapper ${original} is not the one "
                             "cmake/patches/juce_LV2_Client.patch was made for (SHA-256 ${actual}). "
                             "Read the new wrapper, then remake the patch and the checksum in cmake/PatchedLv2Wrapper.cmake.")
    endif()

    find_program (PATCH_PROGRAM patch REQUIRED)
    file (MAKE_DIRECTORY "${out_dir}")
    file (COPY_FILE "${original}" "${out_dir}/juce_LV2_Client.cpp")
    execute_process (COMMAND "${PATCH_PROGRAM}" --quiet --forward --binary "${out_dir}/juce_LV2_Client.cpp" "${patch_file}"
                     RESULT_VARIABLE patch_result)
    if (NOT patch_result EQUAL 0)
        message (FATAL_ERROR "cmake/patches/juce_LV2_Client.patch does not apply to ${original}")
    endif()

    file (WRITE "${out_dir}/juce_audio_plugin_client_LV2.cpp.in"
          "// The framework's LV2 wrapper unit, with the wrapper patched (cmake/PatchedLv2Wrapper.cmake).\n"
          "#include \"${out_dir}/juce_LV2_Client.cpp\"\n")
    configure_file ("${out_dir}/juce_audio_plugin_client_LV2.cpp.in" "${out_dir}/juce_audio_plugin_client_LV2.cpp" COPYONLY)

    # Every target that would build the framework's unit builds the patched one instead.
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")
    get_target_property (sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    list (TRANSFORM sources REPLACE "^.*/juce_audio_plugin_client_LV2\\.cpp$" "${out_dir}/juce_audio_plugin_client_LV2.cpp")
    set_target_properties (juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
