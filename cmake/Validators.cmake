# Outside validators on the built VST3 bundle: Steinberg's validator (-e), pluginval at strictness
# 10 with its editor tests, and a headless Ardour that plays the plug-in. The tools are not part of
# the build: tests/validators/run-validator.sh finds each one on PATH or through its environment
# variable (VIRELUNE_VST3_VALIDATOR, VIRELUNE_PLUGINVAL, VIRELUNE_ARDOUR_CHECK; scripts/test.sh
# sets them when ../shared/tools/validators is there) and reports a missing one as skipped.
# Sanitizer builds are left out: their bundles need the sanitizer's runtime, which these hosts do
# not load.

# The wrapper itself, on bundles the validators cannot load (no binary, a sanitizer build): said
# plainly, never a silent pass. Needs none of the tools.
add_test(NAME validators.wrapper COMMAND bash ${CMAKE_SOURCE_DIR}/tests/validators/run-validator-test.sh)
set_tests_properties(validators.wrapper PROPERTIES TIMEOUT 60 LABELS validators)

if(VIRELUNE_SANITIZE)
    return()
endif()

set(VIRELUNE_VALIDATOR_RUNNER bash ${CMAKE_SOURCE_DIR}/tests/validators/run-validator.sh)
set(VIRELUNE_VALIDATED_VST3 "$<TARGET_FILE_DIR:Virelune_VST3>/../..")

add_test(NAME validators.vst3_validator
    COMMAND ${VIRELUNE_VALIDATOR_RUNNER} vst3-validator ${VIRELUNE_VALIDATED_VST3})
add_test(NAME validators.ardour
    COMMAND ${VIRELUNE_VALIDATOR_RUNNER} ardour ${VIRELUNE_VALIDATED_VST3})

# pluginval opens the editor; with the built page archive in its product folder the editor shows
# the real page. It takes the editor display lock that the editor tests hold (xvfb-run -a can pick
# one display number for two tests started together).
if(TARGET virelune_page)
    set(virelune_pluginval_page "${VIRELUNE_PAGE_ZIP}")
else()
    set(virelune_pluginval_page "")
endif()
add_test(NAME validators.pluginval
    COMMAND ${VIRELUNE_VALIDATOR_RUNNER} pluginval ${VIRELUNE_VALIDATED_VST3} "${virelune_pluginval_page}")

set_tests_properties(validators.vst3_validator validators.ardour validators.pluginval PROPERTIES
    ENVIRONMENT "${VIRELUNE_TEST_ENV}"
    SKIP_RETURN_CODE 77
    LABELS validators)
set_tests_properties(validators.pluginval PROPERTIES
    RESOURCE_LOCK virelune_editor_display
    TIMEOUT 900)
set_tests_properties(validators.ardour PROPERTIES TIMEOUT 600)
set_tests_properties(validators.vst3_validator PROPERTIES TIMEOUT 300)
if(TARGET virelune_page)
    set_tests_properties(validators.pluginval PROPERTIES FIXTURES_REQUIRED virelune_page_zip)
endif()
