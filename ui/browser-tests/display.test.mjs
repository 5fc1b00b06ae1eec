// The packed page in Chromium: what it shows for values the plug-in pushes, how it copes with
// relays that are missing, and its layout at the smallest and largest window sizes.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { ringingChord, widestValues } from "../testing/page-values.mjs";
import { artifactPath, native, settle, startBrowser, presetList } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const text = (page, selector) => page.locator(selector).textContent();
const valueText = (page, id) => page.getAttribute(`[data-param="${id}"]`, "aria-valuetext");
const stripNotes = (page) => page.$$eval("[data-string-note]", (notes) => notes.map((n) => n.textContent));
const activeStrips = (page) => page.$$eval(".strip.active", (strips) => strips.map((s) => Number(s.dataset.string)));

describe("values from the plug-in", () => {
  it("move the controls and their readouts, and nothing is sent back", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await native.set(page, {
      DryGain: -6.5,
      WetGain: -60,
      Feedback: 0.25,
      Color: 0.75,
      Pan5: 0.25,
      Fine6: -33,
      IndividualGain2: 6,
      Chord: 4,
      On: false,
      SquareMode: true,
    });
    assert.equal(await valueText(page, "DryGain"), "-6.5 dB");
    assert.equal(await text(page, '[data-param="DryGain"] .readout'), "-6.5 dB");
    assert.equal(await valueText(page, "WetGain"), "-inf dB");
    assert.equal(await valueText(page, "Feedback"), "25.0%");
    assert.equal(await valueText(page, "Color"), "0.750");
    assert.equal(await valueText(page, "Pan5"), "R25");
    assert.equal(await valueText(page, "Fine6"), "-33 ct");
    assert.equal(await text(page, '[data-param="IndividualGain2"] .readout'), "+6.0 dB");
    assert.equal(await text(page, '[data-param="Chord"] .segment.selected'), "4");
    assert.equal(await page.getAttribute('[data-param="On"]', "aria-checked"), "false");
    assert.equal(await page.getAttribute('[data-param="SquareMode"]', "aria-checked"), "true");

    const messages = await native.messages(page);
    assert.deepEqual(
      messages.filter((m) => m.payload?.eventType !== "requestInitialUpdate"),
      [],
      "the page echoed a pushed value",
    );
    await page.close();
  });

  it("the chord readout, the root's name and the strips follow the base note, pitches and switches", async () => {
    const { page } = await browser.open();
    await native.set(page, { NoteNumber: 60, Enabled1: true, Enabled2: true, Enabled3: true, Pitch2: 4, Pitch3: 7 });
    assert.equal(await valueText(page, "NoteNumber"), "C4");
    assert.equal(await text(page, "#chord-readout"), "C E G");
    assert.equal(await text(page, "#chord-notes"), "C4  E4  G4");
    assert.deepEqual(await activeStrips(page), [1, 2, 3]);
    assert.deepEqual(await stripNotes(page), ["C4", "E4", "G4", "C4", "C4", "C4", "C4"]);

    await native.set(page, { Pitch3: -5, Enabled6: true, Pitch6: 12, Enabled1: false });
    assert.equal(await text(page, "#chord-readout"), "G E C");
    assert.deepEqual(await activeStrips(page), [2, 3, 6]);
    assert.equal(await valueText(page, "Pitch3"), "-5 st");

    await native.set(page, { NoteNumber: 61 });
    assert.equal(await text(page, "#chord-readout"), "G# F C#");
    assert.deepEqual(await stripNotes(page), ["C#4", "F4", "G#3", "C#4", "C#4", "C#5", "C#4"]);

    await native.set(page, { Enabled2: false, Enabled3: false, Enabled6: false });
    assert.equal(await text(page, "#chord-readout"), "No string on");
    assert.deepEqual(await activeStrips(page), []);
    await page.close();
  });

  it("in MIDI mode the readout says the notes come from MIDI", async () => {
    const { page } = await browser.open({ values: { Enabled1: true, Pitch1: 3 } });
    assert.equal(await text(page, "#chord-readout"), "D#");
    await native.set(page, { MidiMode: true });
    assert.equal(await page.getAttribute('[data-param="MidiMode"]', "aria-checked"), "true");
    assert.match(await text(page, "#chord-readout"), /MIDI/);
    assert.deepEqual([...new Set(await stripNotes(page))], ["MIDI"]);
    await native.set(page, { MidiMode: false });
    assert.equal(await text(page, "#chord-readout"), "D#");
    await page.close();
  });

  it("a recalled chord slot moves every per-string control at once", async () => {
    const { page } = await browser.open();
    const slot = {};
    for (let i = 1; i <= 7; ++i)
      Object.assign(slot, {
        [`Enabled${i}`]: i % 2 === 1,
        [`Pitch${i}`]: i * 2,
        [`Fine${i}`]: -i,
        [`Pan${i}`]: i / 10,
        [`IndividualGain${i}`]: -i,
      });
    await native.set(page, { Chord: 3, ...slot });
    for (let i = 1; i <= 7; ++i) {
      assert.equal(await valueText(page, `Pitch${i}`), `+${i * 2} st`);
      assert.equal(await valueText(page, `Fine${i}`), `-${i} ct`);
      assert.equal(await valueText(page, `Pan${i}`), `R${i * 10}`);
      assert.equal(await valueText(page, `IndividualGain${i}`), `-${i}.0 dB`);
    }
    assert.deepEqual(await activeStrips(page), [1, 3, 5, 7]);
    assert.equal(await text(page, "#chord-readout"), "D F# A#");
    assert.equal(await text(page, "#chord-notes"), "D3  F#3  A#3  D4");
    await page.close();
  });
});

describe("missing relays", () => {
  it("controls the plug-in does not announce stay inert and the others work; unknown relays are left alone", async () => {
    const missing = ["Color", "Pan3", "Enabled7", "Chord"];
    const { page, problems } = await browser.open({ omitRelays: missing, extraSliders: ["DelaySamples"] });
    await native.clear(page);
    for (const id of missing) {
      const control = page.locator(`[data-param="${id}"]`);
      assert.equal(await control.count(), 1, `${id} is still drawn`);
      const inert = await control.evaluate((e) => e.getAttribute("aria-disabled") === "true" || e.disabled === true);
      assert.ok(inert, `${id} should be inert`);
      await control.click({ force: true });
      await control.press("ArrowUp").catch(() => {});
    }
    await page.locator('[data-param="Pitch1"]').focus();
    await page.keyboard.press("ArrowUp");
    await page.locator('[data-param="Enabled1"]').click();
    await settle(page);
    const messages = await native.messages(page);
    const ids = [...new Set(messages.map((m) => m.eventId))].sort();
    assert.deepEqual(ids, ["__juce__sliderPitch1", "__juce__toggleEnabled1"]);
    assert.equal(await native.value(page, "Pitch1"), 1);
    assert.equal(await native.value(page, "Enabled1"), true);
    assert.deepEqual(problems, [], "no warnings about unknown relays, no errors");
    await page.close();
  });
});

async function overflowReport(page) {
  return page.evaluate(() => {
    const report = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth || doc.scrollHeight > doc.clientHeight)
      report.push(`page scrolls: ${doc.scrollWidth}x${doc.scrollHeight} in ${doc.clientWidth}x${doc.clientHeight}`);
    const app = document.getElementById("app").getBoundingClientRect();
    if (app.left < -0.5 || app.top < -0.5 || app.right > innerWidth + 0.5 || app.bottom > innerHeight + 0.5)
      report.push(`app outside the window: ${JSON.stringify(app)}`);
    if (Math.min(app.width / innerWidth, app.height / innerHeight) < 0.99) report.push("app does not fill the window");
    for (const e of document.querySelectorAll("#app *")) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < app.left - 1 || r.top < app.top - 1 || r.right > app.right + 1 || r.bottom > app.bottom + 1)
        report.push(`${e.className || e.tagName} sticks out of the page`);
    }
    for (const e of document.querySelectorAll(
      "#app .readout, #app .caption, #app .chord-readout, #app .chord-notes, #app .strip-note, #app .toggle-label, #app .segment, #app .logo, #app .question, #app .live-note, #app .live-cents, #app .live-freq, #app .capture, #app .capture-result, #app .preset-modified",
    ))
      if (e.getClientRects().length > 0 && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
        report.push(`text cut in ${e.className}: "${e.textContent}"`);
    let smallest = Infinity;
    for (const e of document.querySelectorAll("#app *"))
      if (e.childNodes.length > 0 && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
        smallest = Math.min(smallest, parseFloat(getComputedStyle(e).fontSize));
    if (smallest < 10) report.push(`text as small as ${smallest}px at the design size`);
    return report;
  });
}

// A playable sound for the pictures.
const pictureState = {
  ...ringingChord,
  Pitch5: 16,
  Fine2: 4,
  Fine3: -3,
  Pan1: -0.4,
  Pan2: -0.15,
  Pan3: 0.2,
  Pan4: 0.45,
  IndividualGain1: -2,
  IndividualGain3: -4.5,
  IndividualGain4: -6,
};

describe("layout", () => {
  for (const viewport of [
    { width: 600, height: 400 },
    { width: 900, height: 600 },
    { width: 1500, height: 1000 },
  ]) {
    it(`${viewport.width} x ${viewport.height}: fills the window, no scrollbars, nothing cut, even with the widest readouts`, async () => {
      const { page } = await browser.open(
        { presets: [{ name: "A very long preset name that will not fit" }], heldNotes: [61, 63, 66, 68, 70, 73, 75], values: { Chord: 8 } },
        viewport,
      );
      await presetList.chooseIndex(page, 0);
      await page.waitForTimeout(300); // the load's values have come
      await native.set(page, widestValues); // and the edited mark shows
      // The widest live readouts: a sharp note far out of tune, and the widest frequencies.
      const live = [10.3, 98.99, 999.9, 1046.5, 17.32, 4435, 77.78].map((f) => ({
        sounding: true,
        level: 1,
        frequency: f * Math.pow(2, 49 / 1200),
      }));
      await page.evaluate((strings) => window.__native.sendStringStates(strings), live);
      await page.locator('[data-action="chord-capture"]').click();
      await page.waitForFunction(() => document.querySelector(".chord-text").dataset.state === "capture-stored");
      assert.equal(await page.textContent("#chord-notes"), "C#4 D#4 F#4 G#4 A#4 C#5 D#5");
      assert.equal(await page.locator("#preset-modified").isVisible(), true);
      assert.deepEqual(await overflowReport(page), []);
      await page.locator('[data-action="preset-delete"]').click();
      assert.deepEqual(await overflowReport(page), [], "with the delete question open");
      await page.keyboard.press("Escape");
      await native.set(page, { MidiMode: true });
      await page.evaluate(() => window.__native.sendStringStates([]));
      await settle(page);
      assert.match(await page.textContent("#chord-readout"), /^C#4 D#4 F#4 G#4 A#4 C#5 D#5$/);
      assert.deepEqual(await overflowReport(page), [], "in MIDI mode");
      await page.close();
    });
  }

  it("keeps pictures at 600 x 400 and 1500 x 1000", async () => {
    for (const viewport of [
      { width: 600, height: 400 },
      { width: 1500, height: 1000 },
    ]) {
      const { page } = await browser.open({ presets: [{ name: "Open Fifths" }, { name: "Glass Choir" }], values: pictureState }, viewport);
      await presetList.choose(page, "Glass Choir");
      await settle(page);
      const path = artifactPath(`page-${viewport.width}x${viewport.height}.png`);
      await page.screenshot({ path });
      assert.deepEqual(await overflowReport(page), []);
      await page.close();
    }
  });
});

describe("malformed native traffic", () => {
  it("odd values and ranges from the plug-in give safe readouts and send nothing back", async () => {
    const { page, problems } = await browser.open({ values: { Enabled1: true } });
    await native.clear(page);
    await page.evaluate(() => {
      const n = window.__native;
      n.emitRaw("__juce__sliderDryGain", { eventType: "valueChanged", value: "loud" });
      n.emitRaw("__juce__sliderPan1", { eventType: "valueChanged", value: null });
      n.emitRaw("__juce__sliderFine1", { eventType: "valueChanged", value: 1e308 });
      n.emitRaw("__juce__sliderPitch1", { eventType: "valueChanged" });
      n.emitRaw("__juce__sliderFeedback", { eventType: "propertiesChanged", start: 1, end: 1, skew: 0, interval: -1 });
      n.emitRaw("__juce__sliderNoteNumber", { eventType: "somethingElse", value: 3 });
      n.emitRaw("__juce__sliderUnknownRelay", { eventType: "valueChanged", value: 3 });
      n.emitRaw("__juce__complete", { promiseId: 9999, result: "stray" });
    });
    await settle(page);
    const readouts = await page.$$eval("#app .readout, #chord-readout, #chord-notes, [data-string-note]", (e) =>
      e.map((x) => x.textContent),
    );
    assert.ok(
      readouts.every((t) => !/NaN|undefined|null|Infinity/.test(t)),
      JSON.stringify(readouts),
    );
    assert.equal(await valueText(page, "DryGain"), "-");
    assert.equal(await valueText(page, "Pan1"), "C");
    assert.equal(await valueText(page, "Fine1"), "+100 ct");
    assert.equal(await valueText(page, "Pitch1"), "-");
    assert.deepEqual(problems, []);
    const sent = (await native.messages(page)).filter((m) => m.eventId !== "__juce__invoke" || m.payload?.name !== "dbgForJs");
    assert.deepEqual(sent, []);

    // The controls still work from the keyboard afterwards.
    await page.locator('[data-param="Pitch2"]').focus();
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.equal(await native.value(page, "Pitch2"), 1);
    await page.close();
  });

  it("default values that are not numbers reset nothing; ones outside 0..1 are held to the range", async () => {
    const { page } = await browser.open({ values: { Pitch1: 5 }, answers: { getParameterDefaultValue: "abc" } });
    await native.clear(page);
    await page.locator('[data-param="Pitch1"]').dblclick();
    await settle(page);
    assert.deepEqual((await native.events(page, "Pitch1")).length, 0);
    assert.equal(await native.value(page, "Pitch1"), 5);
    await page.close();

    const second = await browser.open({ answers: { getParameterDefaultValue: 7 } });
    await second.page.locator('[data-param="Pan4"]').dblclick();
    await settle(second.page);
    assert.equal(await native.value(second.page, "Pan4"), 1);
    await second.page.close();
  });

  it("a preset list that is not text shows no presets", async () => {
    const { page, problems } = await browser.open({ presets: [{ name: "A" }], answers: { getAllPresets: 42 } });
    assert.equal(await page.locator('[data-action="preset-list"]').isDisabled(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
