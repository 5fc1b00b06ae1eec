# Test suites, grouped by the boundary they cross. Every test runs with HOME and XDG_DATA_HOME
# pointed at a folder inside the build tree, so that nothing touches the real user folders.
set(VIRELUNE_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
set(VIRELUNE_TEST_ENV
    "HOME=${VIRELUNE_TEST_HOME}"
    "XDG_DATA_HOME=${VIRELUNE_TEST_HOME}/share"
    "XDG_CONFIG_HOME=${VIRELUNE_TEST_HOME}/config"
    "XDG_CACHE_HOME=${VIRELUNE_TEST_HOME}/cache"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    # With DISPLAY unset JUCE opens ":0", which may be an X server that another test (or whoever
    # owns the machine) stops in the middle of the run, and Xlib then ends the host process. Tests
    # that want a display get their own from xvfb-run; all others (the hosts started by name
    # included) run headless on an address where nothing answers.
    "DISPLAY=:999")
file(MAKE_DIRECTORY "${VIRELUNE_TEST_HOME}/share")

# Registers a GoogleTest executable's tests with CTest. The environment goes into the test command
# (cmake -E env, as the target's test executor): gtest_discover_tests passes a list-valued
# ENVIRONMENT property on as separate words, so all but its first item were lost and the
# properties after it shifted. A target that already has an executor (the editor tests' runner)
# keeps it after the environment.
function(virelune_discover_tests target)
    get_property(executor TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
        "${CMAKE_COMMAND}" -E env ${VIRELUNE_TEST_ENV} ${executor})
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${ARGN})
endfunction()

# For tests that link the plug-in's library: the test main, and the message loop that the library
# (built without modal loops) leaves out; those tests pump it (JUCE_MODAL_LOOPS_PERMITTED=1).
add_library(virelune_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/ModalLoop.cpp)
target_link_libraries(virelune_test_main PUBLIC GTest::gtest X11)
target_include_directories(virelune_test_main SYSTEM PRIVATE $<TARGET_PROPERTY:Virelune,INCLUDE_DIRECTORIES>)
target_compile_definitions(virelune_test_main PRIVATE $<TARGET_PROPERTY:Virelune,COMPILE_DEFINITIONS>)
target_compile_definitions(virelune_test_main PUBLIC JUCE_MODAL_LOOPS_PERMITTED=1)

# In-process tests: the processor, its DSP and its persistence, linked from the plug-in's library.
file(GLOB VIRELUNE_UNIT_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/processor/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/state/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/presets/*.cpp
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

# The string library's tests (the strings, MIDI, the tunings) and the parameter table's: linked with the library alone (no JUCE, no plug-in).
file(GLOB VIRELUNE_DSP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/dsp/*.cpp ${CMAKE_SOURCE_DIR}/tests/midi/*.cpp
    ${CMAKE_SOURCE_DIR}/tests/params/*.cpp ${CMAKE_SOURCE_DIR}/tests/tuning/*.cpp)
add_executable(virelune_dsp_tests ${VIRELUNE_DSP_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/common/AllocationCounter.cpp)
target_link_libraries(virelune_dsp_tests PRIVATE virelune_dsp GTest::gtest_main virelune_warnings)
target_include_directories(virelune_dsp_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
virelune_discover_tests(virelune_dsp_tests)

# The string library holds no JUCE symbol: it neither compiles nor references any of JUCE.
add_test(NAME dsp.library_has_no_juce_symbol
    COMMAND bash -c "set -o pipefail; symbols=$(nm -C \"$1\") || exit 1; found=$(grep -i juce <<< \"$symbols\"); if [ -n \"$found\" ]; then echo \"$found\"; exit 1; fi" _ $<TARGET_FILE:virelune_dsp>)

# Hosted tests: the built VST3 (and LV2) loaded through JUCE's plug-in hosting.
file(GLOB VIRELUNE_HOSTED_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hosted/*.cpp)
add_executable(virelune_hosted_tests ${VIRELUNE_HOSTED_TEST_SOURCES})
target_link_libraries(virelune_hosted_tests PRIVATE GTest::gtest X11 virelune_dsp virelune_warnings)
target_sources(virelune_hosted_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/AllocationCounter.cpp)
target_include_directories(virelune_hosted_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_SOURCE_DIR}/tests/hosted)
virelune_use_library(virelune_hosted_tests virelune_host_support)
add_dependencies(virelune_hosted_tests Virelune_VST3 Virelune_LV2)
target_compile_definitions(virelune_hosted_tests PRIVATE
    VIRELUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VIRELUNE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VIRELUNE_BUILT_VST3="$<TARGET_FILE_DIR:Virelune_VST3>/../.."
    VIRELUNE_BUILT_LV2="$<TARGET_FILE_DIR:Virelune_LV2>")
# JUCE's LV2 hosting finds bundles only under ~/.lv2, in the home that all these tests share: the
# built bundle is put there once, before any of them starts, and none of them writes it (a test
# that replaced it while another loaded it crashed that one in dlopen). Each of them creates JUCE's
# LV2 hosting, which reads ~/.lv2, so all of them wait for it.
add_test(NAME hosted.install_lv2
    COMMAND "${CMAKE_COMMAND}" "-DBUILT=$<TARGET_FILE_DIR:Virelune_LV2>" "-DHOME_DIR=${VIRELUNE_TEST_HOME}"
        -P "${CMAKE_SOURCE_DIR}/tests/hosted/install-lv2.cmake")
set_tests_properties(hosted.install_lv2 PROPERTIES FIXTURES_SETUP virelune_lv2_installed)
virelune_discover_tests(virelune_hosted_tests FIXTURES_REQUIRED virelune_lv2_installed)

# The same bundles in hosts that are not ours (Ardour's VST3 scanner, lilv's lv2info). Sanitizer
# builds are left out: their bundles need the sanitizer's runtime, which other hosts do not load.
if(NOT VIRELUNE_SANITIZE)
add_test(NAME hosted.independent_hosts
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/hosted/independent-hosts.sh
        "$<TARGET_FILE_DIR:Virelune_VST3>/../.." "$<TARGET_FILE_DIR:Virelune_LV2>/..")
set_tests_properties(hosted.independent_hosts PROPERTIES ENVIRONMENT "${VIRELUNE_TEST_ENV}" SKIP_RETURN_CODE 77)
endif()

# Editor tests: the real editor with the built page in WebKit (tests/editor), and the editor of the
# built VST3 opened through JUCE's hosting (tests/hosted/editor). Every test runs in a process of
# its own, started by tests/editor/run-editor-test.sh: its own display (xvfb-run -a) and a fresh
# temporary product folder, because the editor opens the page archive once per process.
# gtest_discover_tests runs each test through the target's CROSSCOMPILING_EMULATOR; here that is
# the runner script, not an emulator.
set(VIRELUNE_EDITOR_TEST_RUNNER bash ${CMAKE_SOURCE_DIR}/tests/editor/run-editor-test.sh)

if(TARGET virelune_page)
    set(virelune_editor_page_zip "${VIRELUNE_PAGE_ZIP}")
else()
    set(virelune_editor_page_zip "")
endif()

function(virelune_editor_test_target target)
    target_link_libraries(${target} PRIVATE virelune_warnings)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_SOURCE_DIR}/tests/editor)
    target_compile_definitions(${target} PRIVATE
        VIRELUNE_PAGE_ZIP="${virelune_editor_page_zip}"
        VIRELUNE_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${VIRELUNE_EDITOR_TEST_RUNNER})

    if(TARGET virelune_page)
        add_dependencies(${target} virelune_page)
        set(page_fixture FIXTURES_REQUIRED virelune_page_zip)
    endif()

    # One at a time: xvfb-run -a can pick the same display number for two tests started together,
    # and each open editor runs a web engine of its own.
    virelune_discover_tests(${target}
        RESOURCE_LOCK virelune_editor_display
        TIMEOUT 300
        LABELS editor
        ${page_fixture})
endfunction()

file(GLOB VIRELUNE_EDITOR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/editor/*.cpp)
add_executable(virelune_editor_tests ${VIRELUNE_EDITOR_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/common/ProcessTree.cpp)
target_link_libraries(virelune_editor_tests PRIVATE virelune_test_main)
virelune_use_library(virelune_editor_tests Virelune)
# The web view's helper is looked for beside the binary that holds the editor.
virelune_copy_webview_helper_beside(virelune_editor_tests)
virelune_editor_test_target(virelune_editor_tests)

file(GLOB VIRELUNE_HOSTED_EDITOR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hosted/editor/*.cpp)
add_executable(virelune_hosted_editor_tests ${VIRELUNE_HOSTED_EDITOR_TEST_SOURCES}
    ${CMAKE_SOURCE_DIR}/tests/editor/ProcessSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/ProcessTree.cpp
    ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
target_link_libraries(virelune_hosted_editor_tests PRIVATE GTest::gtest X11)
virelune_use_library(virelune_hosted_editor_tests virelune_host_support)
add_dependencies(virelune_hosted_editor_tests Virelune_VST3)
target_compile_definitions(virelune_hosted_editor_tests PRIVATE
    VIRELUNE_BUILT_VST3="$<TARGET_FILE_DIR:Virelune_VST3>/../..")
virelune_editor_test_target(virelune_hosted_editor_tests)

# The in-process state tests that open an editor get a display of their own.
add_test(NAME state.restore_resizes_an_open_editor
    COMMAND xvfb-run -a $<TARGET_FILE:virelune_tests>
        --gtest_filter=HostState.RestoreResizesAnOpenEditor:HostState.ARestoreOnAHostThreadResizesTheOpenEditorOnTheMessageThread)
set_tests_properties(state.restore_resizes_an_open_editor PROPERTIES
    ENVIRONMENT "${VIRELUNE_TEST_ENV}" FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
    RESOURCE_LOCK virelune_editor_display)

# The Standalone app as users start it: through a symlink in another folder (as ~/.local/bin/virelune),
# a relative path and PATH, on a display of its own; and --help, --version and a start without one.
add_test(NAME standalone.start
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/standalone/start-test.sh "$<TARGET_FILE_DIR:Virelune_Standalone>")
set_tests_properties(standalone.start PROPERTIES
    ENVIRONMENT "${VIRELUNE_TEST_ENV}"
    RESOURCE_LOCK virelune_editor_display
    LABELS editor
    TIMEOUT 300
    FAIL_REGULAR_EXPRESSION "FAILED"
    SKIP_REGULAR_EXPRESSION "SKIPPED")

# scripts/uninstall.sh removes what scripts/install.sh installs, and nothing of the user's.
# The C++ sources as .clang-format has them (scripts/check-format.sh names the files that differ).
add_test(NAME cpp.format COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format.sh)
set_tests_properties(cpp.format PROPERTIES TIMEOUT 120)

add_test(NAME scripts.uninstall COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/uninstall-test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(scripts.uninstall PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED" TIMEOUT 60)

# The Windows branches (the preset folder's JUCE-file code, the product folder) compiled with
# MinGW-w64, syntax only, with each source's own build flags; skipped without the compiler.
add_test(NAME windows.syntax COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/mingw-syntax-check.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(windows.syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

include(${CMAKE_CURRENT_LIST_DIR}/Validators.cmake)

# The page's parameter lists against the parameter table, which the plug-in declares its
# parameters from (tools/parameter-table prints it).
add_executable(parameter-table ${CMAKE_SOURCE_DIR}/tools/parameter-table/main.cpp)
target_include_directories(parameter-table PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(parameter-table PRIVATE virelune_warnings virelune_build_flags)

if(VIRELUNE_PAGE_NODE)
    add_test(NAME params.page_lists_match_the_table
             COMMAND "${VIRELUNE_PAGE_NODE}" --test ${CMAKE_SOURCE_DIR}/tests/params/page-parameters.test.mjs)
    set_tests_properties(params.page_lists_match_the_table PROPERTIES
        ENVIRONMENT "VIRELUNE_PARAMETER_TABLE=$<TARGET_FILE:parameter-table>" TIMEOUT 60)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/HostMatrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ManualPictures.cmake)
