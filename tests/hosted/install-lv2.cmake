# Puts the built LV2 bundle where JUCE's LV2 hosting finds it, <home>/.lv2/Virelune.lv2, once
# before the hosted tests start (the CTest fixture virelune_lv2_installed):
#
#   cmake -DBUILT=<built Virelune.lv2> -DHOME_DIR=<the tests' home> -P install-lv2.cmake
#
# The copy is made beside the folder and renamed into place, and the old bundle is moved away
# before it is deleted, so that nothing reads a bundle half written, and a process that still has
# the old library loaded keeps its file (it is never truncated under it).
foreach(var BUILT HOME_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "install-lv2.cmake needs -D${var}=...")
    endif()
endforeach()

if(NOT IS_DIRECTORY "${BUILT}")
    message(FATAL_ERROR "no built LV2 bundle at ${BUILT}")
endif()

set(lv2_dir "${HOME_DIR}/.lv2")
set(installed "${lv2_dir}/Virelune.lv2")
string(RANDOM LENGTH 12 tag)
set(staging "${HOME_DIR}/.lv2-staging-${tag}")
set(retired "${HOME_DIR}/.lv2-retired-${tag}")

file(MAKE_DIRECTORY "${lv2_dir}" "${staging}")
file(COPY "${BUILT}/" DESTINATION "${staging}/Virelune.lv2")

if(EXISTS "${installed}")
    file(RENAME "${installed}" "${retired}")
endif()

file(RENAME "${staging}/Virelune.lv2" "${installed}")
file(REMOVE_RECURSE "${staging}" "${retired}")
message(STATUS "installed ${BUILT} as ${installed}")
