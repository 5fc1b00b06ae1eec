# JUCE with VST3/LV2 hosting, for our command-line hosts and the hosted tests. It is a separate
# library: it loads the built plug-in through its binary boundary and shares no code with it.
add_library(virelune_host_support STATIC ${CMAKE_SOURCE_DIR}/tools/hosting/HostedPlugin.cpp
    ${CMAKE_SOURCE_DIR}/tools/hosting/HostedPreset.cpp)
target_include_directories(virelune_host_support PUBLIC ${CMAKE_SOURCE_DIR}/tools/hosting)
target_compile_definitions(virelune_host_support PUBLIC
    ${VIRELUNE_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_link_libraries(virelune_host_support
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC
        virelune_build_flags)
# JUCE's VST3 editor window (VST3PluginWindow) embeds the plug-in's window with XEmbedComponent and
# had its fault: our hosts close editors quickly in tests, and would crash on their own side first.
set_target_properties(virelune_host_support PROPERTIES VIRELUNE_PATCHED_JUCE_GUI ON)
virelune_strict_sources(${CMAKE_SOURCE_DIR}/tools/hosting/HostedPlugin.cpp ${CMAKE_SOURCE_DIR}/tools/hosting/HostedPreset.cpp)
