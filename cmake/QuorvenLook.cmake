# The look-and-feel kit (look/): JUCE, libpng and FreeType only. Its eight image plates are made at build
# time by look/plates/PlateGen.cpp and embedded, like Debian's Liberation Sans and DejaVu Sans
# (the symbols Liberation lacks) and their licences, by the framework's resource compiler
# (juceaide binarydata) into the tables QuorvenAssets and QuorvenFonts. FreeType reads the
# faces' character maps (look/KitTypeface.cpp). juce_add_binary_data is not used: it wants its files at configure time and
# depends only on its file list, while the plates exist only once the generator has run.
pkg_check_modules(QV_PNG REQUIRED IMPORTED_TARGET libpng)

add_executable(QuorvenPlateGen ${CMAKE_SOURCE_DIR}/look/plates/PlateGen.cpp)
target_include_directories(QuorvenPlateGen PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(QuorvenPlateGen PRIVATE PkgConfig::QV_PNG)
target_compile_options(QuorvenPlateGen PRIVATE -Wall -Wextra)

set(QUORVEN_LIBERATION_DIR "/usr/share/fonts/truetype/liberation2" CACHE PATH "Debian's fonts-liberation2")
set(QUORVEN_DEJAVU_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Debian's fonts-dejavu-core")
set(_qv_fonts ${QUORVEN_LIBERATION_DIR}/LiberationSans-Regular.ttf ${QUORVEN_LIBERATION_DIR}/LiberationSans-Bold.ttf
              ${QUORVEN_DEJAVU_DIR}/DejaVuSans.ttf ${QUORVEN_DEJAVU_DIR}/DejaVuSans-Bold.ttf)
foreach(_font ${_qv_fonts})
  if(NOT EXISTS ${_font})
    message(FATAL_ERROR "${_font} is missing: install fonts-liberation2 and fonts-dejavu-core (scripts/setup.sh)")
  endif()
endforeach()

set(_qv_plates_dir ${CMAKE_BINARY_DIR}/look/plates)
set(_qv_plates plate_chassis.png recess_well.png door_inner.png knob_face.png glass_well.png
               slot_lane.png plate_name.png well_wave.png)
list(TRANSFORM _qv_plates PREPEND ${_qv_plates_dir}/)
file(MAKE_DIRECTORY ${_qv_plates_dir})
add_custom_command(OUTPUT ${_qv_plates}
  COMMAND QuorvenPlateGen ${_qv_plates_dir}
  DEPENDS QuorvenPlateGen
  COMMENT "Making the kit's image plates"
  VERBATIM)

# quorven_resource_table(<table> <folder> <files...>): runs juceaide on the files (it keeps
# their order) into <folder>; the sources it writes go to <table>_SOURCES.
function(quorven_resource_table table folder)
  file(MAKE_DIRECTORY ${folder})
  list(JOIN ARGN "\n" _list)
  file(CONFIGURE OUTPUT ${folder}/input_file_list CONTENT "${_list}\n")
  list(LENGTH ARGN _count)
  set(_outputs ${folder}/${table}.h)
  foreach(_i RANGE 1 ${_count})
    list(APPEND _outputs ${folder}/BinaryData${_i}.cpp)
  endforeach()
  add_custom_command(OUTPUT ${_outputs}
    COMMAND juce::juceaide binarydata ${table} ${table}.h ${folder} ${folder}/input_file_list
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -P ${CMAKE_SOURCE_DIR}/cmake/QuorvenResourceGuard.cmake
    DEPENDS ${ARGN} ${folder}/input_file_list ${CMAKE_SOURCE_DIR}/cmake/QuorvenResourceGuard.cmake
    COMMENT "Embedding ${table}"
    VERBATIM)
  set(${table}_SOURCES ${_outputs} PARENT_SCOPE)
endfunction()

quorven_resource_table(QuorvenAssets ${CMAKE_BINARY_DIR}/look/assets ${_qv_plates})
quorven_resource_table(QuorvenFonts ${CMAKE_BINARY_DIR}/look/fonts ${_qv_fonts}
                       ${CMAKE_SOURCE_DIR}/look/fonts/LiberationSans-LICENSE.txt
                       ${CMAKE_SOURCE_DIR}/look/fonts/DejaVuSans-LICENSE.txt)

quorven_subsystem(look look PUBLIC quorven_juce)
target_sources(quorven_look PRIVATE ${QuorvenAssets_SOURCES} ${QuorvenFonts_SOURCES})
# The plate table is public (the kit's tests read it); the font table is the kit's own.
target_include_directories(quorven_look PUBLIC ${CMAKE_BINARY_DIR}/look/assets PRIVATE ${CMAKE_BINARY_DIR}/look/fonts)
pkg_check_modules(QV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(quorven_look PRIVATE PkgConfig::QV_PNG PkgConfig::QV_FREETYPE)
