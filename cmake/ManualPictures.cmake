# The players' manual's pictures, made again from this build (scripts/make-manual-pictures.sh):
# screenshots of the editor with the built page and plots of audio rendered through the built
# VST3, into <build>/manual-pictures. Fails when any picture can no longer be made; the copies the
# manual shows are docs/manual/*.png, made by running the script without --out.
if(NOT TARGET virelune_page OR VIRELUNE_SANITIZE)
    return()
endif()

add_test(NAME manual.pictures
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-manual-pictures.sh
        --build ${CMAKE_BINARY_DIR} --out ${CMAKE_BINARY_DIR}/manual-pictures)
set_tests_properties(manual.pictures PROPERTIES
    ENVIRONMENT "${VIRELUNE_TEST_ENV}"
    RESOURCE_LOCK virelune_editor_display
    FIXTURES_REQUIRED virelune_page_zip
    LABELS editor
    TIMEOUT 300)
