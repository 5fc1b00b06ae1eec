# The plug-in: one static library (`Virelune`, JUCE's shared-code target) holding the plug-in code
# around the string library (cmake/Dsp.cmake), linked by the VST3, LV2 and Standalone wrappers, by
# the tests, the benchmarks and the tools.
include(${CMAKE_CURRENT_LIST_DIR}/Dsp.cmake)

set(VIRELUNE_LV2_URI "https://zelvane.audio/plugins/virelune")

juce_add_plugin(Virelune
    PRODUCT_NAME "Virelune"
    COMPANY_NAME "Zelvane Audio"
    COMPANY_WEBSITE "https://zelvane.audio"
    COMPANY_EMAIL ""
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Manu
    PLUGIN_CODE Tqx4
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    LV2URI "${VIRELUNE_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB VIRELUNE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.cpp
    ${CMAKE_SOURCE_DIR}/src/params/*.cpp
    ${CMAKE_SOURCE_DIR}/src/state/*.cpp
    ${CMAKE_SOURCE_DIR}/src/editor/*.cpp)
file(GLOB VIRELUNE_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.h
    ${CMAKE_SOURCE_DIR}/src/params/*.h
    ${CMAKE_SOURCE_DIR}/src/state/*.h
    ${CMAKE_SOURCE_DIR}/src/editor/*.h)

target_sources(Virelune PRIVATE ${VIRELUNE_SOURCES} ${VIRELUNE_HEADERS})
virelune_strict_sources(${VIRELUNE_SOURCES})
target_include_directories(Virelune PUBLIC ${CMAKE_SOURCE_DIR}/src)

include(${CMAKE_CURRENT_LIST_DIR}/FactoryPresets.cmake)
target_include_directories(Virelune PUBLIC ${VIRELUNE_GENERATED_DIR})

target_compile_definitions(Virelune PUBLIC
    ${VIRELUNE_JUCE_DEFINITIONS}
    JucePlugin_LV2URI="${VIRELUNE_LV2_URI}")

target_link_libraries(Virelune
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_dsp
    PUBLIC
        virelune_dsp
        virelune_build_flags)

if(TARGET virelune_webview)
    target_link_libraries(Virelune PRIVATE virelune_webview)
    target_compile_definitions(Virelune PUBLIC VIRELUNE_HAS_WEBLAYER=1)
endif()

if(COMMAND virelune_bundle_webview_helper)
    virelune_bundle_webview_helper(Virelune)
endif()

# Where the built bundles land.
get_target_property(VIRELUNE_VST3_DIR Virelune_VST3 LIBRARY_OUTPUT_DIRECTORY)
set(VIRELUNE_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/Virelune_artefacts/$<CONFIG>")

# JUCE's headers count as system headers in our code: its own warnings are not ours to fix.
get_target_property(VIRELUNE_JUCE_MODULES_DIR juce::juce_core INTERFACE_JUCE_MODULE_PATH)
target_compile_options(Virelune PRIVATE "SHELL:-isystem ${VIRELUNE_JUCE_MODULES_DIR}")

# The Standalone app is our own (src/standalone): JUCE's window with a command line, and a clear
# message when there is no display. JUCE's wrapper takes it instead of its built-in app.
set(VIRELUNE_STANDALONE_SOURCES ${CMAKE_SOURCE_DIR}/src/standalone/StandaloneApp.cpp)
target_sources(Virelune_Standalone PRIVATE ${VIRELUNE_STANDALONE_SOURCES})
target_compile_definitions(Virelune_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
target_compile_options(Virelune_Standalone PRIVATE "SHELL:-isystem ${VIRELUNE_JUCE_MODULES_DIR}")
virelune_strict_sources(${VIRELUNE_STANDALONE_SOURCES})
