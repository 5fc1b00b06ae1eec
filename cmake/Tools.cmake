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
