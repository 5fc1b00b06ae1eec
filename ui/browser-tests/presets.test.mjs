// The preset bar in Chromium against the scripted native side: which functions it calls, with
// which arguments, and what it shows afterwards.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { native, settle, startBrowser, presetList } from "./harness.mjs";

const presets = [
  { name: "Open Fifths", values: { Enabled1: true, Enabled2: true, Pitch2: 7, NoteNumber: 43 } },
  { name: "Glass Choir", values: { Enabled1: true, Enabled2: true, Enabled3: true, Pitch2: 4, Pitch3: 7, NoteNumber: 60 } },
  { name: "Low Drone", values: { NoteNumber: 24 } },
];

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const bar = (page) => ({
  list: page.locator('[data-action="preset-list"]'),
  name: page.locator('[data-action="preset-name"]'),
  save: page.locator('[data-action="preset-save"]'),
  remove: page.locator('[data-action="preset-delete"]'),
  next: page.locator('[data-action="preset-next"]'),
  previous: page.locator('[data-action="preset-previous"]'),
  confirm: page.locator('[data-action="preset-confirm"]'),
  cancel: page.locator('[data-action="preset-cancel"]'),
  question: page.locator(".preset-bar .confirm"),
});

/** Waits until the bar has finished its commands. */
async function idle(page) {
  await page.waitForFunction(() => document.querySelector(".preset-bar")?.dataset.busy === "false");
  await settle(page);
}

const shown = presetList.shown;

const callNames = async (page) => (await native.calls(page)).map((c) => [c.name, ...c.params]);

describe("preset list", () => {
  it("shows the names of getAllPresets sorted by name, none chosen yet", async () => {
    const { page } = await browser.open({ presets });
    assert.deepEqual(await shown(page), {
      options: ["Glass Choir", "Low Drone", "Open Fifths"],
      selected: "Choose a preset",
      disabled: false,
    });
    const b = bar(page);
    assert.equal(await b.remove.isDisabled(), true, "nothing chosen, nothing to delete");
    assert.equal(await b.save.isDisabled(), true, "no name typed");
    await page.close();
  });

  it("an empty answer means no presets: the list and its commands are off", async () => {
    const { page } = await browser.open({ presets: [] });
    const b = bar(page);
    assert.deepEqual(await shown(page), { options: [], selected: "No presets", disabled: true });
    for (const button of [b.next, b.previous, b.remove]) assert.equal(await button.isDisabled(), true);
    await page.close();
  });

  it("a name with a dot or blanks is one preset", async () => {
    const { page } = await browser.open({ presets: [{ name: "v1.2 bright" }, { name: " pad " }] });
    assert.deepEqual((await shown(page)).options, [" pad ", "v1.2 bright"]);
    await page.close();
  });
});

describe("sorted and grouped", () => {
  const listing = [
    { name: "Pad 10", factory: true },
    { name: "mine 2" },
    { name: "Pad 2", factory: true },
    { name: "bells", factory: true },
    { name: "Mine 10" },
    { name: "alpha" },
  ];
  const groupsShown = presetList.groups;

  it("puts the factory presets apart from the user's, each group in natural order", async () => {
    const { page } = await browser.open({ presets: listing });
    assert.deepEqual(await groupsShown(page), [
      ["Factory", ["bells", "Pad 2", "Pad 10"]],
      ["User", ["alpha", "mine 2", "Mine 10"]],
    ]);
    assert.ok((await native.calls(page)).some((c) => c.name === "getFactoryPresetNames"));
    // Choosing from a group loads that name.
    await native.clear(page);
    await presetList.choose(page, "Pad 10");
    await idle(page);
    assert.deepEqual((await callNames(page)).slice(0, 2), [["getAllPresets"], ["loadPreset", "Pad 10"]]);
    // The arrows walk the list as shown, across the groups.
    await bar(page).next.click();
    await idle(page);
    assert.equal((await shown(page)).selected, "alpha");
    await page.close();
  });

  it("without getFactoryPresetNames: one list in natural order, no groups, nothing asked", async () => {
    const functions = ["getAllPresets", "savePreset", "loadPreset", "deletePreset", "dbgForJs", "getParameterDefaultValue"];
    const { page, problems } = await browser.open({ presets: listing, functions });
    assert.deepEqual(await groupsShown(page), []);
    assert.deepEqual((await shown(page)).options, ["alpha", "bells", "mine 2", "Mine 10", "Pad 2", "Pad 10"]);
    assert.ok(!(await native.allCalls(page)).some((c) => c.name === "getFactoryPresetNames"));
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("a factory answer that is not a list of names leaves the list ungrouped", async () => {
    const { page } = await browser.open({ presets: listing, answers: { getFactoryPresetNames: 12 } });
    assert.deepEqual(await groupsShown(page), []);
    assert.equal((await shown(page)).options.length, 6);
    await page.close();
  });
});

describe("edited mark", () => {
  const mark = (page) => page.locator("#preset-modified");
  const edited = async (page) => {
    await idle(page);
    return (await mark(page).getAttribute("data-modified")) === "true" && (await mark(page).isVisible());
  };

  it("shows when the values changed after loading, by the page or the host, and goes with a load, a save or a way back", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    assert.equal(await edited(page), false, "no preset loaded");
    await native.set(page, { Feedback: 0.9 });
    assert.equal(await edited(page), false, "no preset loaded: nothing to differ from");

    await presetList.choose(page, "Glass Choir");
    await page.waitForTimeout(300);
    assert.equal(await edited(page), false, "just loaded");
    assert.equal((await shown(page)).selected, "Glass Choir", "the current preset's name is shown");

    await page.locator('[data-param="Pitch3"]').focus();
    await page.keyboard.press("ArrowUp");
    assert.equal(await edited(page), true, "changed on the page");
    assert.match(await b.list.getAttribute("aria-label"), /changed/);
    await page.keyboard.press("ArrowDown");
    assert.equal(await edited(page), false, "back to the preset's values");

    await native.set(page, { DryGain: -12 });
    assert.equal(await edited(page), true, "changed by the host");

    await presetList.choose(page, "Open Fifths");
    await page.waitForTimeout(300);
    assert.equal(await edited(page), false, "another load");
    await native.set(page, { Enabled5: true });
    assert.equal(await edited(page), true);

    await b.name.fill("Fifths Plus");
    await b.save.click();
    assert.equal(await edited(page), false, "saved");
    assert.equal((await shown(page)).selected, "Fifths Plus");
    await page.close();
  });

  it("a page opened again shows the preset in use, as the plug-in names it; an unknown or empty name chooses none", async () => {
    for (const [currentPreset, selected] of [
      ["Low Drone", "Low Drone"],
      ["", "Choose a preset"],
      ["Gone Since", "Choose a preset"],
    ]) {
      const { page } = await browser.open({ presets, currentPreset });
      await idle(page);
      assert.equal((await shown(page)).selected, selected, `current preset "${currentPreset}"`);
      assert.equal(await bar(page).remove.isDisabled(), selected === "Choose a preset", `delete with "${currentPreset}"`);
      assert.equal(await edited(page), false);
      if (selected === "Low Drone") {
        await page.waitForTimeout(300);
        await native.set(page, { Feedback: 0.9 });
        assert.equal(await edited(page), true, "a change after opening marks the preset as changed");
      }
      await page.close();
    }
  });

  it("without getCurrentPresetName the page does not guess a preset", async () => {
    const { page } = await browser.open({
      presets,
      currentPreset: "Low Drone",
      functions: ["getAllPresets", "loadPreset", "savePreset", "deletePreset"],
    });
    await idle(page);
    assert.equal((await shown(page)).selected, "Choose a preset");
    await page.close();
  });

  it("values that arrive late from a load still belong to the load", async () => {
    const { page } = await browser.open({ presets });
    // The plug-in answers the load first and sends some of its values a little later.
    await page.evaluate(() => {
      const send = window.__JUCE__.backend.emitByBackend.bind(window.__JUCE__.backend);
      window.__JUCE__.backend.emitByBackend = (id, text) => {
        if (id === "__juce__sliderNoteNumber") setTimeout(() => send(id, text), 120);
        else send(id, text);
      };
    });
    await presetList.choose(page, "Low Drone");
    await page.waitForTimeout(500);
    assert.equal(await page.getAttribute('[data-param="NoteNumber"]', "aria-valuetext"), "C1");
    assert.equal(await edited(page), false);

    // A control the user moves while the values still arrive is a change all the same.
    await presetList.choose(page, "Glass Choir");
    await page.locator('[data-param="Fine2"]').focus();
    await page.keyboard.press("ArrowUp");
    await page.waitForTimeout(500);
    assert.equal(await edited(page), true);
    await page.close();
  });
});

describe("preset commands", () => {
  it("choosing a preset loads it by name, re-fetches the list, and its values reach the controls", async () => {
    const { page } = await browser.open({ presets });
    await native.clear(page);
    await presetList.choose(page, "Glass Choir");
    await idle(page);
    // The list is read again as it opens, and again after the load.
    assert.deepEqual(await callNames(page), [["getAllPresets"], ["loadPreset", "Glass Choir"], ["getAllPresets"]]);
    assert.equal((await shown(page)).selected, "Glass Choir");
    assert.equal(await page.getAttribute('[data-param="NoteNumber"]', "aria-valuetext"), "C4");
    assert.equal(await page.textContent("#chord-readout"), "C E G");
    assert.equal(await bar(page).remove.isDisabled(), false);
    await page.close();
  });

  it("save sends the typed name, trimmed, then shows it as the current preset", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    await b.name.fill("  Night Bells ");
    await native.clear(page);
    await b.save.click();
    await idle(page);
    assert.deepEqual(await callNames(page), [["savePreset", "Night Bells"], ["getCurrentPresetName"], ["getAllPresets"]]);
    assert.deepEqual(await shown(page), {
      options: ["Glass Choir", "Low Drone", "Night Bells", "Open Fifths"],
      selected: "Night Bells",
      disabled: false,
    });
    assert.equal(await b.name.inputValue(), "", "the field is cleared for the next name");

    await b.name.fill("Second");
    await native.clear(page);
    await b.name.press("Enter");
    await idle(page);
    assert.deepEqual(await callNames(page), [["savePreset", "Second"], ["getCurrentPresetName"], ["getAllPresets"]]);
    await page.close();
  });

  it("names that cannot be stored are refused before anything is sent", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    await native.clear(page);
    for (const bad of ["", "   ", "a/b", "a\\b", "one,two"]) {
      await b.name.fill(bad);
      assert.equal(await b.save.isDisabled(), true, JSON.stringify(bad));
      await b.name.press("Enter");
    }
    await idle(page);
    assert.deepEqual(await callNames(page), []);
    assert.equal(await b.name.evaluate((e) => e.classList.contains("invalid")), true);
    await page.close();
  });

  it("saving over an existing name asks first", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    await b.name.fill("Low Drone");
    await native.clear(page);
    await b.save.click();
    assert.equal(await b.question.isVisible(), true);
    assert.match(await b.question.textContent(), /Replace .Low Drone.\?/);
    await b.cancel.click();
    await idle(page);
    assert.deepEqual(await callNames(page), []);
    await b.save.click();
    await b.confirm.click();
    await idle(page);
    assert.deepEqual(await callNames(page), [["savePreset", "Low Drone"], ["getCurrentPresetName"], ["getAllPresets"]]);
    await page.close();
  });

  it("delete asks for confirmation and sends only after it, with the chosen name", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    await presetList.choose(page, "Glass Choir");
    await idle(page);
    await native.clear(page);

    await b.remove.click();
    assert.equal(await b.question.isVisible(), true);
    assert.match(await b.question.textContent(), /Delete .Glass Choir.\?/);
    await b.cancel.click();
    await b.remove.click();
    await page.keyboard.press("Escape");
    assert.equal(await b.question.isVisible(), false);
    await idle(page);
    assert.deepEqual(await callNames(page), [], "nothing is deleted without confirming");

    await b.remove.click();
    await b.confirm.click();
    await idle(page);
    assert.deepEqual(await callNames(page), [["deletePreset", "Glass Choir"], ["getAllPresets"]]);
    assert.deepEqual(await shown(page), { options: ["Low Drone", "Open Fifths"], selected: "Choose a preset", disabled: false });
    assert.deepEqual((await native.presets(page)).names, ["Open Fifths", "Low Drone"]);
    await page.close();
  });

  it("next and previous load the neighbour in the order shown, by name, wrapping at the ends", async () => {
    // The plug-in lists its folder unsorted; the arrows follow the sorted list the page shows.
    const { page } = await browser.open({ presets });
    const b = bar(page);
    const steps = [
      [b.next, "Glass Choir"],
      [b.next, "Low Drone"],
      [b.next, "Open Fifths"],
      [b.next, "Glass Choir"],
      [b.previous, "Open Fifths"],
      [b.previous, "Low Drone"],
    ];
    for (const [button, expected] of steps) {
      await native.clear(page);
      await button.click();
      await idle(page);
      assert.deepEqual(await callNames(page), [["getAllPresets"], ["loadPreset", expected], ["getAllPresets"]]);
      assert.equal((await native.presets(page)).current, expected, "the plug-in loaded what the page shows");
      assert.equal((await shown(page)).selected, expected);
    }
    assert.equal(await page.getAttribute('[data-param="NoteNumber"]', "aria-valuetext"), "C1");
    const fresh = await browser.open({ presets });
    await bar(fresh.page).previous.click();
    await idle(fresh.page);
    assert.equal((await shown(fresh.page)).selected, "Open Fifths", "from no preset, previous goes to the last one shown");
    await fresh.page.close();
    await page.close();
  });

  it("quick clicks run one after another, each followed by its own list fetch", async () => {
    const { page } = await browser.open({ presets });
    const b = bar(page);
    await native.clear(page);
    await b.next.click();
    await b.next.click();
    await b.previous.click();
    await idle(page);
    assert.deepEqual(await callNames(page), [
      ["getAllPresets"],
      ["loadPreset", "Glass Choir"],
      ["getAllPresets"],
      ["getAllPresets"],
      ["loadPreset", "Low Drone"],
      ["getAllPresets"],
      ["getAllPresets"],
      ["loadPreset", "Glass Choir"],
      ["getAllPresets"],
    ]);
    assert.equal((await shown(page)).selected, "Glass Choir");
    await page.close();
  });

  it("a plug-in without preset functions leaves the bar empty and the page working", async () => {
    const { page, problems } = await browser.open({ presets, functions: ["getParameterDefaultValue", "dbgForJs"] });
    assert.deepEqual(await shown(page), { options: [], selected: "No presets", disabled: true });
    await page.locator('[data-param="Pitch1"]').focus();
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.equal(await native.value(page, "Pitch1"), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
