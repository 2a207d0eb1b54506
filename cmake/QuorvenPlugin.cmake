# The track processor as a plug-in: LV2, VST3 and a standalone program, through JUCE's plug-in
# client. The JUCE modules are not compiled again: the shared-code target links the one JUCE
# library (quorven_juce) and only the client's own wrapper sources are compiled per format.
# Sanitizer builds leave it out: a shared object cannot carry the sanitizer runtime.
if(NOT QUORVEN_PLUGIN OR QUORVEN_SANITIZER)
  return()
endif()

set(QUORVEN_LV2_URI "https://quorven.org/plugins/tandel-channel-strip")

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

# Debian's JUCE ignores LV2URI: the client reads the definition directly.
target_compile_definitions(QuorvenPlugin
  PUBLIC
    JucePlugin_LV2URI="${QUORVEN_LV2_URI}"
    JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(QuorvenPlugin PRIVATE quorven_processor PUBLIC quorven_juce)

# Out-of-process hosting and the plug-in scan find the rack host program beside the running
# binary, which inside a plug-in is the plug-in's own library (RackFarmHost::helperPath): put a
# copy into each bundle beside its library and beside the standalone program.
foreach(_qv_format LV2 VST3 Standalone)
  add_dependencies(QuorvenPlugin_${_qv_format} QuorvenRackHost)
  add_custom_command(TARGET QuorvenPlugin_${_qv_format} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QuorvenRackHost> $<TARGET_FILE_DIR:QuorvenPlugin_${_qv_format}>/)
endforeach()
