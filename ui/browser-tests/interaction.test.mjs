// The packed page in Chromium: the wheel, accessible names and focus, the page's own tooltips, the
// engine switch and the corner grip.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { engineParameter, relayedParameters } from "../testing/parameters.mjs";
import { native, settle, startBrowser, presetList } from "./harness.mjs";

const sliders = [...relayedParameters(), engineParameter()].filter((p) => p.kind === "slider");

// One wheel notch of each control, without and with Shift, in the parameter's own units.
const wheelSteps = (id) =>
  ({
    Feedback: [0.01, 0.001],
    Color: [0.005, 0.0005],
    DryGain: [0.5, 0.1],
    WetGain: [0.5, 0.1],
    Chord: [1, 1],
    NoteNumber: [1, 1],
    Engine: [1, 1],
  })[id] ?? { Pitch: [1, 1], Fine: [1, 1], Pan: [0.01, 0.01], IndividualGain: [0.5, 0.1] }[id.replace(/\d$/, "")];

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual} is not ${expected}`);

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

async function wheelOver(page, selector, deltaY, shift = false) {
  const box = await page.locator(selector).first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.wheel(0, deltaY);
  if (shift) await page.keyboard.up("Shift");
  await settle(page);
}

/** The relay events of one control after `clear`, checked to be complete brackets of one value each. */
async function brackets(page, id) {
  const events = (await native.events(page, id)).filter((e) => e.eventType !== "requestInitialUpdate");
  assert.equal(events.length % 3, 0, `${id}: ${JSON.stringify(events)}`);
  const values = [];
  for (let i = 0; i < events.length; i += 3) {
    assert.deepEqual(
      events.slice(i, i + 3).map((e) => e.eventType),
      ["sliderDragStarted", "valueChanged", "sliderDragEnded"],
      `${id}: ${JSON.stringify(events)}`,
    );
    values.push(events[i + 1].value);
  }
  return values;
}

describe("wheel", () => {
  it("moves every knob and slider by one step of its own per notch, a finer one with Shift, each step one gesture", async () => {
    const start = { Chord: 4, NoteNumber: 50, Pitch3: 2, Fine4: -5, Pan5: 0.5, Feedback: 0.5 };
    const { page } = await browser.open({ values: start });
    for (const p of sliders) {
      const [step, fine] = wheelSteps(p.id);
      const from = p.id in start ? start[p.id] : p.defaultValue;
      const selector = `[data-param="${p.id}"]`;
      await native.clear(page);
      await wheelOver(page, selector, -100);
      await wheelOver(page, selector, -100, true);
      await wheelOver(page, selector, 100);
      const clamp = (v) => Math.min(p.max, Math.max(p.min, v));
      const expected = [clamp(from + step)];
      expected.push(clamp(expected[0] + fine), clamp(clamp(expected[0] + fine) - step));
      // A value that cannot move (Engine at its end) sends nothing.
      const moves = expected.filter((v, i) => Math.abs(v - (i === 0 ? from : expected[i - 1])) > 1e-9);
      const values = await brackets(page, p.id);
      assert.equal(values.length, moves.length, `${p.id}: ${values}`);
      values.forEach((v, i) => close(v, moves[i], `${p.id} wheel ${i}`));
      close(await native.value(page, p.id), expected[2], `${p.id} parameter`);
      assert.ok(
        (await native.changes(page)).every((c) => c.inGesture),
        p.id,
      );
    }
    await page.close();
  });

  it("adds up small touchpad deltas into steps, and does not scroll the page", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    for (let i = 0; i < 6; ++i) await wheelOver(page, '[data-param="DryGain"]', -20);
    close(await native.value(page, "DryGain"), 1.5, "120 pixels of small deltas are three steps of 40");
    assert.deepEqual(await page.evaluate(() => [scrollX, scrollY, document.scrollingElement.scrollTop]), [0, 0, 0]);
    await page.close();
  });

  it("the chord slots and the engine switch step with the wheel too; inert controls ignore it", async () => {
    const { page } = await browser.open({ omitRelays: ["Color"] });
    await wheelOver(page, '[data-param="Chord"]', -100);
    await wheelOver(page, '[data-param="Chord"]', -100);
    assert.equal(await native.value(page, "Chord"), 3);
    assert.equal(await page.locator('[data-param="Chord"] .segment.selected').textContent(), "3");
    await wheelOver(page, '[data-param="Engine"]', 100);
    assert.equal(await native.value(page, "Engine"), 0);
    await native.clear(page);
    await wheelOver(page, '[data-param="Color"]', -100);
    assert.deepEqual(await native.messages(page), []);
    await page.close();
  });
});

describe("names and focus", () => {
  it("every control has its own accessible name and shows when it has the keyboard focus", async () => {
    const { page } = await browser.open({ presets: [{ name: "A" }] });
    const report = await page.evaluate(() => {
      const controls = [...document.querySelectorAll("[data-param], button, select, input, [role=button], [tabindex]")].filter(
        (e) => e.getClientRects().length > 0,
      );
      const names = controls.map((e) => (e.getAttribute("aria-label") ?? e.textContent ?? "").trim());
      return { count: controls.length, names, unnamed: controls.filter((_, i) => names[i] === "").map((e) => e.outerHTML.slice(0, 60)) };
    });
    assert.deepEqual(report.unnamed, []);
    const duplicates = report.names.filter((n, i) => report.names.indexOf(n) !== i);
    assert.deepEqual(duplicates, [], "names that two controls share");
    assert.ok(report.names.includes("String 3 pitch") && report.names.includes("String engine"), JSON.stringify(report.names));

    // Tab through everything: each focused control draws an outline.
    const seen = new Set();
    for (let i = 0; i < report.count + 5; ++i) {
      await page.keyboard.press("Tab");
      const focus = await page.evaluate(() => {
        const e = document.activeElement;
        if (e === null || e === document.body) return null;
        const style = getComputedStyle(e);
        return { name: e.getAttribute("aria-label") ?? e.textContent, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      if (focus === null) continue;
      assert.ok(focus.outline !== "none" && focus.width > 0, `no visible focus on ${focus.name}`);
      seen.add(focus.name);
    }
    for (const name of ["Dry gain", "String 7 gain", "String engine", "Chord slot", "Preset", "Resize the window"])
      assert.ok(seen.has(name), `${name} is never focused`);
    await page.close();
  });

  it("arrow and page keys move the engine switch and the chord slots, each step one gesture", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await page.locator('[data-param="Engine"]').focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("PageUp");
    await page.locator('[data-param="Chord"]').focus();
    await page.keyboard.press("PageUp");
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.deepEqual(await brackets(page, "Engine"), [0, 1]);
    assert.deepEqual(await brackets(page, "Chord"), [2, 3]);
    await page.close();
  });
});

describe("tooltips", () => {
  async function tipReport(page, selector) {
    const target = page.locator(selector).first();
    await page.mouse.move(1, 1);
    await target.hover();
    await page.waitForFunction(() => !document.getElementById("tooltip").hidden, null, { timeout: 3000 });
    return page.evaluate((sel) => {
      const anchor = document.querySelector(sel);
      const tip = document.getElementById("tooltip").getBoundingClientRect();
      const problems = [];
      if (tip.left < 0 || tip.top < 0 || tip.right > innerWidth || tip.bottom > innerHeight)
        problems.push(`${sel}: tooltip outside the window ${JSON.stringify(tip)}`);
      const overlap = (a, b) =>
        Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
        Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
      for (const e of document.querySelectorAll("[data-param], button, select, input, #resize-grip, [data-tip]")) {
        if (e === anchor || e.contains(anchor) || anchor.contains(e) || e.id === "tooltip") continue;
        const r = e.getBoundingClientRect();
        if (r.width > 0 && overlap(tip, r) > 0.5) problems.push(`${sel}: tooltip covers ${e.getAttribute("aria-label") ?? e.textContent}`);
      }
      if (anchor.getAttribute("aria-describedby") !== "tooltip") problems.push(`${sel}: not described by the tooltip`);
      return { problems, text: document.getElementById("tooltip").textContent };
    }, selector);
  }

  for (const viewport of [
    { width: 600, height: 400 },
    { width: 1200, height: 800 },
  ]) {
    it(`${viewport.width} x ${viewport.height}: every tooltip stays inside the window and covers no other control`, async () => {
      const { page, problems } = await browser.open({ presets: [{ name: "Pad" }] }, viewport);
      await presetList.choose(page, "Pad");
      await page.locator('[data-action="preset-name"]').fill("New");
      await settle(page);
      const selectors = await page.$$eval("[data-tip]", (list) =>
        list
          .filter((e) => e.getClientRects().length > 0 && !e.disabled)
          .map((e, i) => {
            e.dataset.tipTest = String(i);
            return `[data-tip-test="${i}"]`;
          }),
      );
      assert.ok(selectors.length >= 15, `only ${selectors.length} tooltips`);
      const found = [];
      for (const selector of selectors) {
        const report = await tipReport(page, selector);
        assert.notEqual(report.text, "");
        found.push(...report.problems);
      }
      assert.deepEqual(found, []);
      // The two of the report: Save at the window's right edge, MIDI above Square.
      const save = await tipReport(page, '[data-action="preset-save"]');
      assert.match(save.text, /Save/);
      await page.mouse.move(1, 1);
      await page.waitForFunction(() => document.getElementById("tooltip").hidden);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("shows for keyboard focus too, and goes away on a click", async () => {
    const { page } = await browser.open();
    await page.locator('[data-param="Color"]').focus();
    await page.keyboard.press("Tab");
    await page.waitForFunction(() => !document.getElementById("tooltip").hidden);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.param), "SquareMode");
    assert.match(await page.textContent("#tooltip"), /Square mode/);
    await page.mouse.click(300, 390);
    assert.equal(await page.locator("#tooltip").isHidden(), true);
    await page.close();
  });
});

describe("engine switch", () => {
  it("shows the default engine (Refined) and sets the Engine choice through its slider relay", async () => {
    const { page } = await browser.open();
    const selected = () => page.locator('[data-param="Engine"] .segment.selected').textContent();
    assert.equal(await selected(), "Refined");
    assert.equal(await page.getAttribute('[data-param="Engine"]', "aria-valuetext"), "Refined");
    await native.clear(page);
    await page.locator('[data-param="Engine"] [data-choice="0"]').click();
    await settle(page);
    assert.deepEqual(await brackets(page, "Engine"), [0]);
    assert.equal(await native.value(page, "Engine"), 0);
    assert.equal(await selected(), "Classic");
    await native.set(page, { Engine: 1 });
    assert.equal(await selected(), "Refined");
    await page.close();
  });

  it("without the Engine relay the switch is inert and the rest works", async () => {
    const { page, problems } = await browser.open({ omitRelays: ["Engine"] });
    const engine = page.locator('[data-param="Engine"]');
    assert.equal(await engine.getAttribute("aria-disabled"), "true");
    const ids = await page.evaluate(() => window.virelune.ids());
    assert.equal(ids.length, 44, "the script interface lists the controls that have a relay");
    assert.ok(!ids.includes("Engine"));
    await native.clear(page);
    await engine.click({ force: true });
    await page.locator('[data-param="Pitch1"]').focus();
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.deepEqual([...new Set((await native.messages(page)).map((m) => m.eventId))], ["__juce__sliderPitch1"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("corner grip", () => {
  it("a drag asks resizeEditor for the window size under the pointer, one call at a time", async () => {
    const { page } = await browser.open();
    const grip = await page.locator("#resize-grip").boundingBox();
    assert.ok(grip.x + grip.width >= 599.5 && grip.y + grip.height >= 399.5, `grip not in the corner: ${JSON.stringify(grip)}`);
    await native.clear(page);
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 150, y + 100, { steps: 40 });
    await page.mouse.up();
    await page.waitForFunction(() => {
      const r = window.__native.resizes;
      return r.length > 0 && r.at(-1)[0] === 750 && r.at(-1)[1] === 500;
    });
    const resizes = await page.evaluate(() => window.__native.resizes);
    resizes.forEach(([w, h], i) => {
      assert.ok(Number.isInteger(w) && Number.isInteger(h), `${w}x${h}`);
      if (i > 0) assert.ok(w >= resizes[i - 1][0] && h >= resizes[i - 1][1], `not growing: ${JSON.stringify(resizes)}`);
    });
    // Each call waited for the previous answer.
    const calls = (await native.messages(page)).filter((m) => m.eventId === "__juce__invoke" && m.payload.name === "resizeEditor");
    assert.equal(calls.length, resizes.length);

    // Many moves within one frame make one call, with the last size.
    await native.clear(page);
    const burst = await page.evaluate(async () => {
      const grip = document.getElementById("resize-grip");
      const at = (type, x, y) =>
        grip.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, button: 0, buttons: 1, clientX: x, clientY: y }));
      at("pointerdown", 595, 395);
      for (let i = 1; i <= 40; ++i) at("pointermove", 595 + i * 3, 395 + i * 2);
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const during = window.__native.resizes.map((r) => [...r]);
      at("pointerup", 595 + 120, 395 + 80);
      return during;
    });
    assert.deepEqual(burst, [[720, 480]]);

    await native.clear(page);
    await page.locator("#resize-grip").focus();
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => window.__native.resizes.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__native.resizes), [[630, 420]]);
    await page.close();
  });

  it("is not drawn when the plug-in has no resizeEditor", async () => {
    const { page } = await browser.open({ functions: ["getAllPresets", "loadPreset", "getParameterDefaultValue", "dbgForJs"] });
    assert.equal(await page.locator("#resize-grip").count(), 0);
    await page.close();
  });
});
