# The editor page: builds ui/ with Vite and packs it into ${CMAKE_BINARY_DIR}/page/dist.zip, and
# registers its tests (page.unit: Vitest; page.browser: the packed page in headless Chromium).
#
# Nothing here installs or downloads: ui/node_modules comes from `npm ci --prefix ui`, which
# scripts/setup.sh runs.

set(VIRELUNE_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(VIRELUNE_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(VIRELUNE_PAGE_ZIP "${VIRELUNE_PAGE_DIR}/dist.zip" CACHE INTERNAL "The packed editor page")

# Node.js: the first that every package of the lock files accepts (their `engines` fields, read
# by scripts/node-engines.mjs) of VIRELUNE_NODE when set, else the one on PATH and the project's
# own .tools/node, which scripts/setup.sh puts in place when the system's is too old.
set(VIRELUNE_NODE "" CACHE FILEPATH "Node.js for the editor page (empty: the first new enough of PATH's and .tools/node)")
set(virelune_node_locks "${VIRELUNE_UI_DIR}/package-lock.json")
set(virelune_node_refusals "")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${virelune_node_locks})

if(VIRELUNE_NODE)
    set(virelune_node_candidates "${VIRELUNE_NODE}")
    set(virelune_node_refusals "\n(VIRELUNE_NODE names it: -DVIRELUNE_NODE= lets the search choose)")
else()
    find_program(virelune_path_node NAMES node nodejs NO_CACHE)
    set(virelune_node_candidates ${virelune_path_node} "${CMAKE_SOURCE_DIR}/.tools/node/bin/node")
endif()

unset(VIRELUNE_PAGE_NODE)
foreach(candidate IN LISTS virelune_node_candidates)
    if(NOT EXISTS "${candidate}")
        continue()
    endif()
    execute_process(COMMAND "${candidate}" "${CMAKE_SOURCE_DIR}/scripts/node-engines.mjs" ${virelune_node_locks}
                    RESULT_VARIABLE fits ERROR_VARIABLE why OUTPUT_QUIET)
    if(fits EQUAL 0)
        set(VIRELUNE_PAGE_NODE "${candidate}")
        break()
    endif()
    string(APPEND virelune_node_refusals "\n${candidate}: ${why}")
endforeach()

if(NOT VIRELUNE_PAGE_NODE)
    message(FATAL_ERROR "No Node.js new enough for the editor page's packages was found: run "
                        "scripts/setup.sh, which puts one into .tools/node (or configure with "
                        "-DVIRELUNE_BUILD_PAGE=OFF to leave the page out).${virelune_node_refusals}")
endif()
execute_process(COMMAND "${VIRELUNE_PAGE_NODE}" --version OUTPUT_VARIABLE virelune_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "Node.js for the editor page: ${VIRELUNE_PAGE_NODE} (${virelune_node_version})")
get_filename_component(virelune_node_dir "${VIRELUNE_PAGE_NODE}" DIRECTORY)

foreach(tool vite/bin/vite.js typescript/bin/tsc vitest/vitest.mjs playwright-core/package.json
        juce-framework-frontend-mirror/package.json eslint/bin/eslint.js prettier/bin/prettier.cjs)
    if(NOT EXISTS "${VIRELUNE_UI_DIR}/node_modules/${tool}")
        message(FATAL_ERROR "ui/node_modules is missing or incomplete (no ${tool}): run "
                            "`npm ci --prefix ui` (scripts/setup.sh does), or configure with "
                            "-DVIRELUNE_BUILD_PAGE=OFF to leave the page out.")
    endif()
endforeach()

file(GLOB_RECURSE virelune_page_sources CONFIGURE_DEPENDS
    "${VIRELUNE_UI_DIR}/src/*"
    "${VIRELUNE_UI_DIR}/public/*"
    "${VIRELUNE_UI_DIR}/scripts/*.mjs"
    "${VIRELUNE_UI_DIR}/testing/*.mjs")
list(FILTER virelune_page_sources EXCLUDE REGEX "\\.test\\.(ts|mjs)$")
list(APPEND virelune_page_sources
    "${VIRELUNE_UI_DIR}/index.html"
    "${VIRELUNE_UI_DIR}/package.json"
    "${VIRELUNE_UI_DIR}/package-lock.json"
    "${VIRELUNE_UI_DIR}/tsconfig.json"
    "${VIRELUNE_UI_DIR}/vite.config.ts")

add_custom_command(
    OUTPUT "${VIRELUNE_PAGE_ZIP}"
    COMMAND "${VIRELUNE_PAGE_NODE}" node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
    COMMAND "${VIRELUNE_PAGE_NODE}" node_modules/vite/bin/vite.js build --logLevel warn
            --outDir "${VIRELUNE_PAGE_DIR}/dist" --emptyOutDir
    COMMAND "${VIRELUNE_PAGE_NODE}" scripts/pack.mjs "${VIRELUNE_PAGE_DIR}/dist" "${VIRELUNE_PAGE_ZIP}"
    DEPENDS ${virelune_page_sources}
    WORKING_DIRECTORY "${VIRELUNE_UI_DIR}"
    COMMENT "Building the editor page into page/dist.zip"
    VERBATIM)

add_custom_target(virelune_page ALL DEPENDS "${VIRELUNE_PAGE_ZIP}")

if(NOT DEFINED VIRELUNE_BUILD_TESTS OR VIRELUNE_BUILD_TESTS)
    find_program(VIRELUNE_CHROMIUM NAMES chromium chromium-browser
                 DOC "Chromium for the page's browser tests")

    add_test(NAME page.unit
             COMMAND "${VIRELUNE_PAGE_NODE}" node_modules/vitest/vitest.mjs run
             WORKING_DIRECTORY "${VIRELUNE_UI_DIR}")
    # Anything the tests start by name finds the same Node.js first.
    set_tests_properties(page.unit PROPERTIES LABELS "page" TIMEOUT 120
                         ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${virelune_node_dir}")

    # The page's sources as the linter and the formatter want them (eslint, prettier --check).
    add_test(NAME page.lint
             COMMAND "${VIRELUNE_PAGE_NODE}" node_modules/eslint/bin/eslint.js .
             WORKING_DIRECTORY "${VIRELUNE_UI_DIR}")
    add_test(NAME page.format
             COMMAND "${VIRELUNE_PAGE_NODE}" node_modules/prettier/bin/prettier.cjs --check .
             WORKING_DIRECTORY "${VIRELUNE_UI_DIR}")
    set_tests_properties(page.lint page.format PROPERTIES LABELS "page" TIMEOUT 120)

    # The check that chooses the Node.js above.
    add_test(NAME tools.node_engines
             COMMAND "${VIRELUNE_PAGE_NODE}" --test scripts/node-engines.test.mjs
             WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
    set_tests_properties(tools.node_engines PROPERTIES TIMEOUT 60)

    # Brings dist.zip up to date before the browser tests, also when ctest runs on its own.
    add_test(NAME page.build
             COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target virelune_page)
    set_tests_properties(page.build PROPERTIES LABELS "page" FIXTURES_SETUP virelune_page_zip
                         TIMEOUT 300)

    set(virelune_browser_env
        "VIRELUNE_PAGE_ZIP=${VIRELUNE_PAGE_ZIP}"
        "VIRELUNE_ARTIFACTS_DIR=${CMAKE_BINARY_DIR}/artifacts")
    if(VIRELUNE_CHROMIUM)
        list(APPEND virelune_browser_env "VIRELUNE_CHROMIUM=${VIRELUNE_CHROMIUM}")
    endif()
    add_test(NAME page.browser
             COMMAND "${VIRELUNE_PAGE_NODE}" --test --test-concurrency=1 browser-tests/
             WORKING_DIRECTORY "${VIRELUNE_UI_DIR}")
    set_tests_properties(page.browser PROPERTIES
        LABELS "page"
        FIXTURES_REQUIRED virelune_page_zip
        ENVIRONMENT "${virelune_browser_env}"
        ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${virelune_node_dir}"
        TIMEOUT 300)
endif()
