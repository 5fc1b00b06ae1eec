#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorLifecycle, StateTreeAfterConstruction)
{
    OrlindelAudioProcessor processor;
    const auto& state = processor.apvts.state;

    EXPECT_EQ (state.getType().toString(), "Parameters");
    ASSERT_TRUE (state.hasProperty ("presetName"));
    EXPECT_EQ (state["presetName"].toString(), "");
    EXPECT_EQ (state["version"].toString(), "1.0.0");
    EXPECT_EQ (processor.currentChord, 1);
    EXPECT_TRUE (processor.heldNotes.empty());
    EXPECT_EQ (processor.editorSize.getType().toString(), "EditorSize");
    EXPECT_EQ (processor.editorSize.getNumProperties(), 0);
}
