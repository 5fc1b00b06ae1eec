import { defineConfig, type Plugin } from "vite";
import { nativeSideScript } from "./testing/native-side.mjs";

// The plug-in serves the page from its own URL scheme. A classic deferred script needs no CORS
// handling from the web view, so the bundle is one IIFE file loaded by a plain <script defer>.
function classicScript(): Plugin {
  return {
    name: "virelune-classic-script",
    apply: "build",
    enforce: "post",
    transformIndexHtml(html) {
      return html
        .replace(/<script type="module" crossorigin src=/g, "<script defer src=")
        .replace(/<script type="module" src=/g, "<script defer src=")
        .replace(/ crossorigin(?=[ >])/g, "");
    },
  };
}

// In a plain browser on the dev server the page gets the scripted native side of the tests, so that
// every control works; inside the plug-in the real one is there first and this one stays out.
function devNativeSide(): Plugin {
  return {
    name: "virelune-dev-native-side",
    apply: "serve",
    transformIndexHtml() {
      const script = nativeSideScript({
        onlyWithoutJuce: true,
        presets: [{ name: "Open Fifths", factory: true }, { name: "Glass Choir", factory: true }, { name: "Low Drone" }],
        values: { Enabled1: true, Enabled2: true, Enabled3: true, Pitch2: 4, Pitch3: 7 },
      });
      return [{ tag: "script", children: script, injectTo: "head-prepend" }];
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [classicScript(), devNativeSide()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: false,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rolldownOptions: {
      onLog(level, log, handler) {
        // The page library's integration script has an eval for another platform; it is used as is.
        if (log.code === "EVAL" && String(log.id ?? log.message).includes("check_native_interop")) return;
        handler(level, log);
      },
      output: {
        // The web views read scripts without being told their encoding: keep them ASCII.
        charset: "ascii",
        format: "iife",
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  server: {
    host: "127.0.0.1",
    port: 5173,
    strictPort: true,
  },
  test: {
    include: ["src/**/*.test.ts", "scripts/**/*.test.mjs"],
    environment: "node",
  },
});
