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

  it("marks what the Classic engine ignores, and which of Feedback and Decay sets the ring", async () => {
    const { page } = await browser.open({ added: true, values: { MidiMode: true, Engine: 0 } });
    // The strings' and the added controls (MIDI mode's own marks are checked elsewhere).
    const marked = () =>
      page.$$eval(
        "[data-param]",
        (list, ids) =>
          Object.fromEntries(
            list
              .filter((e) => ids.includes(e.dataset.param) && e.classList.contains("idle"))
              .map((e) => [e.dataset.param, e.getAttribute("aria-label")]),
          ),
        ["Feedback", "Color", "SquareMode", "Engine", "DryGain", "WetGain", ...addedIds],
      );
    // Hovered as a user does: the page's own tooltip says why.
    const tipOf = async (id) => {
      await page.mouse.move(1, 1);
      await page.waitForFunction(() => document.getElementById("tooltip").hidden, null, { timeout: 3000 });
      await page.locator(`[data-param="${id}"]`).hover();
      await page.waitForFunction(() => !document.getElementById("tooltip").hidden, null, { timeout: 3000 });
      return page.textContent("#tooltip");
    };
    const refinedOnly = ["DecayMode", "Decay", "Coupling", "Limiter", "Velocity", "BendRange", "Glide", "Tuning"];

    // Classic: every control of the Refined strings is idle, and says so; Feedback
    // sets Classic's ring whatever DecayMode says.
    await native.set(page, { DecayMode: 1 });
    let idle = await marked();
    assert.deepEqual(Object.keys(idle).sort(), [...refinedOnly].sort());
    for (const id of refinedOnly) assert.match(idle[id], /\(Refined engine only/, id);
    assert.equal(idle.Limiter, "Limiter (Refined engine only: Classic's output is never limited)");
    assert.equal(await tipOf("Coupling"), "Coupling: Refined engine only");
    assert.equal(await tipOf("Tuning"), "Tuning: Refined engine only: Classic plays equal temperament");

    // Refined, chosen with a click: the engine's controls wake, and the remaining marks are each
    // control's own reason.
    await page.locator('[data-param="Engine"] [data-choice="1"]').click();
    await settle(page);
    assert.equal(await native.value(page, "Engine"), 1);
    idle = await marked();
    assert.deepEqual(idle, { Feedback: "Feedback (not used: the decay is set in seconds)" });
    assert.equal(await page.getAttribute('[data-param="Coupling"]', "data-tip"), null, "a working knob has no idle tip left");
    assert.equal(await tipOf("Limiter"), "Output limiter: keeps the output below full scale");
    await native.set(page, { DecayMode: 0 });
    assert.deepEqual(Object.keys(await marked()), ["Decay"]);
    assert.match(await page.getAttribute('[data-param="Decay"]', "aria-label"), /not used: Feedback sets the decay/);
    // Chord mode plays no notes: the MIDI panel's knobs say so, on either engine.
    await native.set(page, { MidiMode: false });
    idle = await marked();
    for (const id of ["Velocity", "BendRange", "Glide"]) assert.match(idle[id] ?? "", /used in MIDI mode only/, id);
    assert.equal(idle.Coupling, undefined);

    // Back to Classic: the engine's reason comes first again, and names are restored exactly.
    await native.set(page, { Engine: 0 });
    idle = await marked();
    assert.match(idle.Velocity, /\(Refined engine only\)$/);
    assert.equal(idle.Feedback, undefined);
    await native.set(page, { Engine: 1, MidiMode: true, DecayMode: 1 });
    assert.equal(await page.getAttribute('[data-param="Coupling"]', "aria-label"), "Coupling");
    assert.equal(await page.getAttribute('[data-param="Limiter"]', "aria-label"), "Limiter");
    assert.equal(await page.getAttribute('[data-param="Velocity"]', "aria-label"), "Velocity sensitivity");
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

  it("meters keep their cost: a tick that changes nothing on screen touches nothing, the extras included or left out", async () => {
    const strings = [{ sounding: true, level: 0.5, frequency: 220, tuningCents: 3.2 }];
    for (const [extras, next] of [
      [
        { gainReductionDb: 2.44, pedalDown: true, pedalHeld: [60] },
        { gainReductionDb: 2.41, pedalDown: true, pedalHeld: [60] },
      ],
      // A plug-in that says nothing of a limiter or a pedal: their hidden lights stay untouched.
      [{}, {}],
    ]) {
      const { page } = await browser.open({ added: true });
      await states(page, strings, extras);
      await page.waitForTimeout(400);
      await states(page, strings, extras);
      const mutations = await page.evaluate(
        ([s, x]) =>
          new Promise((done) => {
            const seen = [];
            const observer = new MutationObserver((list) =>
              seen.push(...list.map((m) => `${m.target.id || m.target.className} ${m.type} ${m.attributeName ?? ""}`)),
            );
            observer.observe(document.getElementById("app"), { subtree: true, childList: true, attributes: true, characterData: true });
            window.__native.sendStringStates(s, x);
            setTimeout(() => {
              observer.disconnect();
              done(seen);
            }, 60);
          }),
        [strings, next],
      );
      assert.deepEqual(mutations, [], JSON.stringify(extras));
      await page.close();
    }
  });

  it("a limiter that keeps working redraws its number a few times a second, its largest, and its LED only when the LED changes", async () => {
    const { page } = await browser.open({ added: true });
    await states(page, [{ sounding: true, level: 0.5, frequency: 220 }], { gainReductionDb: 2.05, pedalDown: false, pedalHeld: [] });
    // A second of events at the plug-in's rate, the reduction moving by tenths every time.
    const seen = await page.evaluate(
      () =>
        new Promise((done) => {
          const light = document.getElementById("gain-reduction");
          const texts = [];
          let writes = 0;
          const observer = new MutationObserver((list) => {
            writes += list.length;
            texts.push(light.querySelector(".gr-text").textContent);
          });
          observer.observe(light, { subtree: true, childList: true, attributes: true, characterData: true });
          let n = 0;
          const send = () => {
            if (n === 30) {
              observer.disconnect();
              done({ writes, texts, level: light.dataset.level });
              return;
            }
            const reduction = n === 12 ? 3.9 : 2 + (n % 7) / 10; // one short peak among 2.0 .. 2.6
            window.__native.sendStringStates([{ sounding: true, level: 0.5, frequency: 220 }], {
              gainReductionDb: reduction,
              pedalDown: false,
              pedalHeld: [],
            });
            n++;
            setTimeout(send, 33);
          };
          send();
        }),
    );
    assert.equal(seen.level, "light");
    // Every event would have been about 60 writes; a window of a quarter second gives a few.
    assert.ok(seen.writes >= 2 && seen.writes <= 12, `${seen.writes} writes: ${seen.texts.join(", ")}`);
    assert.ok(seen.texts.includes("-3.9 dB"), `the short peak was shown: ${seen.texts.join(", ")}`);
    await page.close();
  });

  it("a reading with more digits moves nothing beside the light", async () => {
    const { page } = await browser.open({ added: true });
    const layout = () =>
      page.$$eval(".panel, .gr", (l) =>
        l.map((e) => {
          const r = e.getBoundingClientRect();
          return [e.className, r.left, r.width].join(" ");
        }),
      );
    const seen = [];
    for (const gainReductionDb of [0, 2.4, 18.4, 48.8]) {
      await page.waitForTimeout(300); // past the number's hold
      await states(page, [], { gainReductionDb, pedalDown: false, pedalHeld: [] });
      seen.push(await layout());
    }
    assert.equal(await page.textContent(".gr-text"), "-48.8 dB");
    for (const s of seen.slice(1)) assert.deepEqual(s, seen[0]);
    await page.close();
  });
});
