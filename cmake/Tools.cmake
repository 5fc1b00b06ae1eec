# Command-line tools. They load the built (or installed) plug-in through JUCE's hosting.
add_executable(virelune-host ${CMAKE_SOURCE_DIR}/tools/virelune-host/main.cpp)
virelune_use_library(virelune-host virelune_host_support)
target_link_libraries(virelune-host PRIVATE virelune_warnings)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/virelune-render/main.cpp)
    file(GLOB VIRELUNE_RENDER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/virelune-render/*.cpp)
    add_executable(virelune-render ${VIRELUNE_RENDER_SOURCES})
    virelune_use_library(virelune-render virelune_host_support)
    target_link_libraries(virelune-render PRIVATE virelune_warnings)
endif()

# The factory preset generator: writes presets/ through PresetManager (`cmake --build <dir> --target
# factory-presets`). It runs with XDG_DATA_HOME inside the build tree, so the processor it creates
# leaves the user's product folder alone.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/make-factory-presets/main.cpp)
    add_executable(make-factory-presets ${CMAKE_SOURCE_DIR}/tools/make-factory-presets/main.cpp)
    virelune_use_library(make-factory-presets Virelune)
    target_link_libraries(make-factory-presets PRIVATE virelune_warnings)
    add_custom_target(factory-presets
        COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/factory-presets-home"
                $<TARGET_FILE:make-factory-presets> ${CMAKE_SOURCE_DIR}/presets
        DEPENDS make-factory-presets
        COMMENT "Writing the factory presets into presets/"
        VERBATIM)
endif()
