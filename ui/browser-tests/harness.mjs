// Runs the packed page (dist.zip) in Debian's Chromium through playwright-core, served from a
// local HTTP server on 127.0.0.1, with the scripted native side injected before any page script.

import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { readZip } from "../scripts/zip.mjs";
import { nativeSideScript } from "../testing/native-side.mjs";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export const zipPath = resolve(process.env.VIRELUNE_PAGE_ZIP ?? join(uiDir, "dist.zip"));
export const artifactsDir = resolve(process.env.VIRELUNE_ARTIFACTS_DIR ?? join(uiDir, "test-results"));

// The plug-in's resource provider serves these extensions with these types, and nothing else.
const mimeTypes = {
  htm: "text/html",
  html: "text/html",
  txt: "text/plain",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  svg: "image/svg+xml",
  ico: "image/vnd.microsoft.icon",
  json: "application/json",
  png: "image/png",
  css: "text/css",
  map: "application/json",
  js: "text/javascript",
  woff2: "font/woff2",
};

export function findChromium() {
  const fromEnv = process.env.VIRELUNE_CHROMIUM ?? process.env.CHROMIUM_PATH;
  if (fromEnv) return fromEnv;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("Chromium not found: install Debian's chromium or set VIRELUNE_CHROMIUM");
}

/** Serves the archive's entries like the plug-in does: "/" is index.html, unknown paths are 404. */
async function serveArchive(zip) {
  const files = new Map(readZip(zip).map((e) => [e.name, e.data]));
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname).replace(/^\/+/, "");
    const name = path === "" ? "index.html" : path;
    const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toLowerCase() : "";
    const data = files.get(name);
    const type = mimeTypes[ext];
    requests.push({ path: "/" + path, status: data && type ? 200 : 404 });
    if (!data || !type) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Content-Length": data.length }).end(data);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { server, requests, origin: `http://127.0.0.1:${port}` };
}

export async function startBrowser() {
  let zip;
  try {
    zip = readFileSync(zipPath);
  } catch {
    throw new Error(`${zipPath} is missing: build the page first (npm run dist, or the virelune_page target)`);
  }
  const site = await serveArchive(zip);
  const profile = mkdtempSync(join(tmpdir(), "virelune-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 600, height: 400 },
    deviceScaleFactor: 1,
  });
  // Nothing outside the local server may be fetched: the page must carry everything itself.
  const foreign = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(site.origin + "/")) return route.continue();
    foreign.push(url);
    return route.abort();
  });

  return {
    origin: site.origin,
    requests: site.requests,
    foreign,
    context,
    /**
     * Opens the page with a fresh native side. Resolves once every control has had its initial
     * update and the first preset list has arrived.
     */
    async open(options = {}, viewport = { width: 600, height: 400 }) {
      const page = await context.newPage();
      await page.setViewportSize(viewport);
      const problems = [];
      page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
      page.on("console", (message) => {
        if (message.type() === "error" || message.type() === "warning") problems.push(`console ${message.type()}: ${message.text()}`);
      });
      await page.addInitScript({ content: nativeSideScript(options) });
      await page.goto(site.origin + "/");
      await page.waitForFunction(() => window.__native && document.querySelector(".preset-bar")?.dataset.busy === "false");
      await settle(page);
      return { page, problems };
    },
    async close() {
      await context.close();
      await new Promise((ok) => site.server.close(ok));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Lets queued native answers reach the page and the page react to them. */
export async function settle(page) {
  await page.evaluate(
    () =>
      new Promise((ok) => {
        let n = 0;
        const tick = () => (++n >= 3 ? requestAnimationFrame(() => ok()) : setTimeout(tick, 0));
        tick();
      }),
  );
}

export const native = {
  events: (page, id) => page.evaluate((relay) => window.__native.relayEvents(relay), id),
  calls: (page) => page.evaluate(() => window.__native.calls.filter((c) => c.name !== "dbgForJs")),
  allCalls: (page) => page.evaluate(() => window.__native.calls),
  changes: (page) => page.evaluate(() => window.__native.changes),
  gestures: (page) => page.evaluate(() => window.__native.gestures),
  messages: (page) => page.evaluate(() => window.__native.messages),
  value: (page, id) => page.evaluate((relay) => window.__native.value(relay), id),
  presets: (page) => page.evaluate(() => ({ names: window.__native.presets.map((p) => p.name), current: window.__native.currentPreset })),
  clear: (page) => page.evaluate(() => window.__native.clear()),
  set: async (page, values) => {
    await page.evaluate((v) => {
      for (const [id, value] of Object.entries(v)) window.__native.setParameter(id, value);
    }, values);
    await settle(page);
  },
};

export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/** The page's own preset list: what it shows, its groups, and choosing from it as a user does. */
export const presetList = {
  shown: (page) =>
    page.evaluate(() => {
      const button = document.querySelector('[data-action="preset-list"]');
      return {
        options: [...document.querySelectorAll(".preset-option")].map((o) => o.dataset.preset),
        selected: button.querySelector(".preset-current").textContent,
        disabled: button.disabled,
      };
    }),
  groups: (page) =>
    page.evaluate(() => {
      const groups = [];
      for (const e of document.querySelectorAll(".preset-options > *")) {
        if (e.classList.contains("preset-group")) groups.push([e.textContent, []]);
        else if (e.classList.contains("preset-option") && groups.length > 0) groups[groups.length - 1][1].push(e.dataset.preset);
      }
      return groups;
    }),
  /** Opens the list with a click (which reads it again) and clicks the preset named `name`. */
  async choose(page, name) {
    await page.locator('[data-action="preset-list"]').click();
    await page.waitForFunction(() => document.querySelector(".preset-popup")?.dataset.open === "true");
    await page
      .locator(".preset-option")
      .filter({ has: page.locator(`.preset-option-name`, { hasText: name }) })
      .first()
      .click();
  },
  async chooseIndex(page, index) {
    await page.locator('[data-action="preset-list"]').click();
    await page.waitForFunction(() => document.querySelector(".preset-popup")?.dataset.open === "true");
    await page.locator(".preset-option").nth(index).click();
  },
};
