# libFuzzer targets (VIRELUNE_FUZZ=ON, clang only; the CMake preset "fuzz" sets it up in build/fuzz).
# Everything in this directory is built with AddressSanitizer and libFuzzer's coverage
# instrumentation; each fuzz/NAME_fuzzer.cpp becomes the executable NAME_fuzzer in build/fuzz/fuzz,
# linked with the plug-in's library and with libFuzzer's main. scripts/run-fuzzers.sh runs them.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VIRELUNE_FUZZ needs clang: -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14")
endif()

# CMAKE_<LANG>_FLAGS as they stand at the end of this directory apply to all of its targets, the
# plug-in's library and the JUCE modules compiled into it included.
set(VIRELUNE_FUZZ_FLAGS "-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer")
string(APPEND CMAKE_C_FLAGS " ${VIRELUNE_FUZZ_FLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${VIRELUNE_FUZZ_FLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=address")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " -fsanitize=address")

# Turns every fuzz/*_fuzzer.cpp into a libFuzzer executable of the same name; `fuzzers` builds all.
function(virelune_add_fuzzers)
    file(GLOB fuzzer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
    add_custom_target(fuzzers)

    foreach(source ${fuzzer_sources})
        get_filename_component(name ${source} NAME_WE)
        add_executable(${name} ${source})
        virelune_use_library(${name} Virelune)
        target_link_libraries(${name} PRIVATE virelune_warnings)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
        add_dependencies(fuzzers ${name})
    endforeach()
endfunction()

virelune_add_fuzzers()
