# Run after juceaide: its getNamedResourceOriginalFilename passes its argument to strcmp
# unchecked, so a null name crashes, while getNamedResource answers null for it. Adds the same
# check; stops the build when the generated text no longer has the expected line.
#   cmake -DFOLDER=<folder with the generated BinaryData*.cpp> -P QuorvenResourceGuard.cmake
set(_unchecked "if (strcmp (namedResourceList[i], resourceNameUTF8) == 0)")
set(_checked "if (resourceNameUTF8 != nullptr && strcmp (namedResourceList[i], resourceNameUTF8) == 0)")
file(GLOB _sources ${FOLDER}/BinaryData*.cpp)
set(_found FALSE)
foreach(_source ${_sources})
  file(READ ${_source} _text)
  string(FIND "${_text}" "${_unchecked}" _at)
  if(NOT _at EQUAL -1)
    string(REPLACE "${_unchecked}" "${_checked}" _text "${_text}")
    file(WRITE ${_source} "${_text}")
    set(_found TRUE)
  endif()
endforeach()
if(NOT _found)
  message(FATAL_ERROR "QuorvenResourceGuard: no unchecked file-name lookup in ${FOLDER}; juceaide's output changed")
endif()
