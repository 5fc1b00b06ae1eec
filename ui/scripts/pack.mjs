#!/usr/bin/env node
// Packs the built page (Vite's output folder) into dist.zip: index.html at the root, entries sorted
// by path, fixed timestamps. Refuses files whose extension the plug-in's resource provider does not
// serve. Usage: node scripts/pack.mjs <built folder> <zip file>

import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { writeZip } from "./zip.mjs";

/** Extensions with a MIME type in the plug-in's resource provider. */
export const servedExtensions = ["htm", "html", "txt", "jpg", "jpeg", "svg", "ico", "json", "png", "css", "map", "js", "woff2"];

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const info = statSync(path);
      if (info.isDirectory()) walk(path);
      else if (info.isFile()) files.push(relative(root, path).split(sep).join("/"));
    }
  };
  walk(root);
  return files;
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));

/** Text files that web views may read without knowing their encoding: ASCII only. */
export const asciiExtensions = ["js", "css", "html", "htm"];

/** Where a file's first byte outside ASCII is, as "line:column", or null when there is none. */
export function firstNonAscii(data) {
  const i = data.findIndex((b) => b > 0x7f);
  if (i < 0) return null;
  let line = 1;
  let start = 0;
  for (let j = 0; j < i; ++j)
    if (data[j] === 0x0a) {
      ++line;
      start = j + 1;
    }
  return `${line}:${i - start + 1}`;
}

/** The zip's entries for a built folder, checked and sorted. */
export function collectEntries(root) {
  const names = listFiles(root).sort(byteOrder);
  if (!names.includes("index.html")) throw new Error(`${root} has no index.html at its root`);
  const refused = names.filter((name) => {
    const dot = name.lastIndexOf(".");
    const ext = dot > name.lastIndexOf("/") ? name.slice(dot + 1).toLowerCase() : "";
    return !servedExtensions.includes(ext);
  });
  if (refused.length > 0) throw new Error(`files the plug-in would not serve: ${refused.join(", ")}`);
  const entries = names.map((name) => ({ name, data: readFileSync(join(root, name)) }));
  const notAscii = entries.flatMap(({ name, data }) => {
    const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
    const where = asciiExtensions.includes(ext) ? firstNonAscii(data) : null;
    return where === null ? [] : [`${name}:${where}`];
  });
  if (notAscii.length > 0) throw new Error(`bytes beyond ASCII (write them as escapes) in ${notAscii.join(", ")}`);
  return entries;
}

export function pack(builtFolder, zipPath) {
  const zip = writeZip(collectEntries(resolve(builtFolder)));
  mkdirSync(dirname(resolve(zipPath)), { recursive: true });
  const temporary = `${zipPath}.tmp-${process.pid}`;
  writeFileSync(temporary, zip);
  renameSync(temporary, zipPath);
  return zip;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [builtFolder, zipPath] = process.argv.slice(2);
  if (!builtFolder || !zipPath) {
    console.error("usage: node scripts/pack.mjs <built folder> <zip file>");
    process.exit(2);
  }
  try {
    const zip = pack(builtFolder, zipPath);
    console.log(`packed ${zipPath} (${zip.length} bytes)`);
  } catch (error) {
    console.error(`pack: ${error.message}`);
    process.exit(1);
  }
}
