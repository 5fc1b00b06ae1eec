// Values that the browser tests push into the page: the longest readout each control can show
// (for the layout checks) and a ringing chord (for the pictures).

/** The longest readouts each control of the original parameters can show. */
export const widestValues = {
  DryGain: -59.9,
  WetGain: -59.9,
  Feedback: 1,
  Color: 0.7555,
  NoteNumber: 61,
  ...Object.fromEntries(
    [1, 2, 3, 4, 5, 6, 7].flatMap((i) => [
      [`Enabled${i}`, true],
      [`Pitch${i}`, -24 + i * 4 - 1],
      [`Fine${i}`, -100],
      [`Pan${i}`, -1],
      [`IndividualGain${i}`, -59.9],
    ]),
  ),
};

/** A playable sound: four strings of a chord on C3 ringing, in chord slot 2. */
export const ringingChord = {
  NoteNumber: 48,
  Feedback: 0.82,
  Color: 0.68,
  DryGain: -3,
  WetGain: -9.5,
  Chord: 2,
  Enabled1: true,
  Enabled2: true,
  Enabled3: true,
  Enabled4: true,
  Pitch2: 4,
  Pitch3: 7,
  Pitch4: 12,
  Fine4: 7,
};
