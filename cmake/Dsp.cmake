# The string library: the strings, the held notes and the tunings as plain C++ without JUCE, one
# static library (virelune_dsp) that the plug-in, the tests, the benchmark and the fuzzers link.
# A folder of src/ joins it by a list here; its headers are included from src/ ("dsp/StringBank.h").
include_guard(GLOBAL)

file(GLOB VIRELUNE_DSP_SOURCES_DSP CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/dsp/*.cpp ${CMAKE_SOURCE_DIR}/src/dsp/*.h)
file(GLOB VIRELUNE_DSP_SOURCES_MIDI CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/midi/*.cpp ${CMAKE_SOURCE_DIR}/src/midi/*.h)
file(GLOB VIRELUNE_DSP_SOURCES_TUNING CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tuning/*.cpp ${CMAKE_SOURCE_DIR}/src/tuning/*.h)
# The parameter table is plain data that the bank takes its defaults from (header only).
set(VIRELUNE_DSP_SOURCES_PARAMS ${CMAKE_SOURCE_DIR}/src/params/ParameterTable.h)

set(VIRELUNE_DSP_SOURCES
    ${VIRELUNE_DSP_SOURCES_DSP}
    ${VIRELUNE_DSP_SOURCES_MIDI}
    ${VIRELUNE_DSP_SOURCES_TUNING}
    ${VIRELUNE_DSP_SOURCES_PARAMS})

add_library(virelune_dsp STATIC ${VIRELUNE_DSP_SOURCES})
target_include_directories(virelune_dsp PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(virelune_dsp PUBLIC virelune_build_flags PRIVATE virelune_warnings)
# Hidden symbols, as in the plug-in's own code: calls inside the library stay direct and can be
# inlined (with default visibility, position-independent code must allow for every function to be
# replaced from outside, and the bank's steps would be called through the PLT of the bundle).
set_target_properties(virelune_dsp PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The string pass: no multiply and add fused into one (its paths agree to the bit), and its
# eight-wide copy built for AVX2, which the pass chooses at run time. The bank's dry/wet mix is
# marked for the compiler's vectoriser (GCC's -O2 leaves it scalar), as are the output limiter's
# passes over a chunk.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/dsp/StringLoop.cpp ${CMAKE_SOURCE_DIR}/src/dsp/StringLoopAvx2.cpp
    ${CMAKE_SOURCE_DIR}/src/dsp/ClassicString.cpp
    ${CMAKE_SOURCE_DIR}/src/dsp/StringBank.cpp
    ${CMAKE_SOURCE_DIR}/src/dsp/RefinedGroupAvx2.cpp
    APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/dsp/StringBank.cpp ${CMAKE_SOURCE_DIR}/src/dsp/OutputLimiter.cpp
    APPEND PROPERTY COMPILE_OPTIONS -fopenmp-simd)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/dsp/StringLoopAvx2.cpp ${CMAKE_SOURCE_DIR}/src/dsp/RefinedGroupAvx2.cpp
        APPEND PROPERTY COMPILE_OPTIONS -mavx2)
endif()
