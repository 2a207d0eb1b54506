find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)

pkg_check_modules(QV_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
pkg_check_modules(QV_SYSTEM REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig gl libcurl)
pkg_check_modules(QV_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(QV_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(QV_CURL REQUIRED IMPORTED_TARGET libcurl)
# The live desk's live output is a JACK client of its own (pages/LiveOutput).
pkg_check_modules(QV_JACK REQUIRED IMPORTED_TARGET jack)

# whisper.cpp is built static by scripts/setup.sh into the cache folder.
set(QUORVEN_CACHE "$ENV{QUORVEN_CACHE}")
if(NOT QUORVEN_CACHE)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(QUORVEN_CACHE "$ENV{XDG_CACHE_HOME}/quorven")
  else()
    set(QUORVEN_CACHE "$ENV{HOME}/.cache/quorven")
  endif()
endif()
# The tests' and benchmarks' rendered songs (tests/support/SongRenderer), shared by every build
# folder; QUORVEN_RENDER_CACHE in the environment still overrides it when the tests run.
set(QUORVEN_RENDER_CACHE "${QUORVEN_CACHE}/rendered" CACHE PATH "Rendered test songs, shared by every build folder")
set(QUORVEN_WHISPER_PREFIX "${QUORVEN_CACHE}/whisper-0.3.1-pic" CACHE PATH "Installed static whisper.cpp")
add_library(quorven_whisper INTERFACE)
if(EXISTS "${QUORVEN_WHISPER_PREFIX}/lib/libwhisper.a")
  target_include_directories(quorven_whisper INTERFACE ${QUORVEN_WHISPER_PREFIX}/include)
  target_link_libraries(quorven_whisper INTERFACE
    ${QUORVEN_WHISPER_PREFIX}/lib/libwhisper.a
    ${QUORVEN_WHISPER_PREFIX}/lib/libggml.a
    ${QUORVEN_WHISPER_PREFIX}/lib/libggml-cpu.a
    ${QUORVEN_WHISPER_PREFIX}/lib/libggml-base.a
    Threads::Threads ${CMAKE_DL_LIBS} m)
  set(QUORVEN_HAVE_WHISPER ON)
elseif(QUORVEN_REQUIRE_WHISPER)
  # A missing speech engine must not pass as a green build with its tests quietly left out.
  message(FATAL_ERROR "whisper.cpp not found under ${QUORVEN_WHISPER_PREFIX}: run scripts/setup.sh "
                      "(or configure with -DQUORVEN_REQUIRE_WHISPER=OFF to build without the speech tests)")
else()
  message(WARNING "whisper.cpp not found under ${QUORVEN_WHISPER_PREFIX}: the speech tests are left out")
  set(QUORVEN_HAVE_WHISPER OFF)
endif()
