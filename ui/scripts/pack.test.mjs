import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { collectEntries, pack } from "./pack.mjs";
import { crc32, readZip, writeZip } from "./zip.mjs";

let dir;
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "virelune-pack-"));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

function site(files) {
  const root = join(dir, "site");
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}

const pageFiles = {
  "index.html": "<!doctype html><script defer src=./assets/index-1.js></script>",
  "assets/index-1.js": "console.log('x');".repeat(50),
  "assets/style-1.css": "body{margin:0}",
  "assets/logo.svg": "<svg xmlns='http://www.w3.org/2000/svg'/>",
  "assets/b/deep.json": "{}",
  "assets/empty.txt": "",
};

describe("pack", () => {
  it("gives byte-identical archives for the same files, whenever and in whatever order they were written", () => {
    const a = pack(site(pageFiles), join(dir, "a.zip"));
    rmSync(join(dir, "site"), { recursive: true });
    const reversed = Object.fromEntries(Object.entries(pageFiles).reverse());
    const b = pack(site(reversed), join(dir, "b.zip"));
    expect(Buffer.compare(a, b)).toBe(0);
    expect(Buffer.compare(readFileSync(join(dir, "a.zip")), a)).toBe(0);
  });

  it("holds index.html at the root and every file under its path, sorted, deflated, with one fixed date", () => {
    const entries = readZip(pack(site(pageFiles), join(dir, "page.zip")));
    expect(entries.map((e) => e.name)).toEqual([
      "assets/b/deep.json",
      "assets/empty.txt",
      "assets/index-1.js",
      "assets/logo.svg",
      "assets/style-1.css",
      "index.html",
    ]);
    for (const e of entries) {
      expect(e.data.toString()).toBe(pageFiles[e.name]);
      expect(e.method).toBe(8);
      expect([e.date, e.time]).toEqual([(1 << 5) | 1, 0]);
    }
  });

  it("refuses a build without index.html at the root", () => {
    expect(() => collectEntries(site({ "sub/index.html": "x" }))).toThrow(/index\.html/);
  });

  it("refuses files that the plug-in would not serve", () => {
    const root = site({ ...pageFiles, "assets/font.woff": "x", "assets/noext": "x", "assets/font.woff2": "x" });
    expect(() => collectEntries(root)).toThrow(/assets\/font\.woff, assets\/noext$/);
  });

  it("refuses scripts, styles and pages with bytes beyond ASCII, saying where", () => {
    const cases = [
      ["assets/index-1.js", "const next = '\u203a';\nconst prev = '\u2039';", /assets\/index-1\.js:1:15/],
      ["assets/style-1.css", "body{margin:0}\n.x::after{content:'\u00b7'}", /assets\/style-1\.css:2:20/],
      ["index.html", "<!doctype html><title>Virelune \u2014</title>", /index\.html:1:32/],
    ];
    for (const [name, text, where] of cases) {
      rmSync(join(dir, "site"), { recursive: true, force: true });
      expect(() => collectEntries(site({ ...pageFiles, [name]: text })), name).toThrow(where);
    }
    // Escapes are fine, and so are other files (an SVG or JSON may carry UTF-8).
    rmSync(join(dir, "site"), { recursive: true, force: true });
    const escaped = { ...pageFiles, "assets/index-1.js": "const next = '\\u203a';", "assets/logo.svg": "<svg><title>\u00e9</title></svg>" };
    expect(collectEntries(site(escaped)).map((e) => e.name)).toContain("assets/index-1.js");
  });

  it("is readable by Info-ZIP's unzip", (context) => {
    let hasUnzip = true;
    try {
      execFileSync("unzip", ["-v"], { stdio: "ignore" });
    } catch {
      hasUnzip = false;
    }
    if (!hasUnzip) context.skip("unzip is not installed");
    const zipPath = join(dir, "page.zip");
    pack(site(pageFiles), zipPath);
    expect(execFileSync("unzip", ["-tq", zipPath]).toString()).toMatch(/No errors detected/);
    expect(execFileSync("unzip", ["-p", zipPath, "assets/index-1.js"]).toString()).toBe(pageFiles["assets/index-1.js"]);
  });
});

describe("zip", () => {
  it("computes the standard CRC-32", () => {
    expect(crc32(Buffer.from("123456789"))).toBe(0xcbf43926);
    expect(crc32(Buffer.alloc(0))).toBe(0);
  });

  it("round-trips binary and non-ASCII names", () => {
    const data = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) & 0xff));
    const zip = writeZip([{ name: "a/b\u00e9.png", data }]);
    const [entry] = readZip(zip);
    expect(entry.name).toBe("a/b\u00e9.png");
    expect(Buffer.compare(entry.data, data)).toBe(0);
  });

  it("reading notices a damaged archive", () => {
    const zip = writeZip([{ name: "index.html", data: Buffer.from("<p>hello hello hello</p>") }]);
    zip[zip.indexOf(Buffer.from("index.html")) + 12] ^= 0xff;
    expect(() => readZip(zip)).toThrow();
    expect(() =>
      writeZip([
        { name: "x", data: Buffer.alloc(1) },
        { name: "x", data: Buffer.alloc(1) },
      ]),
    ).toThrow(/duplicate/);
  });
});
