# quorven_expose(<target> <PUBLIC|INTERFACE|PRIVATE> <path>...)
# Gives <target> an include folder of its own in the build tree holding links to the given
# source paths only (a folder or a single header), each at its place under the source root:
# `#include "rules/EqRules.h"` reads the same, but a target sees only what it exposes and
# what it links, so a lower library cannot include a higher one. A header that reaches up
# while it is compiled inside a higher target is caught by scripts/check-layering.sh.
function(quorven_expose target scope)
  set(_root ${CMAKE_BINARY_DIR}/exposed/${target})
  foreach(_path ${ARGN})
    get_filename_component(_parent ${_root}/${_path} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(REMOVE ${_root}/${_path})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_path} ${_root}/${_path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${_root})
endfunction()

# quorven_subsystem(<name> <folder> [PUBLIC deps...])
# One static library per subsystem folder (quorven_<name>), from the folder's .cpp files; a
# folder without any is a header-only (interface) library. It exposes its own folder only and
# links exactly the libraries its files include.
function(quorven_subsystem name folder)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(_sources)
    add_library(quorven_${name} STATIC ${_sources})
    quorven_expose(quorven_${name} PUBLIC ${folder})
    target_link_libraries(quorven_${name} ${ARGN})
    quorven_warnings(quorven_${name})
  else()
    add_library(quorven_${name} INTERFACE)
    quorven_expose(quorven_${name} INTERFACE ${folder})
    set(_deps ${ARGN})
    list(REMOVE_ITEM _deps PUBLIC PRIVATE)
    target_link_libraries(quorven_${name} INTERFACE ${_deps})
  endif()
endfunction()

# Warnings and the optional sanitizer for our own code (never for JUCE's).
# Sanitized code is compiled at -O2 (after the build type's -O3, so it wins): the checks are the
# same, and the instrumented code is the test command's largest compile. Per file, under
# AddressSanitizer and UndefinedBehaviorSanitizer: a test file 66 -> 37 s, an engine 10 -> 8 s
# (a plain -O3 compile of that test: 11 s); instrumented estimator runs took as long at -O2 as at
# -O3. (-O1 compiles faster still, but the sanitized test_dsp then ran twice as long.)
function(quorven_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(QUORVEN_SANITIZER)
    target_compile_options(${target} PRIVATE -fsanitize=${QUORVEN_SANITIZER} -fno-omit-frame-pointer -O2)
    target_link_options(${target} PUBLIC -fsanitize=${QUORVEN_SANITIZER})
  endif()
endfunction()
