// page_time.mjs - the web page's module under node on one picture: the
// seconds tvw_convert takes (the page's Convert with its default options:
// read, scan, palette, diffusion, the page written and read back for the
// preview), the best of several passes, to set beside the tool's
// `tolvan16 write` on the same file and one core (bench/README.md).
//
//   node --no-experimental-fetch bench/wasm/page_time.mjs SITE PICTURE [passes]
//
// SITE is the folder of the built page (build/wasm/site).
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [site, picture, passArg] = process.argv.slice(2);
if (!site || !picture) {
  console.error("usage: page_time.mjs SITE PICTURE [passes]");
  process.exit(2);
}
const passes = Number(passArg ?? 5);
const create = createRequire(import.meta.url)(path.resolve(site, "tolvan16.js"));
const M = await create({});

function cString(s) {
  const size = M.lengthBytesUTF8(s) + 1, p = M._malloc(size);
  M.stringToUTF8(s, p, size);
  return p;
}

try { M.FS.mkdir("/in"); } catch { /* made already */ }
const name = path.basename(picture);
M.FS.writeFile(`/in/${name}`, fs.readFileSync(picture));
const args = [cString(name), 16, cString("auto"), cString("default"), 0xffffff, 1];

let best = Infinity;
for (let i = 0; i < passes; ++i) {
  const start = process.hrtime.bigint();
  const status = M._tvw_convert(...args);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (status !== 0) {
    console.error(`tvw_convert: status ${status}: ${M.UTF8ToString(M._tvw_message())}`);
    process.exit(1);
  }
  best = Math.min(best, seconds);
}
console.log(`${name}: ${best.toFixed(3)} s (best of ${passes}), ${M.UTF8ToString(M._tvw_message())}`);
