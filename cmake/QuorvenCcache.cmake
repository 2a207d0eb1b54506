# ccache for every compile. JUCE's core uses __DATE__/__TIME__, so time macros must be
# ignored or it never hits; the base dir makes hits work across build folders.
find_program(QUORVEN_CCACHE ccache)
if(QUORVEN_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      ${QUORVEN_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
