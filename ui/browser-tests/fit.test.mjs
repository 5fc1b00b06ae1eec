// Every text on the page measured against what holds it: no smaller than 10 px at the design
// size, never cut off (but where it ends in an ellipsis and its tooltip holds the whole text),
// never over another text or control. At each size the editor allows, in chord and MIDI mode, with
// and without the controls of the parameters appended after Engine, with the widest readouts.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { widestValues } from "../testing/page-values.mjs";
import { artifactPath, native, presetList, settle, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

/** What is wrong with the page as drawn now; runs in the page. */
function fitReport() {
  const report = [];
  const app = document.getElementById("app");
  const scale = app.getBoundingClientRect().width / app.offsetWidth;
  const name = (e) =>
    `${e.tagName.toLowerCase()}${e.id ? "#" + e.id : ""}.${[...e.classList].join(".")}${e.dataset.param ? `[${e.dataset.param}]` : ""}`;
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
  const inside = (r, c, slack = 0.75) =>
    r.left >= c.left - slack && r.top >= c.top - slack && r.right <= c.right + slack && r.bottom <= c.bottom + slack;
  const overlap = (a, b) =>
    Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.75 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.75;
  // Text that ends in an ellipsis is shortened on purpose when its tooltip shows all of it.
  const shortenedOnPurpose = (e, text) => {
    for (let a = e; a !== null && a !== app; a = a.parentElement)
      if (getComputedStyle(a).textOverflow === "ellipsis") return (e.closest("[data-tip]")?.dataset.tip ?? "").includes(text.trim());
    return false;
  };

  const texts = [];
  const walker = document.createTreeWalker(app, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    const text = node.textContent;
    const e = node.parentElement;
    if (text.trim() === "" || e === null || !shown(e) || e.closest(".tooltip") !== null) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const size = parseFloat(getComputedStyle(e).fontSize);
    if (size < 10) report.push(`${name(e)} "${text}" is ${size}px`);
    // Cut off: outside any ancestor that clips, up to the page itself. What is left of it is
    // what can overlap anything else.
    let visible = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    let cut = false;
    for (let a = e; a !== null; a = a === app ? null : a.parentElement) {
      const style = getComputedStyle(a);
      if (a !== app && style.overflowX === "visible" && style.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      if (!cut && !inside(r, c) && !shortenedOnPurpose(e, text)) {
        report.push(`${name(e)} "${text}" is cut off by ${name(a)}`);
        cut = true;
      }
      visible = {
        left: Math.max(visible.left, c.left),
        top: Math.max(visible.top, c.top),
        right: Math.min(visible.right, c.right),
        bottom: Math.min(visible.bottom, c.bottom),
      };
    }
    // Inside what it belongs to: its control, else its panel or strip.
    const holder = e.closest(
      "[data-param], button, input, .gr, .pedal, .chord-text, .panel, .strip, .confirm, .preset-bar, .notice, .preset-popup",
    );
    if (holder !== null && holder !== e && !inside(r, holder.getBoundingClientRect()) && !shortenedOnPurpose(e, text))
      report.push(`${name(e)} "${text}" sticks out of ${name(holder)}`);
    texts.push({ e, r: visible, text, over: e.closest(".overlays, .confirm") !== null });
  }
  // Texts over texts (what is drawn over the page on purpose aside: notices, the list, a question).
  const flat = texts.filter((t) => !t.over);
  for (let i = 0; i < flat.length; ++i)
    for (let j = i + 1; j < flat.length; ++j)
      if (flat[i].e !== flat[j].e && overlap(flat[i].r, flat[j].r)) report.push(`"${flat[i].text}" overlaps "${flat[j].text}"`);

  // Controls over controls.
  const controls = [...app.querySelectorAll("[data-param], button, input, .gr, .pedal, [role=meter], .chord-text")].filter(
    (e) => shown(e) && e.closest(".overlays, .confirm") === null,
  );
  for (let i = 0; i < controls.length; ++i)
    for (let j = i + 1; j < controls.length; ++j) {
      const [a, b] = [controls[i], controls[j]];
      if (a.contains(b) || b.contains(a)) continue;
      if (overlap(a.getBoundingClientRect(), b.getBoundingClientRect())) report.push(`${name(a)} overlaps ${name(b)}`);
    }

  // A field's placeholder fits in it.
  for (const input of app.querySelectorAll("input[placeholder]")) {
    if (!shown(input) || input.value !== "") continue;
    const style = getComputedStyle(input);
    const context = document.createElement("canvas").getContext("2d");
    context.font = `${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (context.measureText(input.placeholder).width > room + 0.5) report.push(`the placeholder "${input.placeholder}" is cut off`);
  }
  if (Math.abs(scale - Math.min(innerWidth / 600, innerHeight / 400)) > 0.01) report.push(`the page is scaled ${scale}`);
  return report;
}

// The longest readouts each control can show, and a preset name that cannot fit.
const longName = "An evening of very long preset names that never seem to end at all";
const widest = { ...widestValues, Chord: 8 };
const widestAdded = { Decay: 12.34, Coupling: 1, Velocity: 1, BendRange: 24, Glide: 0.995, Tuning: 2, DecayMode: 1 };

async function widestPage(viewport, { added, midi }) {
  const { page, problems } = await browser.open(
    {
      added,
      presets: [{ name: longName }, { name: "Warm", factory: true }],
      currentPreset: longName,
      heldNotes: [61, 63, 66, 68, 70],
      values: { ...widest, ...(added ? widestAdded : {}), MidiMode: midi },
      tuningInfo: {
        name: "A scale with a name as long as a preset's",
        description: "Seven-limit just intonation, folded into one long octave",
        noteCount: 31,
      },
    },
    viewport,
  );
  const strings = [10.3, 98.99, 999.9, 1046.5, 17.32, 4435, 77.78].map((f, i) => ({
    sounding: true,
    level: 1,
    frequency: f * Math.pow(2, 49 / 1200),
    tuningCents: -49.6 + i * 0.1,
  }));
  await page.evaluate(
    (s) => window.__native.sendStringStates(s, { gainReductionDb: 18.44, pedalDown: true, pedalHeld: [73, 75] }),
    strings,
  );
  // A value from the host after the preset's values have come marks it edited.
  await page.waitForTimeout(300);
  await native.set(page, { Fine1: -99 });
  await settle(page);
  return { page, problems };
}

describe("text fits", () => {
  for (const viewport of [
    { width: 600, height: 400 },
    { width: 900, height: 600 },
    { width: 1200, height: 800 },
  ])
    for (const added of [false, true])
      for (const midi of [false, true]) {
        const what = `${viewport.width}x${viewport.height}, ${midi ? "MIDI" : "chord"} mode, ${added ? "with" : "without"} the added controls`;
        it(what, async () => {
          const { page, problems } = await widestPage(viewport, { added, midi });
          assert.equal(await page.locator("#preset-modified").isVisible(), true);
          assert.equal(await page.locator('[data-param="Decay"]').count(), added ? 1 : 0);
          const shot = `fit-${added ? "added" : "plain"}-${midi ? "midi" : "chord"}-${viewport.width}x${viewport.height}.png`;
          await page.screenshot({ path: artifactPath(shot) });
          assert.deepEqual(await page.evaluate(fitReport), [], what);
          // Seven notes held (five keys, two under the pedal) are read whole, not cut short.
          if (midi)
            assert.deepEqual(await page.$eval("#chord-readout", (e) => [e.textContent, e.scrollWidth <= e.clientWidth]), [
              "C#4 D#4 F#4 G#4 A#4 C#5 D#5",
              true,
            ]);

          // The capture's outcome, the power switched off, the delete question: each fits too.
          await page.locator('[data-action="chord-capture"]').click();
          await page.waitForFunction(() => document.querySelector(".chord-text").dataset.state.startsWith("capture-"));
          assert.deepEqual(await page.evaluate(fitReport), [], `${what}, after a capture`);
          await native.set(page, { On: false });
          if (!midi) assert.equal(await page.textContent("#chord-readout"), "Strings off");
          assert.deepEqual(await page.evaluate(fitReport), [], `${what}, switched off`);
          if (viewport.width === 600) await page.screenshot({ path: artifactPath(shot.replace(".png", "-off.png")) });
          await page.locator('[data-action="preset-delete"]').click();
          assert.deepEqual(await page.evaluate(fitReport), [], `${what}, asking to delete`);
          await page.keyboard.press("Escape");
          assert.deepEqual(problems, []);
          await page.close();
        });
      }

  it("the open preset list and the notices fit the page too", async () => {
    const { page } = await widestPage({ width: 600, height: 400 }, { added: true, midi: false });
    await presetList.choose(page, "Warm");
    await page.locator('[data-action="preset-list"]').click();
    await page.waitForFunction(() => document.querySelector(".preset-popup").dataset.open === "true");
    await page.screenshot({ path: artifactPath("fit-preset-list-600x400.png") });
    assert.deepEqual(await page.evaluate(fitReport), []);
    await page.keyboard.press("Escape");
    await page.locator('[data-action="preset-name"]').fill(`${longName} and ${longName}`);
    await page.locator('[data-action="preset-save"]').click();
    await page.waitForFunction(() => document.getElementById("preset-notice")?.dataset.shown === "true");
    assert.deepEqual(await page.evaluate(fitReport), []);
    await page.close();
  });
});
