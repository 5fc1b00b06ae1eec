# The built LV2 (and VST3) in the hosts that Linux users have, each where it runs headless:
#   hosts.lv2_validate  lv2_validate (with sordi) on the bundle's data: no error
#   hosts.lilv.*        a small host of ours on liblilv, started as Audacity, Ardour and jalv start
#                       plug-ins (option types and sizes), and with no options at all
#   hosts.lv2file       lv2file renders a file offline, with parameters set through its ports
#   hosts.jalv          jalv on a JACK dummy server of the test's own: controls, audio, MIDI, state
#   hosts.audacity     Audacity 3.2 (8-byte options) lists the LV2 and applies it to a track
#   hosts.ardour_lv2, hosts.ardour_vst3
#                       Ardour 7 headless (ardour7-lua): parameters set, read back, saved,
#                       reloaded and read again; an automation lane moves the sound
#                       and MIDI mode played from a MIDI track: notes, pedal, pitch wheel
# A host that is not installed makes its test say "skipped" (exit 77), never pass. Sanitizer
# builds are left out: their bundles need the sanitizer's runtime, which these hosts do not load.
if(VIRELUNE_SANITIZE)
    return()
endif()

set(VIRELUNE_LV2_BUNDLE_DIR "$<TARGET_FILE_DIR:Virelune_LV2>/..")
set(VIRELUNE_VST3_BUNDLE "$<TARGET_FILE_DIR:Virelune_VST3>/../..")
set(VIRELUNE_HOST_SCRIPTS "${CMAKE_SOURCE_DIR}/tests/hosted/hosts")

function(virelune_host_test name)
    add_test(NAME hosts.${name} COMMAND ${ARGN})
    set_tests_properties(hosts.${name} PROPERTIES
        ENVIRONMENT "${VIRELUNE_TEST_ENV};VIRELUNE_LV2_DIR=${VIRELUNE_LV2_BUNDLE_DIR}"
        SKIP_RETURN_CODE 77
        LABELS hosts
        TIMEOUT 300)
endfunction()

virelune_host_test(lv2_validate bash ${VIRELUNE_HOST_SCRIPTS}/lv2-validate.sh ${VIRELUNE_LV2_BUNDLE_DIR})
virelune_host_test(lv2file bash ${VIRELUNE_HOST_SCRIPTS}/lv2file-check.sh ${VIRELUNE_LV2_BUNDLE_DIR})
virelune_host_test(jalv bash ${VIRELUNE_HOST_SCRIPTS}/jalv-check.sh ${VIRELUNE_LV2_BUNDLE_DIR})
virelune_host_test(ardour_lv2 bash ${VIRELUNE_HOST_SCRIPTS}/ardour-check.sh LV2 ${VIRELUNE_LV2_BUNDLE_DIR}/Virelune.lv2)
virelune_host_test(ardour_vst3 bash ${VIRELUNE_HOST_SCRIPTS}/ardour-check.sh VST3 ${VIRELUNE_VST3_BUNDLE})
# Audacity 3.2 under Xvfb through its scripting pipe (one per user: one Audacity at a time).
# Audacity is not in scripts/setup.sh (a large desktop application); the test skips without it.
virelune_host_test(audacity bash ${VIRELUNE_HOST_SCRIPTS}/audacity-check.sh ${VIRELUNE_LV2_BUNDLE_DIR})
set_tests_properties(hosts.audacity PROPERTIES
    RESOURCE_LOCK virelune_audacity_pipe
    ENVIRONMENT "${VIRELUNE_TEST_ENV};VIRELUNE_AUDACITY_SHOT=${CMAKE_BINARY_DIR}/artifacts/audacity-lv2.png")
# Two Ardour sessions at once would share nothing, but each starts several hundred threads.
set_tests_properties(hosts.ardour_lv2 hosts.ardour_vst3 PROPERTIES RESOURCE_LOCK virelune_ardour)

# The lilv host: built only when Debian's liblilv-dev is there (scripts/setup.sh installs it).
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(VIRELUNE_LILV IMPORTED_TARGET lilv-0)
endif()

if(VIRELUNE_LILV_FOUND)
    add_executable(virelune_lilv_host_tests ${CMAKE_SOURCE_DIR}/tests/hosted/lilv/LilvHostTests.cpp
        ${CMAKE_SOURCE_DIR}/tests/common/AllocationCounter.cpp)
    target_include_directories(virelune_lilv_host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
    target_link_libraries(virelune_lilv_host_tests PRIVATE PkgConfig::VIRELUNE_LILV GTest::gtest GTest::gtest_main X11 ${CMAKE_DL_LIBS} virelune_warnings)
    # The plug-in's allocations are counted through the executable's malloc, which a module
    # loaded later binds to only when the executable exports it.
    set_target_properties(virelune_lilv_host_tests PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(virelune_lilv_host_tests Virelune_LV2)
    target_compile_definitions(virelune_lilv_host_tests PRIVATE
        VIRELUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        VIRELUNE_LV2_DIR="${VIRELUNE_LV2_BUNDLE_DIR}")
    # One test opens the plug-in's editor: every test runs on an X display of its own, with a
    # fresh product folder, as the editor tests do.
    set_property(TARGET virelune_lilv_host_tests PROPERTY CROSSCOMPILING_EMULATOR ${VIRELUNE_EDITOR_TEST_RUNNER})
    gtest_discover_tests(virelune_lilv_host_tests
        TEST_PREFIX hosts.lilv.
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS hosts)
else()
    add_test(NAME hosts.lilv COMMAND bash -c "echo 'SKIPPED: liblilv-dev was not found when the build was configured (scripts/setup.sh installs it)'; exit 77")
    set_tests_properties(hosts.lilv PROPERTIES SKIP_RETURN_CODE 77 LABELS hosts)
endif()
