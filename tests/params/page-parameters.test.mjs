// The page's parameter lists against the plug-in's parameter table: the controls the page shows
// (ui/src/lib/params.ts) are the parameters that have a relay, of the same kind, and the native
// side that the browser tests play (ui/testing/parameters.mjs) has every relayed parameter's kind,
// range, step and default and the host order as the plug-in declares them. The page may also hold
// controls for appended parameters that this plug-in does not have yet (it shows those only when
// their relay is announced); each of those is listed by the page as such.
//
//   node --test tests/params/page-parameters.test.mjs   with VIRELUNE_PARAMETER_TABLE=path/to/parameter-table
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const tool = process.env.VIRELUNE_PARAMETER_TABLE;
assert.ok(tool, "VIRELUNE_PARAMETER_TABLE names the parameter-table tool");
const table = JSON.parse(execFileSync(tool, { encoding: "utf8" }));
const relayed = table.filter((p) => p.relay !== "none");

async function pageControls() {
  const ts = createRequire(path.join(root, "ui/package.json"))("typescript");
  const source = readFileSync(path.join(root, "ui/src/lib/params.ts"), "utf8");
  const { outputText } = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  const page = await import(`data:text/javascript;base64,${Buffer.from(outputText).toString("base64")}`);
  return { controls: page.allControls(), added: new Set(Object.values(page.addedControls).map((c) => c.id)) };
}

test("the page shows a control for every relayed parameter and for nothing else, of the relay's kind", async () => {
  const { controls, added } = await pageControls();
  const byId = new Map(controls.map((c) => [c.id, c.kind]));
  assert.equal(byId.size, controls.length, "one control per identifier");
  const relayedIds = new Set(relayed.map((p) => p.id));
  for (const p of relayed) assert.ok(byId.has(p.id), `the page has a control for ${p.id}`);
  for (const id of byId.keys())
    assert.ok(relayedIds.has(id) || added.has(id), `${id} is a parameter of the plug-in, or one the page shows only when announced`);

  for (const p of relayed) assert.equal(byId.get(p.id), p.relay, p.id);
});

test("the browser tests' native side has each relayed parameter as the plug-in declares it", async () => {
  const testing = await import(pathToFileURL(path.join(root, "ui/testing/parameters.mjs")).href);
  const ids = new Set(table.map((p) => p.id));
  const added = testing.addedParameters();
  const listed = [...testing.relayedParameters(), testing.engineParameter(), ...added.filter((p) => ids.has(p.id))];
  assert.deepEqual(listed.map((p) => p.id).sort(), relayed.map((p) => p.id).sort());

  const same = (a, b) => Math.fround(a) === Math.fround(b);

  for (const l of listed) {
    const p = table.find((t) => t.id === l.id);
    assert.equal(l.kind, p.relay, `${l.id} kind`);

    if (p.kind === "toggle") {
      assert.equal(l.defaultValue, p.default !== 0, `${l.id} default`);
      continue;
    }

    assert.equal(l.type, p.kind, `${l.id} type`);
    assert.ok(same(l.min, p.min) && same(l.max, p.max), `${l.id} range ${l.min}..${l.max}, the plug-in's ${p.min}..${p.max}`);
    assert.ok(same(l.interval, p.step), `${l.id} step ${l.interval}, the plug-in's ${p.step}`);
    assert.ok(same(l.defaultValue, p.default), `${l.id} default ${l.defaultValue}, the plug-in's ${p.default}`);
  }

  // The appended parameters that the plug-in has come in the agreed order, after the others.
  assert.deepEqual(testing.hostOrder.filter((id) => ids.has(id)), table.map((p) => p.id), "host order");
});
