# The engine benchmark (Google Benchmark): a tool to run by hand, not a test.
#   cmake --build <dir> --target virelune_bench && taskset -c 3 <dir>/virelune_bench --benchmark_repetitions=5
# It runs the plug-in's processor in its own process and starts virelune_bench_vst3 (the same
# source, linked with JUCE's hosting instead of the plug-in) for the rows of the built VST3.
# Both take the build's own flags; the bare loop's pragma needs -fopenmp-simd (which only lets
# the compiler vectorise marked loops; it links no OpenMP run time), and nothing fuses a multiply
# and an add, as in the plug-in's string pass.
# STK's Twang (Debian's libstk-dev) is the peer it measures against, when installed.
set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/EngineBench.cpp PROPERTIES
    COMPILE_OPTIONS "-fopenmp-simd;-ffp-contract=off")

add_executable(virelune_bench_vst3 ${CMAKE_SOURCE_DIR}/bench/EngineBench.cpp)
virelune_use_library(virelune_bench_vst3 virelune_host_support)
target_link_libraries(virelune_bench_vst3 PRIVATE benchmark::benchmark virelune_warnings)
add_dependencies(virelune_bench_vst3 Virelune_VST3)
target_compile_definitions(virelune_bench_vst3 PRIVATE
    VIRELUNE_BENCH_HOSTED=1
    VIRELUNE_BUILT_VST3="$<TARGET_FILE_DIR:Virelune_VST3>/../..")

add_executable(virelune_bench ${CMAKE_SOURCE_DIR}/bench/EngineBench.cpp)
virelune_use_library(virelune_bench Virelune)
target_link_libraries(virelune_bench PRIVATE benchmark::benchmark virelune_warnings)
add_dependencies(virelune_bench virelune_bench_vst3)
target_compile_definitions(virelune_bench PRIVATE
    VIRELUNE_BENCH_VST3_RUNNER="$<TARGET_FILE:virelune_bench_vst3>")

find_path(VIRELUNE_STK_INCLUDE_DIR Twang.h PATH_SUFFIXES stk)
find_library(VIRELUNE_STK_LIBRARY NAMES stk)

if(VIRELUNE_STK_INCLUDE_DIR AND VIRELUNE_STK_LIBRARY)
    target_include_directories(virelune_bench SYSTEM PRIVATE ${VIRELUNE_STK_INCLUDE_DIR})
    target_link_libraries(virelune_bench PRIVATE ${VIRELUNE_STK_LIBRARY})
    target_compile_definitions(virelune_bench PRIVATE VIRELUNE_HAVE_STK=1)
else()
    message(STATUS "STK not found (apt-get install libstk-dev): the benchmark runs without its peer")
endif()
