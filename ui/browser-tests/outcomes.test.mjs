// Every command says how it went, next to where it was given: a save, a delete, a load, a restore
// and a Scala import show success or the plug-in's reason; nothing looks done that was not. The
// preset list is read again when it opens and after every command, so presets saved or deleted by
// another instance show as they are on disk.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { artifactPath, native, presetList, settle, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const presets = [
  { name: "Open Fifths", values: { Enabled1: true, NoteNumber: 43 }, factory: true },
  { name: "Glass Choir", values: { Enabled1: true, Enabled2: true, NoteNumber: 60 } },
  { name: "Low Drone", values: { NoteNumber: 24 } },
];

const idle = async (page) => {
  await page.waitForFunction(() => document.querySelector(".preset-bar")?.dataset.busy === "false");
  await settle(page);
};
const noticeOf = (page, id) =>
  page.evaluate((n) => {
    const e = document.getElementById(n);
    return e === null || e.hidden ? null : { kind: e.dataset.kind, text: e.textContent };
  }, id);
const presetNotice = (page) => noticeOf(page, "preset-notice");
const typeAndSave = async (page, name) => {
  await page.locator('[data-action="preset-name"]').fill(name);
  await page.locator('[data-action="preset-save"]').click();
  await idle(page);
};

describe("preset outcomes", () => {
  it("a folder that cannot be written: save and delete say so, and nothing looks done", async () => {
    const { page } = await browser.open({ presets, currentPreset: "Glass Choir", readOnly: true });
    await typeAndSave(page, "Night Bells");
    assert.deepEqual(await presetNotice(page), {
      kind: "failed",
      text: "Could not save \u201cNight Bells\u201d: the preset folder cannot be written",
    });
    assert.equal(await page.locator('[data-action="preset-name"]').inputValue(), "Night Bells", "the typed name stays to try again");
    await page.screenshot({ path: artifactPath("refused-save-600x400.png") });
    assert.deepEqual(await presetList.shown(page), {
      options: ["Open Fifths", "Glass Choir", "Low Drone"],
      selected: "Glass Choir",
      disabled: false,
    });

    await page.locator('[data-action="preset-delete"]').click();
    await page.locator('[data-action="preset-confirm"]').click();
    await idle(page);
    assert.deepEqual(await presetNotice(page), {
      kind: "failed",
      text: "Could not delete \u201cGlass Choir\u201d: the preset folder cannot be written",
    });
    assert.equal((await presetList.shown(page)).selected, "Glass Choir", "still chosen: it is still there");
    await page.close();
  });

  it("an older plug-in that answers done whatever happened is checked against the list", async () => {
    const { page } = await browser.open({
      presets,
      currentPreset: "Low Drone",
      readOnly: true,
      answers: { savePreset: "savePreset done", deletePreset: "deletePreset done" },
      functions: ["getAllPresets", "savePreset", "loadPreset", "deletePreset", "dbgForJs", "getCurrentPresetName"],
    });
    await typeAndSave(page, "Night Bells");
    assert.deepEqual(await presetNotice(page), {
      kind: "failed",
      text: "Could not save \u201cNight Bells\u201d: it is not in the preset folder afterwards",
    });
    await page.locator('[data-action="preset-delete"]').click();
    await page.locator('[data-action="preset-confirm"]').click();
    await idle(page);
    assert.deepEqual(await presetNotice(page), {
      kind: "failed",
      text: "Could not delete \u201cLow Drone\u201d: it is still in the preset folder",
    });
    await page.close();
  });

  it("names are shown as saved: cut, trimmed or kept with their inner blanks, and the page says what became of them", async () => {
    const long = "Evening ".repeat(25).trim();
    for (const [typed, saved, said] of [
      ["Night Bells", "Night Bells", "Saved \u201cNight Bells\u201d"],
      ["  Pad  Two  ", "Pad  Two", "Saved \u201cPad  Two\u201d"],
      [long, long.slice(0, 64).trim(), `Saved as \u201c${long.slice(0, 64).trim()}\u201d: the name was cut to 63 characters`],
    ]) {
      const { page } = await browser.open({ presets });
      await typeAndSave(page, typed);
      assert.deepEqual(await presetNotice(page), { kind: "done", text: said }, typed);
      const shown = await presetList.shown(page);
      assert.equal(shown.selected, saved);
      assert.ok(shown.options.includes(saved));
      // Drawn with every blank it has: wider than the same name with one blank.
      if (saved.includes("  ")) {
        const widths = await page.evaluate(() => {
          const shown = document.querySelector(".preset-current");
          const probe = shown.cloneNode();
          probe.textContent = shown.textContent.replace(/ +/g, " ");
          shown.after(probe);
          const width = (e) => {
            const r = document.createRange();
            r.selectNodeContents(e);
            return r.getBoundingClientRect().width;
          };
          const w = [width(shown), width(probe)];
          probe.remove();
          return w;
        });
        assert.ok(widths[0] > widths[1], `${widths}`);
      }
      await page.close();
    }
  });

  it("a refused name says why as it is typed, and nothing is sent", async () => {
    const { page } = await browser.open({ presets });
    await native.clear(page);
    for (const [bad, why] of [
      ["a/b", /cannot contain \/ or \\/],
      ["..", /cannot be a preset name/],
      ["one,two", /comma/],
    ]) {
      await page.locator('[data-action="preset-name"]').fill(bad);
      const notice = await presetNotice(page);
      assert.equal(notice?.kind, "failed", bad);
      assert.match(notice.text, why);
      assert.match(await page.getAttribute('[data-action="preset-save"]', "data-tip"), why);
      assert.equal(await page.locator('[data-action="preset-save"]').isDisabled(), true);
      await page.locator('[data-action="preset-name"]').press("Enter");
    }
    await idle(page);
    assert.deepEqual(
      (await native.calls(page)).filter((c) => c.name === "savePreset"),
      [],
    );
    // A name that is fine again takes the complaint away.
    await page.locator('[data-action="preset-name"]').fill("ab");
    assert.equal(await presetNotice(page), null);
    await page.close();
  });

  it("a load that fails says why and leaves the shown preset as it was", async () => {
    const { page } = await browser.open({
      presets,
      currentPreset: "Glass Choir",
      answers: { loadPreset: "loadPreset failed: the file is damaged" },
    });
    await presetList.choose(page, "Low Drone");
    await idle(page);
    assert.deepEqual(await presetNotice(page), { kind: "failed", text: "Could not load \u201cLow Drone\u201d: the file is damaged" });
    assert.equal((await presetList.shown(page)).selected, "Glass Choir");
    await page.close();
  });

  it("another instance's presets: the list is read again on opening, and a vanished preset says so", async () => {
    const { page } = await browser.open({ presets, currentPreset: "Glass Choir" });
    await page.evaluate(() => {
      window.__native.addPresetOutside("Made Elsewhere");
      window.__native.removePresetOutside("Open Fifths");
    });
    await page.locator('[data-action="preset-list"]').click();
    await page.waitForFunction(() => document.querySelector(".preset-popup").dataset.open === "true");
    assert.deepEqual((await presetList.shown(page)).options, ["Glass Choir", "Low Drone", "Made Elsewhere"]);
    // Deleted elsewhere while the list was open: choosing it says it is gone, and it leaves the list.
    await page.evaluate(() => window.__native.removePresetOutside("Low Drone"));
    await page.locator(".preset-option", { hasText: "Low Drone" }).click();
    await idle(page);
    assert.deepEqual(await presetNotice(page), {
      kind: "failed",
      text: "\u201cLow Drone\u201d is no longer in the preset folder (deleted or renamed elsewhere)",
    });
    assert.deepEqual(await presetList.shown(page), {
      options: ["Glass Choir", "Made Elsewhere"],
      selected: "Glass Choir",
      disabled: false,
    });
    // The arrows read the list again too.
    await page.evaluate(() => window.__native.addPresetOutside("Harbour"));
    await page.locator('[data-action="preset-next"]').click();
    await idle(page);
    assert.equal((await presetList.shown(page)).selected, "Harbour");
    await page.close();
  });

  it("a factory preset is marked, asked for twice before it is deleted, and restored from the plug-in's copies", async () => {
    const { page } = await browser.open({ added: true, presets, currentPreset: "Open Fifths" });
    assert.deepEqual(await page.$$eval('.preset-option[data-factory="true"]', (list) => list.map((o) => o.dataset.preset)), [
      "Open Fifths",
    ]);
    await native.clear(page);
    await page.locator('[data-action="preset-delete"]').click();
    assert.match(await page.textContent(".preset-bar .question"), /factory preset .Open Fifths./);
    await page.locator('[data-action="preset-confirm"]').click();
    // The second question, with the safe answer focused.
    assert.match(await page.textContent(".preset-bar .question"), /Restore factory presets brings it back/);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "preset-cancel");
    assert.deepEqual(
      (await native.calls(page)).filter((c) => c.name === "deletePreset"),
      [],
    );
    await page.locator('[data-action="preset-confirm"]').click();
    await idle(page);
    assert.deepEqual(await presetNotice(page), { kind: "done", text: "Deleted \u201cOpen Fifths\u201d" });
    assert.ok(!(await presetList.shown(page)).options.includes("Open Fifths"));

    await page.locator('[data-action="preset-list"]').click();
    await page.locator('[data-action="preset-restore"]').click();
    assert.match(await page.textContent(".preset-bar .question"), /factory presets back/);
    await page.locator('[data-action="preset-confirm"]').click();
    await idle(page);
    assert.deepEqual(await presetNotice(page), { kind: "done", text: "Factory presets restored" });
    assert.ok((await presetList.shown(page)).options.includes("Open Fifths"));
    await page.close();

    const { page: locked } = await browser.open({ added: true, presets, readOnly: true });
    await locked.locator('[data-action="preset-list"]').click();
    await locked.locator('[data-action="preset-restore"]').click();
    await locked.locator('[data-action="preset-confirm"]').click();
    await idle(locked);
    assert.deepEqual(await presetNotice(locked), {
      kind: "failed",
      text: "Could not restore the factory presets: the preset folder cannot be written",
    });
    await locked.close();
  });

  it("without restoreFactoryPresets the list offers no restore and the second question says so", async () => {
    const { page } = await browser.open({ presets, currentPreset: "Open Fifths" });
    assert.equal(await page.locator('[data-action="preset-restore"]').count(), 0);
    await page.locator('[data-action="preset-delete"]').click();
    await page.locator('[data-action="preset-confirm"]').click();
    assert.match(await page.textContent(".preset-bar .question"), /cannot be brought back from here/);
    await page.locator('[data-action="preset-cancel"]').click();
    await page.close();
  });
});

describe("Scala import", () => {
  const info = { name: "Werckmeister III", description: "Werckmeister's third temperament, 1691", noteCount: 12 };
  const importWith = async (page, nextImport) => {
    await page.evaluate((n) => {
      window.__native.nextImport = n;
    }, nextImport);
    await page.locator('[data-action="tuning-import"]').click();
    await settle(page);
    await settle(page);
  };

  it("shows the scale imported, the reason a file was refused, and nothing for a cancelled chooser", async () => {
    const { page } = await browser.open({ added: true, values: { Tuning: 4 } });
    assert.equal(await page.textContent("#scale-name"), "No Scala scale loaded");
    await importWith(page, { answer: "importScala done", info });
    assert.deepEqual(await noticeOf(page, "tuning-notice"), { kind: "done", text: "Imported \u201cWerckmeister III\u201d (12 notes)" });
    assert.equal(await page.textContent("#scale-name"), "Werckmeister III");
    assert.equal(await page.textContent("#scale-description"), info.description);
    assert.equal(await page.getAttribute('[data-panel="tuning"]', "data-scale"), "in-use");

    const refusal = "importScala failed: bad.scl, line 4: \u201c3/0\u201d is not a ratio or a cents value";
    await importWith(page, { answer: refusal });
    assert.deepEqual(await noticeOf(page, "tuning-notice"), {
      kind: "failed",
      text: "Could not import: bad.scl, line 4: \u201c3/0\u201d is not a ratio or a cents value",
    });
    assert.equal(await page.textContent("#scale-name"), "Werckmeister III", "the scale in use stays");
    await page.screenshot({ path: artifactPath("refused-scale-600x400.png") });

    await importWith(page, { answer: "importScala cancelled" });
    assert.equal(await noticeOf(page, "tuning-notice"), null);
    // Another tuning chosen: the scale stays loaded, shown as not in use.
    await native.set(page, { Tuning: 1 });
    assert.equal(await page.getAttribute('[data-panel="tuning"]', "data-scale"), "loaded");
    await page.close();
  });

  it("another scale of the Tunings folder is chosen from the list, read again as it opens", async () => {
    const { page } = await browser.open({ added: true, tuningInfo: info, scales: ["Werckmeister III", "Slendro"], values: { Tuning: 4 } });
    await page.evaluate(() => window.__native.scales.push("Bohlen-Pierce"));
    await page.locator('[data-action="tuning-scales"]').click();
    await page.waitForFunction(() => document.querySelector(".scale-popup").dataset.open === "true");
    assert.deepEqual(await page.$$eval(".scale-option", (l) => l.map((o) => o.dataset.scale)), [
      "Werckmeister III",
      "Slendro",
      "Bohlen-Pierce",
    ]);
    await page.locator(".scale-option", { hasText: "Slendro" }).click();
    await settle(page);
    await settle(page);
    assert.equal(await page.textContent("#scale-name"), "Slendro");
    assert.equal(await noticeOf(page, "tuning-notice"), null);
    // A scale gone from the folder meanwhile: the plug-in's reason is said.
    await page.locator('[data-action="tuning-scales"]').click();
    await page.waitForFunction(() => document.querySelector(".scale-popup").dataset.open === "true");
    await page.evaluate(() => window.__native.scales.splice(window.__native.scales.indexOf("Bohlen-Pierce"), 1));
    await page.locator(".scale-option", { hasText: "Bohlen-Pierce" }).click();
    await settle(page);
    assert.deepEqual(await noticeOf(page, "tuning-notice"), {
      kind: "failed",
      text: "Could not load \u201cBohlen-Pierce\u201d: no such scale in the Tunings folder",
    });
    assert.equal(await page.textContent("#scale-name"), "Slendro");
    await page.close();
  });

  it("a scale loaded at start is shown, and the plug-in's tuningChanged is followed", async () => {
    const { page } = await browser.open({ added: true, tuningInfo: info });
    assert.equal(await page.textContent("#scale-name"), "Werckmeister III");
    await page.evaluate(() => window.__native.emitRaw("tuningChanged", { name: "Slendro", description: "", noteCount: 5 }));
    await settle(page);
    assert.equal(await page.textContent("#scale-name"), "Slendro");
    assert.equal(await page.textContent("#scale-description"), "5 notes");
    await page.close();
  });
});
