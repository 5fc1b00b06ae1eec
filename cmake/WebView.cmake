# The web-view layer (webview/) and its helper process (webview/helper/).
#
#   include(cmake/WebView.cmake)            # after find_package(JUCE), before juce_add_plugin
#   target_link_libraries(<shared code> PRIVATE virelune_webview)
#   virelune_bundle_webview_helper(<shared code>
#       [VST3_DESTINATION dir] [LV2_DESTINATION dir] [STANDALONE_DESTINATION dir])
#
# virelune_webview is an INTERFACE library: its sources compile inside the target that links it,
# with that target's JUCE configuration. The plug-in never links GTK or WebKit; only the helper does.
# Set VIRELUNE_WEBVIEW_TESTS to OFF to leave out tests/webview.

include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/Warnings.cmake")

get_filename_component(VIRELUNE_WEBVIEW_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(VIRELUNE_WEBVIEW_HELPER_NAME "virelune-webview-helper")

find_package(PkgConfig REQUIRED)
pkg_check_modules(VIRELUNE_WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

#===============================================================================
# The helper: plain C++ with GTK 3 and WebKitGTK 4.1.
add_executable(virelune-webview-helper
    "${VIRELUNE_WEBVIEW_ROOT}/webview/helper/main.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/helper/Protocol.h"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/helper/NavigationPolicy.h")
target_compile_features(virelune-webview-helper PRIVATE cxx_std_17)
target_link_libraries(virelune-webview-helper PRIVATE PkgConfig::VIRELUNE_WEBKITGTK)
# The helper is mostly GTK and WebKit: it is built without the project's sanitizer flags (their
# reports would be about those libraries), whatever the build type.
set_property(TARGET virelune-webview-helper PROPERTY COMPILE_OPTIONS "")
set_property(TARGET virelune-webview-helper PROPERTY LINK_OPTIONS "")
target_compile_options(virelune-webview-helper PRIVATE ${VIRELUNE_WARNING_FLAGS})
set_target_properties(virelune-webview-helper PROPERTIES
    OUTPUT_NAME "${VIRELUNE_WEBVIEW_HELPER_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/webview")

#===============================================================================
# The layer, compiled into whatever links it.
set(VIRELUNE_WEBVIEW_SOURCES
    "${VIRELUNE_WEBVIEW_ROOT}/webview/WebLayerURL.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/WebBrowserComponent.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/WebControlRelays.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/WebParameterAttachments.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/detail/HelperProcess.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/detail/PageProtocol.cpp"
    "${VIRELUNE_WEBVIEW_ROOT}/webview/detail/XDisplay.cpp")

add_library(virelune_webview INTERFACE)
target_sources(virelune_webview INTERFACE ${VIRELUNE_WEBVIEW_SOURCES})
target_include_directories(virelune_webview INTERFACE "${VIRELUNE_WEBVIEW_ROOT}/webview")
target_compile_definitions(virelune_webview INTERFACE
    WEBLAYER_HELPER_NAME="${VIRELUNE_WEBVIEW_HELPER_NAME}")
target_link_libraries(virelune_webview INTERFACE
    juce::juce_gui_extra
    juce::juce_audio_processors
    ${CMAKE_DL_LIBS})

# Our strict warnings (source properties hold in this directory).
virelune_strict_sources(${VIRELUNE_WEBVIEW_SOURCES})

#===============================================================================
# Copies the helper into the folder of <target>'s binary after <target> is linked; <target> is
# relinked whenever the helper changes, so the copy is never stale. Call it in the directory
# that created <target>.
function(virelune_copy_webview_helper_beside target)
    add_dependencies(${target} virelune-webview-helper)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:virelune-webview-helper>")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different
                "$<TARGET_FILE:virelune-webview-helper>" "$<TARGET_FILE_DIR:${target}>/"
        VERBATIM)
endfunction()

#===============================================================================
# Puts the helper beside the plug-in binary of every format target of <shared_target>:
# VST3 in Contents/<arch>-linux/ beside the .so, LV2 in the bundle folder, the Standalone beside
# its executable. The layer looks for it there. With *_DESTINATION given, install rules put it
# into the installed bundles as well (not needed when the whole bundle folder is installed from
# the build tree, which already holds the helper).
function(virelune_bundle_webview_helper shared_target)
    cmake_parse_arguments(ARG "" "VST3_DESTINATION;LV2_DESTINATION;STANDALONE_DESTINATION" "" ${ARGN})

    get_target_property(product_name ${shared_target} JUCE_PRODUCT_NAME)

    if(NOT product_name)
        set(product_name "${shared_target}")
    endif()

    if(DEFINED JUCE_TARGET_ARCHITECTURE)
        set(arch "${JUCE_TARGET_ARCHITECTURE}")
    else()
        set(arch "${CMAKE_SYSTEM_PROCESSOR}")
    endif()

    foreach(kind VST3 LV2 Standalone)
        set(format_target "${shared_target}_${kind}")

        if(NOT TARGET ${format_target})
            continue()
        endif()

        virelune_copy_webview_helper_beside(${format_target})
    endforeach()

    if(ARG_VST3_DESTINATION AND TARGET ${shared_target}_VST3)
        install(PROGRAMS "$<TARGET_FILE:virelune-webview-helper>"
                DESTINATION "${ARG_VST3_DESTINATION}/${product_name}.vst3/Contents/${arch}-linux")
    endif()

    if(ARG_LV2_DESTINATION AND TARGET ${shared_target}_LV2)
        install(PROGRAMS "$<TARGET_FILE:virelune-webview-helper>"
                DESTINATION "${ARG_LV2_DESTINATION}/${product_name}.lv2")
    endif()

    if(ARG_STANDALONE_DESTINATION AND TARGET ${shared_target}_Standalone)
        install(PROGRAMS "$<TARGET_FILE:virelune-webview-helper>"
                DESTINATION "${ARG_STANDALONE_DESTINATION}")
    endif()
endfunction()

#===============================================================================
if(DEFINED VIRELUNE_BUILD_TESTS)
    set(_virelune_webview_tests_default ${VIRELUNE_BUILD_TESTS})
else()
    set(_virelune_webview_tests_default ON)
endif()

option(VIRELUNE_WEBVIEW_TESTS "Build the web layer's tests (tests/webview)" ${_virelune_webview_tests_default})

if(VIRELUNE_WEBVIEW_TESTS AND NOT VIRELUNE_WEBVIEW_TESTS_ARE_TOP_LEVEL)
    # Testing must be on before the test directory is added, or CTest never sees its tests.
    enable_testing()
    add_subdirectory("${VIRELUNE_WEBVIEW_ROOT}/tests/webview" "${CMAKE_BINARY_DIR}/tests/webview")
endif()
