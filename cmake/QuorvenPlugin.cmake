# The track processor as a plug-in: LV2, VST3 and a standalone program, through JUCE's plug-in
# client. The JUCE modules are not compiled again: the shared-code target links the one JUCE
# library (quorven_juce) and only the client's own wrapper sources are compiled per format.
# Sanitizer builds leave it out: a shared object cannot carry the sanitizer runtime.
if(NOT QUORVEN_PLUGIN OR QUORVEN_SANITIZER)
  return()
endif()

set(QUORVEN_LV2_URI "https://quorven.org/plugins/tandel-channel-strip")

# JUCE's plug-in client module, mended (cmake/juce-patches/*.patch, in name order; see
# cmake/QuorvenJucePatches.cmake): the LV2, VST3 and standalone wrappers are compiled from the
# patched copy.
file(GLOB _qv_juce_patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/juce-patches/*.patch)
list(SORT _qv_juce_patches)
set(_qv_patched_root ${CMAKE_BINARY_DIR}/juce-patched)
quorven_patch_juce_module(juce_audio_plugin_client ${_qv_patched_root} PATCHES ${_qv_juce_patches}
                          WATCH ${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
foreach(_kind LV2 VST3 Standalone)
  set_property(TARGET juce_audio_plugin_client_${_kind} PROPERTY INTERFACE_SOURCES
               ${_qv_patched_root}/juce_audio_plugin_client/juce_audio_plugin_client_${_kind}.cpp)
endforeach()

juce_add_plugin(QuorvenPlugin
  COMPANY_NAME "Quorven"
  COMPANY_WEBSITE "https://quorven.org"
  PRODUCT_NAME "Tandel Channel Strip"
  DESCRIPTION "Mixing assistant channel strip"
  PLUGIN_MANUFACTURER_CODE Qvrn
  PLUGIN_CODE Tdcs
  FORMATS LV2 VST3 Standalone
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx Dynamics EQ
  LV2URI ${QUORVEN_LV2_URI})

# Debian's JUCE ignores LV2URI: the client reads the definition directly. The LV2 description
# names the plug-in's class (the patched client reads JucePlugin_LV2PluginClass).
target_compile_definitions(QuorvenPlugin
  PUBLIC
    JucePlugin_LV2URI="${QUORVEN_LV2_URI}"
    JucePlugin_LV2PluginClass="lv2:DynamicsPlugin"
    JUCE_VST3_CAN_REPLACE_VST2=0)
# Each plug-in library exports its entry points and nothing else (the static JUCE, lilv, serd,
# sord, sratom, whisper and ggml inside would otherwise all be visible to the host).
foreach(_kind LV2 VST3)
  string(TOLOWER ${_kind} _map)
  set(_map ${CMAKE_SOURCE_DIR}/cmake/exports/${_map}.map)
  target_link_options(QuorvenPlugin_${_kind} PRIVATE "LINKER:--version-script=${_map}" "LINKER:--exclude-libs,ALL")
  set_property(TARGET QuorvenPlugin_${_kind} APPEND PROPERTY LINK_DEPENDS ${_map})
endforeach()

# The wrappers include the client's headers by module path: the patched copy comes first.
foreach(_kind LV2 VST3 Standalone)
  target_include_directories(QuorvenPlugin_${_kind} BEFORE PRIVATE ${_qv_patched_root})
endforeach()
# The entry that makes the processor and installs the track editor as its editor.
target_sources(QuorvenPlugin PRIVATE ${CMAKE_SOURCE_DIR}/editor/plugin/PluginEntry.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/editor/plugin/PluginEntry.cpp PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter")
target_link_libraries(QuorvenPlugin PRIVATE quorven_editor quorven_processor PUBLIC quorven_juce)

# Out-of-process hosting and the plug-in scan find the rack host program beside the running
# binary, which inside a plug-in is the plug-in's own library (RackFarmHost::helperPath): put a
# copy into each bundle beside its library and beside the standalone program.
foreach(_qv_format LV2 VST3 Standalone)
  add_dependencies(QuorvenPlugin_${_qv_format} QuorvenRackHost)
  add_custom_command(TARGET QuorvenPlugin_${_qv_format} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QuorvenRackHost> $<TARGET_FILE_DIR:QuorvenPlugin_${_qv_format}>/)
endforeach()
