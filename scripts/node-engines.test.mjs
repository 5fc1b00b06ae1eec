// The engines check of scripts/node-engines.mjs: the range forms that lock files hold, read as npm
// reads them, and whole lock files judged for a given Node.js version.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { satisfies } from "./node-engines.mjs";

const script = fileURLToPath(new URL("./node-engines.mjs", import.meta.url));

test("ranges are read as npm reads them", () => {
    const cases = [
        // range, version, satisfied
        ["^20.19.0 || >=22.12.0", "18.20.4", false],
        ["^20.19.0 || >=22.12.0", "20.18.9", false],
        ["^20.19.0 || >=22.12.0", "20.19.0", true],
        ["^20.19.0 || >=22.12.0", "20.20.2", true],
        ["^20.19.0 || >=22.12.0", "21.7.0", false],
        ["^20.19.0 || >=22.12.0", "22.11.0", false],
        ["^20.19.0 || >=22.12.0", "22.12.0", true],
        ["^20.19.0 || >=22.12.0", "25.0.0", true],
        [">= 12.0.0", "12.0.0", true],
        [">= 12.0.0", "11.99.99", false],
        [">=14.17", "14.16.9", false],
        [">=14.17", "14.17.0", true],
        [">=20", "20.0.0", true],
        [">=20", "19.9.9", false],
        ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", "13.6.0", false],
        ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", "13.7.0", true],
        ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", "15.0.0", false],
        ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", "11.0.0", false],
        ["^20.0.0 || ^22.0.0 || >=24.0.0", "23.1.0", false],
        ["^20.0.0 || ^22.0.0 || >=24.0.0", "24.0.0", true],
        ["^0.2.3", "0.2.9", true],
        ["^0.2.3", "0.3.0", false],
        ["^0.0.3", "0.0.4", false],
        ["~1.2.3", "1.2.9", true],
        ["~1.2.3", "1.3.0", false],
        ["~1", "1.9.0", true],
        ["1.2.x", "1.2.7", true],
        ["1.2.x", "1.3.0", false],
        ["18", "18.20.4", true],
        ["18", "19.0.0", false],
        ["*", "0.1.0", true],
        ["", "0.1.0", true],
        [">12", "12.9.0", false],
        [">12", "13.0.0", true],
        [">12.1.0", "12.1.0", false],
        ["<=12", "12.9.9", true],
        ["<=12", "13.0.0", false],
        ["<13", "12.99.0", true],
        ["<13", "13.0.0", false],
        [">=12.20 <13 || >=14.13", "12.22.0", true],
        [">=12.20 <13 || >=14.13", "13.1.0", false],
        [">=12.20 <13 || >=14.13", "14.13.0", true],
        ["10 - 12", "12.5.0", true],
        ["10 - 12", "13.0.0", false],
        ["10 - 12", "9.0.0", false],
        ["=16.0.0", "16.0.1", false],
        ["v16.0.0", "16.0.0", true],
    ];
    for (const [range, version, expected] of cases)
        assert.equal(satisfies(version, range), expected, `${version} against "${range}"`);
});

test("a range it cannot read is an error, not a pass", () => {
    for (const range of ["banana", ">=1.2.3.4", "^x1"])
        assert.throws(() => satisfies("20.0.0", range), undefined, range);
});

test("a lock file is judged by every package this machine would install", () => {
    const folder = mkdtempSync(join(tmpdir(), "node-engines-"));
    try {
        const lock = join(folder, "package-lock.json");
        writeFileSync(lock, JSON.stringify({
            lockfileVersion: 3,
            packages: {
                "": { engines: { node: ">=99" } },                        // the project itself
                "node_modules/old": { version: "1.0.0", engines: { node: ">=8" } },
                "node_modules/vite": { version: "8.4.4", engines: { node: "^20.19.0 || >=22.12.0" } },
                "node_modules/other-os": { version: "1.0.0", os: ["!" + process.platform], engines: { node: ">=99" } },
                "node_modules/other-cpu": { version: "1.0.0", cpu: ["not-a-cpu"], engines: { node: ">=99" } },
                "node_modules/legacy": { version: "1.0.0", engines: ["node >= 0.8"] },
            },
        }));
        const run = (version) => {
            try {
                execFileSync(process.execPath, [script, "--version", version, lock], { stdio: "pipe" });
                return { status: 0, stderr: "" };
            } catch (error) {
                return { status: error.status, stderr: error.stderr.toString() };
            }
        };

        assert.equal(run("20.19.0").status, 0);
        const old = run("18.20.4");
        assert.equal(old.status, 1);
        assert.match(old.stderr, /vite@8\.4\.4 wants node \^20\.19\.0 \|\| >=22\.12\.0/);
        assert.doesNotMatch(old.stderr, /other-os|other-cpu|old@/);

        assert.equal(run("20.0.0").status, 1);
        const missing = (() => {
            try { execFileSync(process.execPath, [script, join(folder, "none.json")], { stdio: "pipe" }); return 0; }
            catch (error) { return error.status; }
        })();
        assert.equal(missing, 2);
    } finally {
        rmSync(folder, { recursive: true, force: true });
    }
});
