# Every dependency comes from Debian's packages (see scripts/setup.sh); nothing is downloaded here.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

if(VIRELUNE_BUILD_TESTS OR VIRELUNE_BUILD_BENCHMARKS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(VIRELUNE_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# Compile definitions shared by every target that compiles JUCE modules. Modal loops
# (JUCE_MODAL_LOOPS_PERMITTED) are for tests and test tools only: a plug-in never runs one inside
# its host (see cmake/HostSupport.cmake and cmake/Tests.cmake).
set(VIRELUNE_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    # VST3 carries no controllers, pressure or pitch bend as events: hosts send them as changes of
    # parameters that the plug-in maps them to (16 channels x 128 controllers, pressure and bend,
    # listed after the plug-in's own and the bypass), and the wrapper turns them back into MIDI.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1)

# JUCE modules are compiled into the library that links them; a consumer takes the library and its
# module headers and definitions, the way JUCE's own wrapper targets take the plug-in's shared code.
function(virelune_use_library target library)
    target_link_libraries(${target} PRIVATE ${library})
    target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
endfunction()
