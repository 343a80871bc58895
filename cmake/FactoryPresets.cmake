# The factory sounds. Their source is Presets/FactoryBank.json; at build time the instrument's own code
# turns it into state files and VST3 presets (Quorbit_artefacts/<config>/Presets), and the built LV2
# plug-in, instantiated through lilv, saves them into its bundle as LV2 presets.
set (QUORBIT_PRESETS_DIR "${CMAKE_CURRENT_BINARY_DIR}/Quorbit_artefacts/$<CONFIG>/Presets")
set (QUORBIT_LV2_BUNDLE "$<TARGET_FILE_DIR:Quorbit_LV2>")

# The builder, quorbit_presets, is one of the programs of tools/CMakeLists.txt.

# The framework rewrites the bundle's manifest whenever the plug-in is linked; keep that manifest, so the
# presets are always added to a manifest without older ones.
set (lv2PlainManifest "${CMAKE_CURRENT_BINARY_DIR}/lv2-manifest-without-presets.ttl")
add_custom_command (TARGET Quorbit_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "${QUORBIT_LV2_BUNDLE}/manifest.ttl" "${lv2PlainManifest}"
    BYPRODUCTS "${lv2PlainManifest}"
    VERBATIM)

# The state files and VST3 presets alone, which the tests read; the LV2 presets follow from them.
set (presetFilesStamp "${CMAKE_CURRENT_BINARY_DIR}/factory-preset-files.stamp")
add_custom_command (OUTPUT "${presetFilesStamp}"
    COMMAND quorbit_presets files "${QUORBIT_BANK}" "${QUORBIT_PRESETS_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${presetFilesStamp}"
    DEPENDS "${QUORBIT_BANK}" quorbit_presets
    COMMENT "Making the factory sounds' files"
    VERBATIM)
add_custom_target (QuorbitPresetFiles DEPENDS "${presetFilesStamp}")

set (presetsStamp "${CMAKE_CURRENT_BINARY_DIR}/factory-presets.stamp")
add_custom_command (OUTPUT "${presetsStamp}"
    COMMAND ${CMAKE_COMMAND} -E copy "${lv2PlainManifest}" "${QUORBIT_LV2_BUNDLE}/manifest.ttl"
    COMMAND quorbit_presets lv2 "${QUORBIT_BANK}" "${QUORBIT_PRESETS_DIR}" "${QUORBIT_LV2_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -E touch "${presetsStamp}"
    DEPENDS "${presetFilesStamp}" quorbit_presets Quorbit_LV2 "${lv2PlainManifest}"
    COMMENT "Making the factory sounds' LV2 presets"
    VERBATIM)
add_custom_target (QuorbitPresets ALL DEPENDS "${presetsStamp}")
