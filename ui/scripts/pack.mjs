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

const byteOrder = (a, b) => (Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8")));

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
  return names.map((name) => ({ name, data: readFileSync(join(root, name)) }));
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
