# Mends to JUCE's own sources (see patches/juce/README.md): the module's file is copied into the
# build folder at configure time, the patch is applied to the copy, and the copy is compiled in
# place of the module's. A patch that no longer applies stops the configure step.
find_program(VIRELUNE_PATCH_PROGRAM patch REQUIRED)

# virelune_patched_juce_source(<module-relative path> <output variable> <patch file>...)
# The patches are applied in the order given.
function(virelune_patched_juce_source relative out_var)
    set(original "${VIRELUNE_JUCE_MODULES_DIR}/${relative}")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched/work")
    set(patched "${CMAKE_BINARY_DIR}/juce-patched/${relative}")
    get_filename_component(name "${relative}" NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" ${ARGN})

    # JUCE's sources have CRLF line ends; the patch is written against the file with LF ends.
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(MAKE_DIRECTORY "${copy_dir}")
    file(WRITE "${copy_dir}/${name}" "${text}")

    foreach(patch_file IN LISTS ARGN)
        execute_process(
            COMMAND "${VIRELUNE_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                "${copy_dir}/${name}" "${patch_file}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "The patch ${patch_file} does not apply to ${original} "
                "(JUCE changed?); build it again against the new file or drop it.\n${output}")
        endif()
    endforeach()

    # Only a changed result touches the compiled copy, so a configure run rebuilds nothing.
    get_filename_component(patched_dir "${patched}" DIRECTORY)
    file(MAKE_DIRECTORY "${patched_dir}")
    file(COPY_FILE "${copy_dir}/${name}" "${patched}" ONLY_IF_DIFFERENT)
    set(${out_var} "${patched}" PARENT_SCOPE)
endfunction()

# JUCE's VST3 wrapper, with the host's state block bounded before anything reads it, and its
# parameter values and flags safe to use from the threads that use them. The wrapper reaches the
# VST3 target through juce_audio_plugin_client_VST3 (an interface library linked by that target
# alone); its unity source only includes the wrapper, so the patched wrapper takes its place
# there. Its relative includes ("../utility/...") still find the module's files.
virelune_patched_juce_source(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    VIRELUNE_PATCHED_VST3_WRAPPER
    "${CMAKE_SOURCE_DIR}/patches/juce/vst3-wrapper-bounded-state.patch"
    "${CMAKE_SOURCE_DIR}/patches/juce/vst3-wrapper-parameter-threads.patch")

get_target_property(virelune_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER virelune_vst3_client_sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(APPEND virelune_vst3_client_sources "${VIRELUNE_PATCHED_VST3_WRAPPER}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${virelune_vst3_client_sources}")
# The wrapper's header of shared VST3 helpers, which copies a bus's channel map (a vector) in every
# block. The wrapper includes it as <juce_audio_processors/format_types/juce_VST3Common.h>: its
# patched copy lies under the same path in juce-patched, which the wrapper alone has as an -I
# directory, searched before the modules' -isystem directory.
virelune_patched_juce_source(juce_audio_processors/format_types/juce_VST3Common.h
    VIRELUNE_PATCHED_VST3_COMMON
    "${CMAKE_SOURCE_DIR}/patches/juce/vst3-common-no-allocation-per-block.patch")

set_source_files_properties("${VIRELUNE_PATCHED_VST3_WRAPPER}" PROPERTIES
    INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/juce-patched;${VIRELUNE_JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3"
    OBJECT_DEPENDS "${VIRELUNE_PATCHED_VST3_COMMON}")

# JUCE's LV2 client, whose buffer no longer reallocates on the audio thread when a block is longer
# than the one before. It reaches the LV2 target through juce_audio_plugin_client_LV2, whose unity
# source only includes it; its includes are all module paths or the generated JuceLV2Defines.h.
virelune_patched_juce_source(juce_audio_plugin_client/LV2/juce_LV2_Client.cpp
    VIRELUNE_PATCHED_LV2_CLIENT
    "${CMAKE_SOURCE_DIR}/patches/juce/lv2-client-no-allocation-per-block.patch"
    "${CMAKE_SOURCE_DIR}/patches/juce/lv2-client-host-options.patch"
    "${CMAKE_SOURCE_DIR}/patches/juce/lv2-client-control-ports.patch"
    "${CMAKE_SOURCE_DIR}/patches/juce/lv2-client-valid-data.patch")

get_target_property(virelune_lv2_client_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(FILTER virelune_lv2_client_sources EXCLUDE REGEX "/juce_audio_plugin_client_LV2\\.cpp$")
list(APPEND virelune_lv2_client_sources "${VIRELUNE_PATCHED_LV2_CLIENT}")
set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${virelune_lv2_client_sources}")

# JUCE's XEmbedComponent, which the web view embeds its helper's window with, no longer leaves a
# queued call that reaches into a deleted component. It reaches the plug-in through the unity
# source of juce_gui_extra, which includes it as "native/juce_linux_XEmbedComponent.cpp": a copy of
# that unity source beside the patched file includes the patched one (a quoted include looks in the
# including file's folder first) and finds the module's other files through the module's folder.
# A target compiles the copy when it sets VIRELUNE_PATCHED_JUCE_GUI: the plug-in's own library,
# and our hosting library (cmake/HostSupport.cmake), whose VST3 editor window embeds the plug-in's
# window with the same component; any other target compiles the module as it is.
virelune_patched_juce_source(juce_gui_extra/native/juce_linux_XEmbedComponent.cpp
    VIRELUNE_PATCHED_XEMBED
    "${CMAKE_SOURCE_DIR}/patches/juce/xembed-queued-resize-checks-component.patch")
virelune_patched_juce_source(juce_gui_extra/juce_gui_extra.cpp VIRELUNE_PATCHED_GUI_EXTRA)

set_source_files_properties("${VIRELUNE_PATCHED_GUI_EXTRA}" PROPERTIES
    INCLUDE_DIRECTORIES "${VIRELUNE_JUCE_MODULES_DIR}/juce_gui_extra"
    OBJECT_DEPENDS "${VIRELUNE_PATCHED_XEMBED}")

get_target_property(virelune_gui_extra_sources juce_gui_extra INTERFACE_SOURCES)
set(virelune_gui_extra_unity "${VIRELUNE_JUCE_MODULES_DIR}/juce_gui_extra/juce_gui_extra.cpp")
list(FIND virelune_gui_extra_sources "${virelune_gui_extra_unity}" virelune_gui_extra_index)
if(virelune_gui_extra_index EQUAL -1)
    message(FATAL_ERROR "juce_gui_extra no longer compiles ${virelune_gui_extra_unity} (JUCE changed?): "
        "see where XEmbedComponent is compiled now and patch it there.")
endif()
list(REMOVE_AT virelune_gui_extra_sources ${virelune_gui_extra_index})
list(APPEND virelune_gui_extra_sources
    "$<IF:$<BOOL:$<TARGET_PROPERTY:VIRELUNE_PATCHED_JUCE_GUI>>,${VIRELUNE_PATCHED_GUI_EXTRA},${virelune_gui_extra_unity}>")
set_target_properties(juce_gui_extra PROPERTIES INTERFACE_SOURCES "${virelune_gui_extra_sources}")
set_target_properties(Virelune PROPERTIES VIRELUNE_PATCHED_JUCE_GUI ON)
