# Optimisation: -O2 in release builds, never -ffast-math (the engine's NaN checks and exact formulas
# need IEEE arithmetic), no link-time optimisation (a one-file rebuild would cost minutes).
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
add_library(virelune_build_flags INTERFACE)
target_compile_options(virelune_build_flags INTERFACE $<$<CONFIG:Debug>:-g -O0>)

# Strict warnings for our own sources only; JUCE's headers come in as system includes.
add_library(virelune_warnings INTERFACE)
target_compile_options(virelune_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wno-missing-field-initializers>)

# Apply the strict flags to the listed source files only (not to the JUCE module sources that
# are compiled into the same target).
function(virelune_strict_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS
        "-Wall;-Wextra;-Wshadow;-Wconversion;-Wsign-conversion;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wno-dangling-pointer")
endfunction()

# Sanitizer builds (see CMakePresets.json): applied to everything.
set(VIRELUNE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address;undefined' or 'thread'")
if(VIRELUNE_SANITIZE)
    list(JOIN VIRELUNE_SANITIZE "," _san)
    add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${_san})
endif()
