// Focus: every control shows a ring while it has the keys, however it got them; keys act only on
// that control; Tab goes through the page in the order it is laid out; Escape leaves a text field.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { native, settle, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

/** The focused element: its name, whether a ring is drawn around it, and where it sits. */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (e === null || e === document.body) return null;
    const style = getComputedStyle(e);
    const ring = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1.5 && style.outlineColor !== "rgba(0, 0, 0, 0)";
    // Sections in the order the page reads: the top bar, the panels row by row, then the strips.
    const sections = [...document.querySelectorAll(".topbar, [data-panel], .strip")];
    // The corner grip sits over the window's corner, last.
    const section = e.id === "resize-grip" ? sections.length : sections.findIndex((s) => s.contains(e));
    return { name: e.dataset.param ?? e.dataset.action ?? e.id ?? e.className, ring, section };
  });

describe("focus", () => {
  for (const added of [false, true])
    it(`Tab visits every control in the order of the layout, each with its ring (${added ? "with" : "without"} the added controls)`, async () => {
      const { page } = await browser.open({ added, presets: [{ name: "Pad" }], currentPreset: "Pad" });
      await page.locator('[data-param="On"]').focus();
      const visited = [];
      for (let i = 0; i < 120; ++i) {
        const now = await focused(page);
        if (now === null || visited.some((v) => v.name === now.name)) break;
        visited.push(now);
        await page.keyboard.press("Tab");
      }
      const names = visited.map((v) => v.name);
      assert.deepEqual(
        visited.filter((v) => !v.ring).map((v) => v.name),
        [],
        "controls without a ring",
      );
      // Section by section, never back.
      const sections = visited.map((v) => v.section);
      assert.deepEqual(
        sections,
        [...sections].sort((a, b) => a - b),
        names.join(" "),
      );
      for (const id of ["On", "Feedback", "DryGain", "MidiMode", "Chord", "NoteNumber", "Enabled1", "IndividualGain7"])
        assert.ok(names.includes(id), id);
      for (const id of ["Decay", "DecayMode", "Coupling", "Limiter", "Velocity", "BendRange", "Glide", "Tuning", "tuning-import"])
        assert.equal(names.includes(id), added, id);
      await page.close();
    });

  it("a control clicked shows its ring, and the arrow keys move only that one", async () => {
    const { page } = await browser.open({ values: { Chord: 3 } });
    // The chord slots clicked: they have the keys, and say so.
    await page.locator('[data-param="Chord"] [data-slot="3"]').click();
    assert.deepEqual(await focused(page), { name: "Chord", ring: true, section: 3 });
    // Then a knob clicked: a Right arrow meant for it moves it, never the chord slot.
    await page.locator('[data-param="Feedback"]').click();
    assert.equal((await focused(page)).ring, true);
    await native.clear(page);
    await page.keyboard.press("ArrowRight");
    await settle(page);
    assert.deepEqual(
      (await native.changes(page)).map((c) => c.id),
      ["Feedback"],
    );
    assert.equal(await native.value(page, "Chord"), 3);
    // A key with nothing focused moves nothing.
    await page.evaluate(() => document.activeElement.blur());
    await native.clear(page);
    for (const key of ["ArrowRight", "ArrowUp", "PageUp", "Home", "Delete"]) await page.keyboard.press(key);
    await settle(page);
    assert.deepEqual(await native.changes(page), []);
    await page.close();
  });

  it("Escape leaves the name field, keeping what was typed; the keys then reach no control", async () => {
    const { page } = await browser.open();
    const name = page.locator('[data-action="preset-name"]');
    await name.click();
    await page.keyboard.type("Half");
    await page.keyboard.press("Escape");
    assert.equal(await focused(page), null);
    assert.equal(await name.inputValue(), "Half");
    await native.clear(page);
    await page.keyboard.press("ArrowLeft");
    await settle(page);
    assert.deepEqual(await native.changes(page), []);
    await page.close();
  });

  it("the preset list works from the keyboard and gives the focus back when it closes", async () => {
    const presets = [{ name: "Alpha" }, { name: "Beta" }, { name: "Gamma" }];
    const { page } = await browser.open({ presets, currentPreset: "Alpha" });
    await page.locator('[data-action="preset-list"]').focus();
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector(".preset-popup").dataset.open === "true");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("role")), "listbox");
    assert.equal((await focused(page)).ring, true);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await native.clear(page);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".preset-bar").dataset.busy === "false");
    assert.ok((await native.calls(page)).some((c) => c.name === "loadPreset" && c.params[0] === "Gamma"));
    assert.equal(await focused(page).then((f) => f.name), "preset-list");
    // Escape closes without choosing.
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector(".preset-popup").dataset.open === "true");
    await page.keyboard.press("ArrowUp");
    await native.clear(page);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.querySelector(".preset-popup").dataset.open), "false");
    assert.equal((await focused(page)).name, "preset-list");
    assert.ok(!(await native.calls(page)).some((c) => c.name === "loadPreset"));
    await page.close();
  });
});
