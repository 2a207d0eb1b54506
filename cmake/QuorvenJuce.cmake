# The JUCE modules are compiled once into one static library that every program, plug-in
# helper, test and benchmark links; its include folders and definitions are re-exported.
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)

# JUCE's event module, mended (cmake/juce-patches/juce_events/*.patch, in name order): the library
# compiles the module's source from the patched copy. Only a .cpp that source includes changes,
# so every other file still reads the installed headers.
include(QuorvenJucePatches)
file(GLOB _qv_events_patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/juce-patches/juce_events/*.patch)
list(SORT _qv_events_patches)
set(_qv_events_src ${JUCE_MODULES_DIR}/juce_events)
set(_qv_events_root ${CMAKE_BINARY_DIR}/juce-patched-events)
quorven_patch_juce_module(juce_events ${_qv_events_root} PATCHES ${_qv_events_patches}
                          WATCH ${_qv_events_src}/timers/juce_Timer.cpp)
get_target_property(_qv_events_sources juce_events INTERFACE_SOURCES)
list(TRANSFORM _qv_events_sources REPLACE "^${_qv_events_src}/juce_events\\.cpp$" "${_qv_events_root}/juce_events/juce_events.cpp")
set_property(TARGET juce_events PROPERTY INTERFACE_SOURCES ${_qv_events_sources})

add_library(quorven_juce STATIC)
target_link_libraries(quorven_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp juce::juce_opengl
  PUBLIC
    PkgConfig::QV_CODECS PkgConfig::QV_SYSTEM Threads::Threads ${CMAKE_DL_LIBS} rt)

target_compile_definitions(quorven_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
  INTERFACE
    $<TARGET_PROPERTY:quorven_juce,COMPILE_DEFINITIONS>)
target_include_directories(quorven_juce INTERFACE $<TARGET_PROPERTY:quorven_juce,INCLUDE_DIRECTORIES>)
# JACK beside ALSA: the studio, the pre-mix preview and the live desk get a device from a JACK
# server (in tests jackd's dummy backend, no sound card). libjack is opened when the device
# types are first scanned; with no library or no server the type lists no device. Only the
# device module's own source reads the switch, so it is set there alone and no other file of
# the framework or of the program is compiled differently.
set_property(SOURCE ${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp TARGET_DIRECTORY quorven_juce
             APPEND PROPERTY COMPILE_DEFINITIONS JUCE_JACK=1 JUCE_JACK_CLIENT_NAME="QUORVEN")
# JUCE's own sources warn a lot under GCC 12; keep them quiet and never -Werror.
target_compile_options(quorven_juce PRIVATE -w)

# Debug builds of the framework with its assertions on and made fatal by the test main (see
# scripts/sanitize.sh assertions): a failed framework assertion ends the test process instead of a line on
# standard error.
option(QUORVEN_FATAL_ASSERTIONS "Framework assertions on and fatal in the tests" OFF)
if(QUORVEN_FATAL_ASSERTIONS)
  target_compile_definitions(quorven_juce PUBLIC _DEBUG=1 DEBUG=1 JUCE_LOG_ASSERTIONS=1 QUORVEN_FATAL_ASSERTIONS=1)
endif()
