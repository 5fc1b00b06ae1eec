// The packed page in Chromium against the scripted native side: what each control sends.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { engineParameter, relayedParameters } from "../testing/parameters.mjs";
import { native, settle, startBrowser } from "./harness.mjs";

const parameters = relayedParameters();
const sliders = parameters.filter((p) => p.kind === "slider");
const toggles = parameters.filter((p) => p.kind === "toggle");

// One arrow-key step of each control, in the parameter's own units.
const arrowStep = (id) =>
  ({ Feedback: 0.01, Color: 0.005, DryGain: 0.5, WetGain: 0.5, Chord: 1, NoteNumber: 1 })[id] ??
  { Pitch: 1, Fine: 1, Pan: 0.01, IndividualGain: 0.5 }[id.replace(/\d$/, "")];

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual} is not ${expected}`);

/** Checks that `events` is one bracket around value changes and returns the values. */
function bracketedValues(events, what) {
  assert.ok(events.length >= 3, `${what}: ${JSON.stringify(events)}`);
  assert.equal(events[0].eventType, "sliderDragStarted", what);
  assert.equal(events.at(-1).eventType, "sliderDragEnded", what);
  const inner = events.slice(1, -1);
  assert.ok(
    inner.every((e) => e.eventType === "valueChanged"),
    `${what}: ${JSON.stringify(events)}`,
  );
  return inner.map((e) => e.value);
}

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

describe("startup", () => {
  it("loads from the archive alone, asks every relay for its state and does not wait for dbgForJs", async () => {
    const { page, problems } = await browser.open();
    const messages = await native.messages(page);
    for (const p of parameters) {
      const prefix = p.kind === "toggle" ? "__juce__toggle" : "__juce__slider";
      assert.ok(
        messages.some((m) => m.eventId === prefix + p.id && m.payload?.eventType === "requestInitialUpdate"),
        `no requestInitialUpdate for ${p.id}`,
      );
    }
    const calls = await native.allCalls(page);
    assert.ok(
      calls.some((c) => c.name === "dbgForJs"),
      "the page sends its diagnostics",
    );
    // The page went on to fetch its preset list and draw the values although dbgForJs never answers.
    assert.ok(calls.some((c) => c.name === "getAllPresets"));
    assert.equal(await page.getAttribute('[data-param="WetGain"]', "aria-valuetext"), "-15.0 dB");
    assert.equal(await page.getAttribute('[data-param="On"]', "aria-checked"), "true");
    assert.deepEqual(await page.evaluate(() => window.__native.badMessages), []);
    assert.deepEqual(problems, []);
    assert.deepEqual(browser.foreign, [], "the page fetched something from outside the archive");
    assert.deepEqual(
      browser.requests.filter((r) => r.status !== 200),
      [],
    );
    await page.close();
  });

  it("shows every relayed control, each bound to the relay of its name", async () => {
    const { page } = await browser.open();
    for (const p of parameters) {
      const control = page.locator(`[data-param="${p.id}"]`);
      assert.equal(await control.count(), 1, p.id);
      assert.equal(await control.getAttribute("role"), p.kind === "toggle" ? "switch" : "slider", p.id);
      if (p.kind === "slider") {
        close(Number(await control.getAttribute("aria-valuemin")), p.min, `${p.id} min`);
        close(Number(await control.getAttribute("aria-valuemax")), p.max, `${p.id} max`);
        close(Number(await control.getAttribute("aria-valuenow")), p.defaultValue, `${p.id} value`);
      } else {
        assert.equal(await control.getAttribute("aria-checked"), String(p.defaultValue), p.id);
      }
    }
    await page.close();
  });
});

describe("keyboard", () => {
  it("each slider steps by keys in its own units, each step one bracketed change", async () => {
    const { page } = await browser.open();
    for (const p of sliders) {
      const control = page.locator(`[data-param="${p.id}"]`);
      await control.focus();
      await native.clear(page);
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowRight"); // already at the end: nothing to send
      await page.keyboard.press("Home");
      await page.keyboard.press("ArrowLeft"); // already at the start
      await settle(page);
      const events = await native.events(page, p.id);
      assert.equal(events.length, 9, `${p.id}: ${JSON.stringify(events)}`);
      const values = [0, 3, 6].map((i) => bracketedValues(events.slice(i, i + 3), p.id)[0]);
      close(values[0], p.defaultValue + arrowStep(p.id), `${p.id} arrow up`);
      close(values[1], p.max, `${p.id} end`);
      close(values[2], p.min, `${p.id} home`);
      const changes = await native.changes(page);
      assert.ok(changes.length === 3 && changes.every((c) => c.id === p.id && c.inGesture), `${p.id}: ${JSON.stringify(changes)}`);
      close(await native.value(page, p.id), p.min, `${p.id} parameter`);
    }
    await page.close();
  });

  it("page keys take big steps and stay inside the range", async () => {
    const { page } = await browser.open({ values: { Pitch2: 20, DryGain: -57 } });
    const cases = [
      ["Pitch2", "PageUp", 24],
      ["Pitch2", "PageDown", 12],
      ["Pitch2", "ArrowDown", 11],
      ["DryGain", "PageDown", -60],
      ["DryGain", "PageUp", -54],
      ["NoteNumber", "PageUp", 60],
      ["Fine5", "PageDown", -10],
      ["Pan7", "PageUp", 0.1],
    ];
    for (const [id, key, expected] of cases) {
      await page.locator(`[data-param="${id}"]`).focus();
      await page.keyboard.press(key);
      await settle(page);
      close(await native.value(page, id), expected, `${id} after ${key}`);
    }
    await page.close();
  });

  it("toggles flip with click, Space and Enter and send true or false", async () => {
    const { page } = await browser.open();
    for (const p of toggles) {
      const control = page.locator(`[data-param="${p.id}"]`);
      await native.clear(page);
      await control.click();
      await settle(page);
      assert.equal(await native.value(page, p.id), !p.defaultValue, `${p.id} after click`);
      assert.equal(await control.getAttribute("aria-checked"), String(!p.defaultValue));
      await control.focus();
      await page.keyboard.press("Space");
      await settle(page);
      await page.keyboard.press("Enter");
      await settle(page);
      const sent = (await native.events(page, p.id)).map((e) => e.value);
      assert.deepEqual(sent, [!p.defaultValue, p.defaultValue, !p.defaultValue], p.id);
    }
    await page.close();
  });

  it("shows where the keyboard focus is", async () => {
    const { page } = await browser.open();
    await page.locator('[data-param="Feedback"]').focus();
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return { param: e?.getAttribute("data-param"), outline: getComputedStyle(e).outlineStyle };
    });
    assert.equal(focused.param, "Color");
    assert.notEqual(focused.outline, "none");
    await page.close();
  });
});

describe("pointer", () => {
  async function drag(page, selector, dx, dy, steps = 8) {
    const box = await page.locator(selector).boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps });
    await page.mouse.up();
    await settle(page);
  }

  it("a knob drag is one bracket of rising values on the parameter's grid", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await drag(page, '[data-param="DryGain"]', 0, -40);
    const values = bracketedValues(await native.events(page, "DryGain"), "DryGain");
    assert.ok(values.length >= 4, `only ${values.length} values`);
    values.forEach((v, i) => {
      assert.ok(i === 0 || v > values[i - 1], `not rising: ${values}`);
      assert.ok(Math.abs(v * 10 - Math.round(v * 10)) < 1e-6, `off the 0.1 dB grid: ${v}`);
    });
    assert.ok(values.at(-1) > 0 && values.at(-1) <= 12, `${values.at(-1)}`);
    const gestures = await native.gestures(page);
    assert.deepEqual(gestures, [
      { id: "DryGain", type: "begin" },
      { id: "DryGain", type: "end" },
    ]);
    assert.ok((await native.changes(page)).every((c) => c.inGesture));
    await page.close();
  });

  it("a bar drag to the left lowers pan below centre, within -1..1", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await drag(page, '[data-param="Pan3"]', -300, 0, 12);
    const values = bracketedValues(await native.events(page, "Pan3"), "Pan3");
    values.forEach((v, i) => assert.ok(v < 0 && (i === 0 || v < values[i - 1]), `${values}`));
    close(values.at(-1), -1, "dragged past the end");
    close(await native.value(page, "Pan3"), -1, "parameter");
    assert.equal(await page.getAttribute('[data-param="Pan3"]', "aria-valuetext"), "L100");
    await page.close();
  });

  it("pitch drags in whole semitones", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await drag(page, '[data-param="Pitch6"]', 30, 0, 10);
    const values = bracketedValues(await native.events(page, "Pitch6"), "Pitch6");
    assert.ok(
      values.every((v) => Number.isInteger(v) && v > 0 && v <= 24),
      `${values}`,
    );
    await page.close();
  });

  it("the chord buttons set the slot under the pointer, a sweep being one bracket", async () => {
    const { page } = await browser.open();
    const segment = (n) => page.locator(`[data-param="Chord"] [data-slot="${n}"]`).boundingBox();
    await native.clear(page);
    const b5 = await segment(5);
    await page.mouse.click(b5.x + b5.width / 2, b5.y + b5.height / 2);
    await settle(page);
    assert.deepEqual(bracketedValues(await native.events(page, "Chord"), "click"), [5]);
    assert.equal(await native.value(page, "Chord"), 5);

    await native.clear(page);
    const b2 = await segment(2);
    const b8 = await segment(8);
    await page.mouse.move(b2.x + b2.width / 2, b2.y + 5);
    await page.mouse.down();
    await page.mouse.move(b8.x + b8.width / 2, b8.y + 5, { steps: 12 });
    await page.mouse.up();
    await settle(page);
    const values = bracketedValues(await native.events(page, "Chord"), "sweep");
    assert.deepEqual(values, [2, 3, 4, 5, 6, 7, 8]);
    assert.equal(await page.locator('[data-param="Chord"] .segment.selected').textContent(), "8");
    await page.close();
  });

  it("a click that does not move a slider sends nothing", async () => {
    const { page } = await browser.open();
    await native.clear(page);
    await page.locator('[data-param="Feedback"]').click();
    await page.locator('[data-param="Fine2"]').click();
    await settle(page);
    assert.deepEqual(await native.events(page, "Feedback"), []);
    assert.deepEqual(await native.events(page, "Fine2"), []);
    await page.close();
  });

  it("the same drag in design pixels gives the same value at every window size", async () => {
    const results = [];
    for (const [viewport, factor] of [
      [{ width: 600, height: 400 }, 1],
      [{ width: 1500, height: 1000 }, 2.5],
    ]) {
      const { page } = await browser.open({}, viewport);
      await drag(page, '[data-param="Feedback"]', 0, -32 * factor, 8);
      results.push(await native.value(page, "Feedback"));
      await page.close();
    }
    assert.ok(results[0] > 0.6, `${results}`);
    close(results[1], results[0], "value after the scaled drag");
  });
});

describe("reset to default", () => {
  it("double-click and the reset keys ask getParameterDefaultValue and set the answer", async () => {
    const moved = { DryGain: -20, Pan2: 0.5, NoteNumber: 61, Feedback: 0.9, Pitch4: -7, Color: 0.8, Chord: 6 };
    const { page } = await browser.open({ values: moved });
    const cases = [
      ["DryGain", "dblclick", 0],
      ["Pan2", "r", 0],
      ["NoteNumber", "Delete", 48],
      ["Feedback", "Backspace", 0.5],
      ["Pitch4", "dblclick", 0],
      ["Color", "dblclick", 0.5],
      ["Chord", "Delete", 1],
    ];
    for (const [id, how, expected] of cases) {
      await native.clear(page);
      const control = page.locator(`[data-param="${id}"]`);
      if (how === "dblclick") await control.dblclick();
      else {
        await control.focus();
        await page.keyboard.press(how);
      }
      await settle(page);
      const asked = (await native.calls(page)).filter((c) => c.name === "getParameterDefaultValue");
      assert.deepEqual(asked, [{ name: "getParameterDefaultValue", params: [id] }], `${id} by ${how}`);
      close(await native.value(page, id), expected, `${id} by ${how}`);
      const values = bracketedValues(await native.events(page, id), `${id} by ${how}`);
      close(values.at(-1), expected, `${id} sent value`);
    }
    await page.close();
  });

  it("toggles reset too, and a control already at its default sends no value", async () => {
    const { page } = await browser.open({ values: { On: false, Enabled4: true } });
    await native.clear(page);
    await page.locator('[data-param="On"]').dblclick();
    await page.locator('[data-param="Enabled4"]').focus();
    await page.keyboard.press("Delete");
    await page.locator('[data-param="WetGain"]').dblclick();
    await settle(page);
    assert.equal(await native.value(page, "On"), true);
    assert.equal(await native.value(page, "Enabled4"), false);
    assert.deepEqual(
      (await native.calls(page))
        .filter((c) => c.name === "getParameterDefaultValue")
        .map((c) => c.params[0])
        .sort(),
      ["Enabled4", "On", "WetGain"],
    );
    assert.deepEqual(
      (await native.events(page, "WetGain")).filter((e) => e.eventType !== "requestInitialUpdate"),
      [],
    );
    await page.close();
  });

  it("typing in the preset name field resets nothing", async () => {
    const { page } = await browser.open();
    await page.locator('[data-action="preset-name"]').fill("abc");
    await native.clear(page);
    await page.locator('[data-action="preset-name"]').press("Backspace");
    await page.locator('[data-action="preset-name"]').press("r");
    await settle(page);
    assert.deepEqual(await native.calls(page), []);
    assert.equal(await page.locator('[data-action="preset-name"]').inputValue(), "abr");
    await page.close();
  });
});

describe("script interface (window.virelune)", () => {
  it("moves every control as a user would and reads back what the page shows", async () => {
    const { page } = await browser.open();
    assert.deepEqual((await page.evaluate(() => window.virelune.ids())).sort(), [...parameters, engineParameter()].map((p) => p.id).sort());
    const targets = Object.fromEntries(
      parameters.map((p) => [p.id, p.kind === "toggle" ? !p.defaultValue : p.min + (p.max - p.min) * 0.25]),
    );
    await native.clear(page);
    const accepted = await page.evaluate((t) => Object.entries(t).map(([id, v]) => window.virelune.set(id, v)), targets);
    assert.ok(accepted.every(Boolean));
    await settle(page);
    for (const p of parameters) {
      const expected = targets[p.id];
      if (p.kind === "toggle") {
        assert.equal(await native.value(page, p.id), expected, p.id);
        assert.equal(await page.evaluate((id) => window.virelune.get(id), p.id), expected, p.id);
      } else {
        const snapped = p.min + p.interval * Math.round((expected - p.min) / p.interval);
        close(await native.value(page, p.id), snapped, p.id);
        bracketedValues(await native.events(page, p.id), p.id);
      }
    }
    assert.equal(await page.evaluate(() => window.virelune.text("DryGain")), "-42.0 dB");
    assert.equal(await page.evaluate(() => window.virelune.text("NoteNumber")), "C2");
    assert.match(await page.evaluate(() => window.virelune.chord()), /MIDI/);
    // On was switched off with the rest, but MIDI mode plays its held notes whatever On says:
    // the readout says MIDI mode, not "Strings off", and the power switch says it is not used.
    assert.notEqual(await page.textContent("#chord-readout"), "Strings off");
    assert.match(await page.getAttribute("button.toggle.power", "data-tip"), /not used in MIDI mode/);
    await page.evaluate(() => [window.virelune.set("MidiMode", false), window.virelune.set("On", true)]);
    await settle(page);
    // Every string on, 12 semitones below the base note C2: all play C1.
    assert.equal(await page.evaluate(() => window.virelune.chord()), "C");
    assert.equal(await page.textContent("#chord-notes"), Array(7).fill("C1").join("  "));

    await native.set(page, { Pan6: -0.3, Enabled6: false });
    assert.equal(await page.evaluate(() => window.virelune.text("Pan6")), "L30");
    assert.equal(await page.evaluate(() => window.virelune.get("Enabled6")), false);
    assert.deepEqual(
      await page.evaluate(() => [window.virelune.set("DelaySamples", 5), window.virelune.set("On", 1), window.virelune.get("Nope")]),
      [false, false, null],
    );
    await page.close();
  });
});
