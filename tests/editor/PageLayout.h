// Where the page draws a control the hosted editor test clicks, in editor pixels at 600 x 400.
// The hosted test cannot run script in the plug-in's page, so it clicks here; the in-process
// screenshot test checks with script that this point is still that control.

#pragma once

namespace pagelayout
{
// The cell "5" of the Chord selector.
inline constexpr int chordCell5X = 181;
inline constexpr int chordCell5Y = 143;

// The Capture button of the chord panel.
inline constexpr int captureButtonX = 244;
inline constexpr int captureButtonY = 125;
} // namespace pagelayout
