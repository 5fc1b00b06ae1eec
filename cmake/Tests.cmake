# Test suites, grouped by the boundary they cross. Every test runs with HOME and XDG_DATA_HOME
# pointed at a folder inside the build tree, so that nothing touches the real user folders.
set(VIRELUNE_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
set(VIRELUNE_TEST_ENV
    "HOME=${VIRELUNE_TEST_HOME}"
    "XDG_DATA_HOME=${VIRELUNE_TEST_HOME}/share"
    "XDG_CONFIG_HOME=${VIRELUNE_TEST_HOME}/config"
    "XDG_CACHE_HOME=${VIRELUNE_TEST_HOME}/cache"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
file(MAKE_DIRECTORY "${VIRELUNE_TEST_HOME}/share")

# Registers a GoogleTest executable's tests with CTest.
function(virelune_discover_tests target)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${VIRELUNE_TEST_ENV}" ${ARGN})
endfunction()

add_library(virelune_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
target_link_libraries(virelune_test_main PUBLIC GTest::gtest X11)
target_include_directories(virelune_test_main SYSTEM PRIVATE $<TARGET_PROPERTY:Virelune,INCLUDE_DIRECTORIES>)
target_compile_definitions(virelune_test_main PRIVATE $<TARGET_PROPERTY:Virelune,COMPILE_DEFINITIONS>)

# In-process tests: the processor, its DSP and its persistence, linked from the plug-in's library.
file(GLOB VIRELUNE_UNIT_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/processor/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/dsp/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/state/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/presets/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/editor/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/TestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/AllocationCounter.cpp)
add_executable(virelune_tests ${VIRELUNE_UNIT_TEST_SOURCES})
target_link_libraries(virelune_tests PRIVATE virelune_test_main virelune_warnings)
target_include_directories(virelune_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
virelune_use_library(virelune_tests Virelune)
target_compile_definitions(virelune_tests PRIVATE
    VIRELUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIRELUNE_BINARY_DIR="${CMAKE_BINARY_DIR}")
virelune_discover_tests(virelune_tests)

# Hosted tests: the built VST3 (and LV2) loaded through JUCE's plug-in hosting.
file(GLOB VIRELUNE_HOSTED_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hosted/*.cpp)
add_executable(virelune_hosted_tests ${VIRELUNE_HOSTED_TEST_SOURCES})
target_link_libraries(virelune_hosted_tests PRIVATE GTest::gtest X11 virelune_warnings)
target_sources(virelune_hosted_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
target_include_directories(virelune_hosted_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_SOURCE_DIR}/tests/hosted)
virelune_use_library(virelune_hosted_tests virelune_host_support)
add_dependencies(virelune_hosted_tests Virelune_VST3 Virelune_LV2)
target_compile_definitions(virelune_hosted_tests PRIVATE
    VIRELUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIRELUNE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VIRELUNE_BUILT_VST3="$<TARGET_FILE_DIR:Virelune_VST3>/../.."
    VIRELUNE_BUILT_LV2="$<TARGET_FILE_DIR:Virelune_LV2>")
virelune_discover_tests(virelune_hosted_tests)

# The same bundles in hosts that are not ours (Ardour's VST3 scanner, lilv's lv2info).
add_test(NAME hosted.independent_hosts
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosted/independent-hosts.sh
        "$<TARGET_FILE_DIR:Virelune_VST3>/../.." "$<TARGET_FILE_DIR:Virelune_LV2>/..")
set_tests_properties(hosted.independent_hosts PROPERTIES ENVIRONMENT "${VIRELUNE_TEST_ENV}")
