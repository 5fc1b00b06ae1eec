# Warnings, the debug flags and the sanitizer builds. (The release flags' defaults are in
# cmake/BuildDefaults.cmake.) Included by CMakeLists.txt, and by cmake/WebView.cmake for the web
# layer's tests when they are built on their own.
include_guard(GLOBAL)

add_library(virelune_build_flags INTERFACE)
target_compile_options(virelune_build_flags INTERFACE $<$<CONFIG:Debug>:-g -O0>)

# The one list of strict warnings, for our own C++ sources only (JUCE's headers come in as system
# includes). Every flag here is known to both GCC and clang.
set(VIRELUNE_WARNING_FLAGS
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-missing-field-initializers)

# For targets made only of our sources (tests, tools).
add_library(virelune_warnings INTERFACE)
target_compile_options(virelune_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${VIRELUNE_WARNING_FLAGS}>")

# For the listed source files only, in targets that also compile JUCE's module sources.
function(virelune_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VIRELUNE_WARNING_FLAGS}")
endfunction()

# Sanitizer builds (see CMakePresets.json): applied to everything.
set(VIRELUNE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address;undefined' or 'thread'")
if(VIRELUNE_SANITIZE)
    list(JOIN VIRELUNE_SANITIZE "," _san)
    add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${_san})
endif()
