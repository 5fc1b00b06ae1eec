// Checks a Node.js version against the `engines.node` ranges of every package in npm lock files,
// so that a Node.js too old for one of the pinned packages is caught before the build, with the
// package named, instead of failing somewhere inside it.
//
//   node scripts/node-engines.mjs [--version X.Y.Z] LOCKFILE...
//
// Exits 0 when the version (default: the Node.js running this script) satisfies every range,
// 1 when it does not (the packages that refuse it are listed), 2 on a usage or read error.
// Packages for another platform, CPU or C library (the lock file's `os`/`cpu`/`libc`) are not counted.
// Written for the range forms that npm's `engines` fields use: `||`, space-separated comparators,
// >= > <= < =, ^, ~, x-ranges (20, 20.x, *) and hyphen ranges (a - b). No dependencies, so that
// any Node.js can run it, also one that is too old for the page.

import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

/** [major, minor, patch] with null for a missing or wildcard part. */
function parsePartial(text) {
    const t = text.trim().replace(/^v/, "").replace(/[-+].*$/, "");
    if (t === "" || t === "*" || t === "x" || t === "X") return [null, null, null];
    const parts = t.split(".");
    if (parts.length > 3) throw new Error(`bad version "${text}"`);
    const out = [null, null, null];
    parts.forEach((p, i) => {
        if (p === "x" || p === "X" || p === "*") return;
        if (!/^\d+$/.test(p)) throw new Error(`bad version "${text}"`);
        out[i] = Number(p);
    });
    // "20.x.3" means "20.x".
    for (let i = 1; i < 3; ++i) if (out[i - 1] === null) out[i] = null;
    return out;
}

function compare(a, b) {
    for (let i = 0; i < 3; ++i) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

const fill = (p) => p.map((n) => n ?? 0);

/** The lowest version above every version that matches the partial version p. */
function above(p) {
    if (p[0] === null) return null;
    if (p[1] === null) return [p[0] + 1, 0, 0];
    if (p[2] === null) return [p[0], p[1] + 1, 0];
    return [p[0], p[1], p[2] + 1];
}

/** One comparator as a list of [op, version] bounds that must all hold. */
function comparatorBounds(token) {
    const m = /^(>=|<=|>|<|=|\^|~>?|)(.*)$/.exec(token);
    const op = m[1];
    const p = parsePartial(m[2]);
    const low = fill(p);

    if (p[0] === null) return op === "<" || op === ">" ? [["<", [0, 0, 0]]] : [];

    switch (op) {
        case ">=": return [[">=", low]];
        case ">": return [[">=", above(p)]];
        case "<": return [["<", low]];
        case "<=": return [["<", above(p)]];
        case "^": {
            let upper;
            if (p[0] > 0 || p[1] === null) upper = [p[0] + 1, 0, 0];
            else if (p[1] > 0 || p[2] === null) upper = [0, p[1] + 1, 0];
            else upper = [0, 0, p[2] + 1];
            return [[">=", low], ["<", upper]];
        }
        case "~":
        case "~>":
            return [[">=", low], ["<", p[1] === null ? [p[0] + 1, 0, 0] : [p[0], p[1] + 1, 0]]];
        default: // "=" or none: an exact version, or the range a partial version stands for
            return [[">=", low], ["<", above(p)]];
    }
}

export function satisfies(version, range) {
    const v = fill(parsePartial(version));
    return range.split("||").some((set) => {
        let s = set.trim();
        // Hyphen range: "a - b".
        const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(s);
        if (hyphen) s = `>=${hyphen[1]} <=${hyphen[2]}`;
        // ">= 12.0.0" is ">=12.0.0".
        s = s.replace(/(>=|<=|>|<|=|\^|~>?)\s+/g, "$1");
        const tokens = s === "" ? [] : s.split(/\s+/);
        return tokens.every((token) =>
            comparatorBounds(token).every(([op, bound]) =>
                op === ">=" ? compare(v, bound) >= 0 : compare(v, bound) < 0));
    });
}

/** Whether an `os`/`cpu` list ("linux", "!win32", ...) admits the given value. */
function admits(list, value) {
    if (list === undefined) return true;
    const items = Array.isArray(list) ? list : [list];
    const allowed = items.filter((i) => !i.startsWith("!"));
    if (items.includes(`!${value}`)) return false;
    return allowed.length === 0 || allowed.includes(value);
}

function main(args) {
    let version = process.versions.node;
    const files = [];
    for (let i = 0; i < args.length; ++i) {
        if (args[i] === "--version" && i + 1 < args.length) version = args[++i];
        else files.push(args[i]);
    }
    if (files.length === 0) {
        console.error("usage: node scripts/node-engines.mjs [--version X.Y.Z] LOCKFILE...");
        return 2;
    }

    const libc = process.report?.getReport?.().header?.glibcVersionRuntime ? "glibc" : "musl";
    const refusing = [];
    for (const file of files) {
        let lock;
        try {
            lock = JSON.parse(readFileSync(file, "utf8"));
        } catch (error) {
            console.error(`node-engines: cannot read ${file}: ${error.message}`);
            return 2;
        }
        for (const [path, entry] of Object.entries(lock.packages ?? {})) {
            const range = entry?.engines?.node;
            if (path === "" || typeof range !== "string") continue;
            if (!admits(entry.os, process.platform) || !admits(entry.cpu, process.arch)
                || !admits(entry.libc, libc)) continue;
            let ok;
            try {
                ok = satisfies(version, range);
            } catch {
                ok = false; // a range we cannot read is not taken as a pass
            }
            if (!ok) refusing.push(`${path.replace(/^.*node_modules\//, "")}@${entry.version} wants node ${range}`);
        }
    }

    if (refusing.length > 0) {
        const unique = [...new Set(refusing)];
        console.error(`Node.js ${version} is too old for ${unique.length} pinned package(s), for example:`);
        for (const line of unique.slice(0, 5)) console.error(`  ${line}`);
        return 1;
    }
    return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) process.exit(main(process.argv.slice(2)));
