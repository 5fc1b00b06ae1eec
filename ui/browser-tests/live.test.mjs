// The packed page in Chromium: the live strings fed by a scripted stream of "stringStates" events,
// the MIDI-mode view with the held notes, and capturing a chord from the keyboard.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { ringingChord } from "../testing/page-values.mjs";
import { artifactPath, native, settle, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const sendStates = async (page, strings, extra) => {
  await page.evaluate(([s, e]) => window.__native.sendStringStates(s, e), [strings, extra]);
  await settle(page);
};

const liveView = (page) =>
  page.$$eval("[data-live]", (views) =>
    views.map((v) => ({
      sounding: v.dataset.sounding === "true",
      note: v.querySelector(".live-note").textContent,
      cents: v.querySelector(".live-cents").textContent,
      freq: v.querySelector(".live-freq").textContent,
      bar: parseFloat(v.querySelector(".meter-fill").style.width || "0"),
      peak: v.querySelector(".meter-peak").hidden ? 0 : parseFloat(v.querySelector(".meter-peak").style.left || "0"),
      // Read with the rest: once events stop the meter falls, so a later read may find less.
      valueNow: v.querySelector('[role="meter"]').getAttribute("aria-valuenow"),
    })),
  );

// How far a bar may stand from the exact level, in % of the meter: the meters are drawn in whole
// device pixels, so half a pixel (and the 0.1 % the width is written in).
const barTolerance = (page) => page.$eval(".meter", (m) => 50 / (m.getBoundingClientRect().width * (window.devicePixelRatio || 1)) + 0.05);

// A C major chord from whole-sample delays at 44.1 kHz, as the Classic engine tunes them.
const ringing = [
  { sounding: true, level: 0.5, frequency: 44100 / 337 },
  { sounding: true, level: 0.25, frequency: 44100 / 267 },
  { sounding: true, level: 0.125, frequency: 44100 / 225 },
  { sounding: false, level: 0, frequency: 44100 / 168 },
];

describe("live strings", () => {
  it("each strip shows whether its string sounds, its level and the pitch its delay gives", async () => {
    const { page, problems } = await browser.open({ values: { Enabled1: true, Enabled2: true, Enabled3: true, Pitch2: 4, Pitch3: 7 } });
    assert.ok(
      (await liveView(page)).every((v) => !v.sounding && v.note === "-" && v.bar === 0),
      "silent before any event",
    );
    // The bars fall 30 dB a second (50 % of the meter) from an event until the next: a read that
    // comes late (a loaded machine) finds them lower by what that time allows.
    const now = () => page.evaluate(() => performance.now());
    const sent = await now();
    await sendStates(page, ringing);
    const view = await liveView(page);
    const fallen = (50 * ((await now()) - sent)) / 1000;
    assert.deepEqual(
      view.slice(0, 4).map((v) => [v.sounding, v.note, v.cents, v.freq]),
      [
        [true, "C3", "+1 ct", "130.9 Hz"],
        [true, "E3", "+4 ct", "165.2 Hz"],
        [true, "G3", "0 ct", "196.0 Hz"],
        // A string with a delay but no sound still shows the pitch it would give.
        [false, "C4", "+6 ct", "262.5 Hz"],
      ],
    );
    assert.ok(view.slice(4).every((v) => !v.sounding && v.note === "-" && v.freq === "-"));
    // Meters on -60..0 dB: 0.5 is -6 dB (90%), 0.25 -12 dB (80%), 0.125 -18 dB (70%).
    const tolerance = await barTolerance(page);
    assert.ok(tolerance < 1, `a pixel is under 2 % of the meter: ${tolerance}`);
    for (const [i, expected] of [90, 80, 70, 0].entries())
      assert.ok(
        view[i].bar <= expected + tolerance && view[i].bar >= Math.max(0, expected - fallen) - tolerance,
        `string ${i + 1}: ${view[i].bar} (${expected}, up to ${fallen.toFixed(1)} fallen)`,
      );
    // A bar moves in steps of a device pixel of the meter as shown: a finer step would draw frames that show nothing new.
    const pixels = Math.round(await page.$eval(".meter", (m) => m.getBoundingClientRect().width * (window.devicePixelRatio || 1)));
    for (const v of view) {
      const steps = (v.bar / 100) * pixels;
      assert.ok(Math.abs(steps - Math.round(steps)) <= pixels * 0.0005 + 1e-9, `bar ${v.bar} % is ${steps} steps of ${pixels}`);
    }
    const valueNow = parseFloat(view[0].valueNow);
    assert.ok(valueNow <= -6.0 + 0.05 && valueNow >= -6.0 - (60 * fallen) / 100 - 0.05, `aria-valuenow ${view[0].valueNow}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("a stream at 30 Hz: the bar follows the level and falls back; the peak holds, then falls too", async () => {
    const { page } = await browser.open();
    const now = () => page.evaluate(() => performance.now());
    await sendStates(page, [{ sounding: true, level: 1, frequency: 220 }]);
    const start = await now();
    for (let i = 0; i < 9; ++i) {
      await sendStates(page, [{ sounding: true, level: 0.01, frequency: 220 }]);
      await page.waitForTimeout(33);
    }
    const [held, end] = await Promise.all([liveView(page).then((v) => v[0]), now()]);
    // The bar falls 30 dB a second (50 % of the -60..0 dB meter) from full scale, down to the
    // level that keeps coming (-40 dB, 33 %); the peak holds for 1.2 s. How far it has fallen
    // depends on how long the ticks took (longer on a loaded machine).
    const seconds = (end - start) / 1000;
    const expectedBar = Math.max(100 / 3, 100 - 50 * seconds);
    assert.ok(held.bar < 95 && Math.abs(held.bar - expectedBar) <= 6, `the bar falls from the peak: ${held.bar} % after ${seconds} s`);
    if (seconds < 1.1) assert.ok(held.peak > 99, `the peak mark holds: ${held.peak} after ${seconds} s`);

    // The stream stops (silence from here): the meter falls to rest by itself.
    await sendStates(page, [{ sounding: false, level: 0, frequency: 0 }]);
    await page.waitForTimeout(2600);
    const rest = (await liveView(page))[0];
    assert.ok(rest.bar === 0, `bar ${rest.bar}`);
    assert.ok(rest.peak < 90, `the peak fell after its hold: ${rest.peak}`);
    assert.equal(rest.note, "-");
    assert.equal(rest.sounding, false);
    await page.close();
  });

  it("a tick that would show what is shown writes nothing; a change writes only in its own strip", async () => {
    // The events come 30 ms apart, well within the page's idle time (150 ms in liveStringsDriver),
    // so that the meters never start falling by themselves. Each event reaches the page between
    // its own send and the next one, so two sends at most 75 ms apart keep every gap between
    // events under 150 ms. A loaded machine can stall the page's timers for longer: a run where
    // that happened is measured again on a fresh page.
    const attempt = async () => {
      const { page } = await browser.open();
      const written = await page.evaluate(async (ringingStrings) => {
        const n = window.__native;
        const sends = [];
        const send = (strings) => {
          sends.push(performance.now());
          n.sendStringStates(strings);
        };
        const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
        const strips = [...document.querySelectorAll("[data-live]")];
        const changes = [];
        const observer = new MutationObserver((list) => {
          for (const m of list) changes.push(Number(strips.find((s) => s.contains(m.target))?.dataset.live ?? 0));
        });
        const collect = () => {
          changes.push(...observer.takeRecords().map((m) => Number(strips.find((s) => s.contains(m.target))?.dataset.live ?? 0)));
          return [...new Set(changes.splice(0))].sort();
        };
        send(ringingStrings);
        await pause(40);
        for (const s of strips) observer.observe(s, { subtree: true, attributes: true, characterData: true, childList: true });
        const result = {};
        for (let i = 0; i < 3; ++i) {
          send(ringingStrings);
          await pause(30);
        }
        result.same = collect();
        // Far less than a step of the meter, and the same pitch.
        send(ringingStrings.map((s) => ({ ...s, level: s.level * 1.0005 })));
        await pause(30);
        result.belowAStep = collect();
        const louder = ringingStrings.map((s, i) => (i === 1 ? { ...s, level: 0.5 } : s));
        send(louder);
        await pause(30);
        result.louder = collect();
        send(louder.map((s, i) => (i === 2 ? { ...s, frequency: 440 } : s)));
        await pause(30);
        result.pitch = collect();
        sends.push(performance.now()); // (the last event has reached the page by now)
        observer.disconnect();
        const longest = Math.max(...sends.slice(1).map((t, i) => t - sends[i]));
        return { result, steady: longest < 75 };
      }, ringing);
      return { page, ...written };
    };

    let run = await attempt();
    for (let tries = 1; !run.steady && tries < 5; ++tries) {
      await run.page.close();
      run = await attempt();
    }
    const { page, result } = run;
    assert.ok(run.steady, "in five runs the page's timers never kept the events within its idle time");
    assert.deepEqual(result, { same: [], belowAStep: [], louder: [2], pitch: [3] });
    const view = await liveView(page);
    assert.ok(Math.abs(view[1].bar - 90) <= (await barTolerance(page)), `string 2 shows -6 dB: ${view[1].bar}`);
    assert.equal(view[2].note, "A4");
    await page.close();
  });

  it("malformed events leave the strips silent, with no errors, and the next good one shows", async () => {
    const { page, problems } = await browser.open();
    await page.evaluate(() => {
      const n = window.__native;
      n.emitRaw("stringStates", null);
      n.emitRaw("stringStates", { strings: "loud" });
      n.emitRaw("stringStates", { strings: [{ sounding: true, level: "x", frequency: -1 }, null, 5], heldNotes: ["C4", 300] });
      n.emitRaw("stringStates", [1, 2, 3]);
    });
    await settle(page);
    const view = await liveView(page);
    assert.ok(
      view.every((v) => v.bar === 0 && v.note === "-" && !/NaN|undefined|Infinity/.test(v.freq + v.cents)),
      JSON.stringify(view),
    );
    assert.deepEqual(problems, []);
    await sendStates(page, [{ sounding: true, level: 0.5, frequency: 440 }]);
    assert.equal((await liveView(page))[0].note, "A4");
    await page.close();
  });
});

describe("MIDI mode", () => {
  it("dims and labels what does not apply, keeps it readable, and shows the held notes where the chord stands", async () => {
    const { page } = await browser.open({ values: { Enabled1: true, Pitch1: 3, Chord: 2 } });
    const unused = () => page.$$eval(".idle", (list) => list.map((e) => e.dataset.param).sort());
    assert.deepEqual(await unused(), []);
    await native.set(page, { MidiMode: true });
    assert.deepEqual(await unused(), ["Chord", "NoteNumber", "On", "Pitch1", "Pitch2", "Pitch3", "Pitch4", "Pitch5", "Pitch6", "Pitch7"]);
    assert.match(await page.getAttribute('[data-param="NoteNumber"]', "aria-label"), /not used in MIDI mode/);
    assert.equal(await page.getAttribute('[data-param="Pitch1"]', "aria-valuetext"), "+3 st", "still readable");
    assert.match(await page.getAttribute('[data-param="Pitch1"]', "data-tip"), /not used in MIDI mode/);
    assert.equal(await page.textContent("#chord-readout"), "No MIDI notes held");

    await page.evaluate(() => window.__native.holdNotes([64, 48, 55]));
    await sendStates(page, []);
    assert.equal(await page.textContent("#chord-readout"), "C3 G3 E4");
    assert.equal(await page.evaluate(() => window.virelune.chord()), "C3 G3 E4");
    const stripNotes = await page.$$eval("[data-string-note]", (n) => n.map((x) => x.textContent));
    assert.deepEqual(stripNotes, ["C3", "G3", "E4", "MIDI", "MIDI", "MIDI", "MIDI"]);

    // More notes than strings: the seven lowest, lowest on string 1.
    await page.evaluate(() => window.__native.holdNotes([72, 36, 40, 43, 47, 50, 53, 57, 60]));
    await sendStates(page, []);
    assert.equal(await page.textContent("#chord-readout"), "C2 E2 G2 B2 D3 F3 A3");

    await page.evaluate(() => window.__native.holdNotes([]));
    await sendStates(page, []);
    assert.equal(await page.textContent("#chord-readout"), "No MIDI notes held");

    await native.set(page, { MidiMode: false });
    assert.deepEqual(await unused(), []);
    assert.equal(await page.textContent("#chord-readout"), "D#");
    await page.close();
  });
});

describe("capture", () => {
  const shownCapture = (page) =>
    page.evaluate(() => ({
      state: document.querySelector(".chord-text").dataset.state,
      headline: document.getElementById("chord-readout").textContent,
      detail: document.getElementById("chord-notes").textContent,
    }));
  const capture = async (page, state) => {
    await page.locator('[data-action="chord-capture"]').click();
    await page.waitForFunction((s) => document.querySelector(".chord-text").dataset.state === s, state);
    return shownCapture(page);
  };

  it("stores the held notes into the selected slot and shows what was stored", async () => {
    const { page } = await browser.open({ values: { Chord: 3 }, heldNotes: [62, 50, 57] });
    await native.clear(page);
    assert.deepEqual(await capture(page, "capture-stored"), {
      state: "capture-stored",
      headline: "Captured into slot 3",
      detail: "D3 A3 D4",
    });
    const calls = (await native.calls(page)).filter((c) => c.name === "captureChord");
    assert.deepEqual(calls, [{ name: "captureChord", params: [3] }]);
    // The scripted plug-in recalls the slot it stored: the chord is the captured one.
    assert.equal(await page.evaluate(() => window.virelune.chord()), "D A");
    assert.equal(await page.getAttribute('[data-param="NoteNumber"]', "aria-valuetext"), "D3");
    await page.close();
  });

  it("with no note held says so and claims no capture, whichever way the plug-in answers it", async () => {
    // Today's plug-in answers an empty list; the next one a failure naming the reason.
    for (const added of [false, true]) {
      const { page } = await browser.open({ added, values: { Chord: 2, Enabled1: true } });
      const shown = await capture(page, "capture-empty");
      assert.deepEqual(shown, { state: "capture-empty", headline: "No notes held", detail: "Nothing was captured" }, `added ${added}`);
      assert.doesNotMatch(await page.textContent(".chord-text"), /captured into/i);
      await page.close();
    }
    // Any other failure is said with its reason; so is a plug-in that never answers.
    const { page } = await browser.open({ answers: { captureChord: "captureChord failed: the chord memory is busy" } });
    assert.deepEqual(await capture(page, "capture-failed"), {
      state: "capture-failed",
      headline: "Capture failed",
      detail: "the chord memory is busy",
    });
    await page.close();
  });

  it("works in MIDI mode too, and is off without the native function", async () => {
    const { page } = await browser.open({ values: { MidiMode: true, Chord: 5 }, heldNotes: [40] });
    assert.deepEqual(await capture(page, "capture-stored"), { state: "capture-stored", headline: "Captured into slot 5", detail: "E2" });
    await page.close();

    const { page: older, problems } = await browser.open({ functions: ["getAllPresets", "dbgForJs", "getParameterDefaultValue"] });
    assert.equal(await older.locator('[data-action="chord-capture"]').isDisabled(), true);
    assert.deepEqual(problems, []);
    await older.close();
  });
});

describe("pictures", () => {
  it("keeps pictures of ringing strings at 600 x 400 and 1200 x 800, and of MIDI mode with held notes", async () => {
    const shots = [
      ["live-600x400.png", { width: 600, height: 400 }, {}],
      ["live-1200x800.png", { width: 1200, height: 800 }, {}],
      ["midi-600x400.png", { width: 600, height: 400 }, { MidiMode: true }],
    ];
    for (const [name, viewport, extra] of shots) {
      const { page } = await browser.open(
        {
          values: { ...ringingChord, ...extra },
          heldNotes: extra.MidiMode ? [43, 55, 59, 62] : [],
          presets: [{ name: "Pad 2", factory: true }, { name: "Pad 10", factory: true }, { name: "Mine" }],
        },
        viewport,
      );
      const strings = extra.MidiMode
        ? [98, 196, 246.9, 293.7].map((f, i) => ({ sounding: true, level: 0.5 / (i + 1), frequency: 44100 / Math.round(44100 / f) }))
        : ringing.map((s, i) => (i === 3 ? { ...s, sounding: true, level: 0.05, frequency: 44100 / 167 } : s));
      for (let i = 0; i < 6; ++i) {
        await sendStates(page, i === 0 ? strings.map((s) => ({ ...s, level: Math.min(1, s.level * 1.6) })) : strings);
        await page.waitForTimeout(33);
      }
      await page.mouse.move(viewport.width / 2, viewport.height - 2);
      await page.screenshot({ path: artifactPath(name) });
      await page.close();
    }
  });
});
