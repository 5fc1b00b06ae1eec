// The controls of the parameters appended after Engine: present, bound and drawn when the plug-in
// announces their relays, absent (and nothing sent for them) when it does not; the limiter's light,
// the pedal and the tuning's cents from the live string states.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { addedParameters } from "../testing/parameters.mjs";
import { native, settle, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const addedIds = addedParameters().map((p) => p.id);
const states = (page, strings, extra) =>
  page.evaluate(([s, x]) => window.__native.sendStringStates(s, x), [strings, extra]).then(() => settle(page));

describe("added controls", () => {
  it("without their relays none is drawn, none is asked for, and the live extras stay away", async () => {
    const { page, problems } = await browser.open();
    for (const id of addedIds) assert.equal(await page.locator(`[data-param="${id}"]`).count(), 0, id);
    assert.equal(await page.locator('[data-panel="midi"], [data-panel="tuning"], #gain-reduction').count(), 0);
    const asked = (await native.messages(page)).filter((m) => addedIds.some((id) => m.eventId.endsWith(id)));
    assert.deepEqual(asked, []);
    // Extras sent anyway are harmless: shown where a place exists, ignored elsewhere.
    await states(page, [{ sounding: true, level: 0.3, frequency: 220, tuningCents: 4 }], {
      gainReductionDb: 3,
      pedalDown: true,
      pedalHeld: [],
    });
    assert.equal(await page.textContent(".panel-title >> nth=1"), "Mix");
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("with them, each shows its value and moves its parameter as a user would", async () => {
    const { page } = await browser.open({ added: true });
    const readouts = await page.evaluate((ids) => ids.map((id) => [id, window.virelune.text(id)]), addedIds);
    assert.deepEqual(Object.fromEntries(readouts), {
      DecayMode: "Feedback",
      Decay: "3.00 s",
      Coupling: "0.0%",
      Limiter: "on",
      Velocity: "0.0%",
      BendRange: "\u00b12 st",
      Glide: "0 ms",
      Tuning: "Equal",
    });
    await native.clear(page);
    await page.locator('[data-param="DecayMode"] [data-choice="1"]').click();
    await page.locator('[data-param="Limiter"]').click();
    await page.locator('[data-param="BendRange"]').focus();
    await page.keyboard.press("PageUp");
    await page.locator('[data-param="Tuning"] [data-step="1"]').click();
    // The skewed Decay steps by its travel: a key press moves it by a part of the knob's sweep, at
    // either end of the range.
    await page.locator('[data-param="Decay"]').focus();
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowUp");
    await settle(page);
    const last = Object.fromEntries((await native.changes(page)).map((c) => [c.id, c.value]));
    assert.equal(last.DecayMode, 1);
    assert.equal(last.Limiter, false);
    assert.equal(last.BendRange, 14);
    assert.equal(last.Tuning, 1);
    assert.ok(last.Decay > 0.05 && last.Decay < 0.2, String(last.Decay));
    await page.close();
  });

  it("shows which of Feedback and Decay sets the ring", async () => {
    const { page } = await browser.open({ added: true });
    const idle = () =>
      page.$$eval('[data-param="Feedback"], [data-param="Decay"]', (l) =>
        l.filter((e) => e.classList.contains("idle")).map((e) => e.dataset.param),
      );
    assert.deepEqual(await idle(), ["Decay"]);
    assert.match(await page.getAttribute('[data-param="Decay"]', "aria-label"), /not used: Feedback sets the decay/);
    await native.set(page, { DecayMode: 1 });
    assert.deepEqual(await idle(), ["Feedback"]);
    assert.match(await page.getAttribute('[data-param="Feedback"]', "aria-label"), /set in seconds/);
    await page.close();
  });

  it("the limiter's light follows its reduction, the pedal and the notes it holds show, and each string's cents against the tuning", async () => {
    const { page } = await browser.open({ added: true, values: { MidiMode: true }, heldNotes: [48, 52] });
    const gr = () =>
      page.evaluate(() => ({
        level: document.getElementById("gain-reduction").dataset.level,
        text: document.querySelector(".gr-text").textContent,
      }));
    await states(
      page,
      [
        { sounding: true, level: 0.3, frequency: 130.81, tuningCents: 0.4 },
        { sounding: true, level: 0.3, frequency: 164.8, tuningCents: -13.7 },
      ],
      {
        gainReductionDb: 0,
        pedalDown: false,
        pedalHeld: [],
      },
    );
    assert.deepEqual(await gr(), { level: "none", text: "0.0 dB" });
    assert.equal(await page.getAttribute("#pedal", "data-down"), "false");
    assert.deepEqual(await page.$$eval(".live-tuning-cents", (l) => l.slice(0, 2).map((e) => e.textContent)), ["0 ct", "-14 ct"]);
    assert.equal(await page.locator('[data-live="3"] .live-tuning').isVisible(), false, "no pitch, no cents");

    // Keys released under the pedal: their notes keep sounding, shown as the pedal's.
    await page.evaluate(() => window.__native.holdNotes([48]));
    await states(page, [], { gainReductionDb: 7.25, pedalDown: true, pedalHeld: [52, 55] });
    assert.deepEqual(await gr(), { level: "heavy", text: "-7.3 dB" });
    assert.equal(await page.getAttribute("#pedal", "data-down"), "true");
    assert.equal(await page.getAttribute("#pedal", "aria-label"), "Sustain pedal down");
    assert.equal(await page.textContent("#chord-readout"), "C3 E3 G3");
    assert.equal(await page.textContent("#chord-notes"), "Pedal holds E3 G3");
    const strips = await page.$$eval("[data-string-note]", (l) => l.slice(0, 3).map((e) => [e.textContent, e.classList.contains("pedal")]));
    assert.deepEqual(strips, [
      ["C3", false],
      ["E3", true],
      ["G3", true],
    ]);
    await page.close();
  });

  it("meters keep their cost: a tick that changes nothing on screen touches nothing, the extras included", async () => {
    const { page } = await browser.open({ added: true });
    const tick = [
      [{ sounding: true, level: 0.5, frequency: 220, tuningCents: 3.2 }],
      { gainReductionDb: 2.44, pedalDown: true, pedalHeld: [60] },
    ];
    await states(page, ...tick);
    await page.waitForTimeout(400);
    await states(page, ...tick);
    const mutations = await page.evaluate(
      ([s, x]) =>
        new Promise((done) => {
          let count = 0;
          const observer = new MutationObserver((list) => (count += list.length));
          observer.observe(document.getElementById("app"), { subtree: true, childList: true, attributes: true, characterData: true });
          window.__native.sendStringStates(s, { ...x, gainReductionDb: 2.41 });
          setTimeout(() => {
            observer.disconnect();
            done(count);
          }, 60);
        }),
      tick,
    );
    assert.equal(mutations, 0);
    await page.close();
  });
});
