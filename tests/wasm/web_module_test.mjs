// The web page's module under node: every C entry turns every exception
// into a status and a message (the module's test hook makes each entry
// throw each kind inside its work), and the module works on afterwards.
//
//   node --no-experimental-fetch web_module_test.mjs SITE FIXTURE.png
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";

const [site, fixture] = process.argv.slice(2);
const create = createRequire(import.meta.url)(path.resolve(site, "tolvan16.js"));
const M = await create({});

const OK = 0, REFUSED = 1, NO_MEMORY = 2, INTERNAL = 3;

function call(entry, ...args) {
  const strings = [];
  const values = args.map((a) => {
    if (typeof a !== "string") return a;
    const size = M.lengthBytesUTF8(a) + 1, p = M._malloc(size);
    M.stringToUTF8(a, p, size);
    strings.push(p);
    return p;
  });
  try {
    return { status: M[entry](...values), message: M.UTF8ToString(M._tvw_message()) };
  } finally {
    strings.forEach((p) => M._free(p));
  }
}

try { M.FS.mkdir("/in"); } catch { /* made already */ }
M.FS.writeFile("/in/picture.png", fs.readFileSync(fixture));

// Each entry with arguments that would succeed.
const entries = {
  tvw_reads: () => call("_tvw_reads", "picture.png"),
  tvw_read: () => call("_tvw_read", "picture.png"),
  tvw_convert: () => call("_tvw_convert", "picture.png", 16, "auto", "default", 0xffffff, 1, 100, ""),
  tvw_dcx: () => {
    M.FS.writeFile("/out/dcx-1.pcx", M.FS.readFile("/out/page.pcx"));
    return call("_tvw_dcx", 1);
  },
  tvw_open: () => call("_tvw_open", "page.pcx"),
};

test("each entry works without the hook", () => {
  for (const name of ["tvw_reads", "tvw_read", "tvw_convert", "tvw_dcx"]) assert.equal(entries[name]().status, OK, name);
  M.FS.writeFile("/in/page.pcx", M.FS.readFile("/out/page.pcx"));
  assert.equal(entries.tvw_open().status, OK);
});

const kinds = [
  [1, "tv::Error", REFUSED, /^a test's error$/],
  [2, "std::length_error", NO_MEMORY, /^not enough memory$/],
  [3, "std::bad_alloc", NO_MEMORY, /^not enough memory$/],
  [4, "an int", INTERNAL, /^an internal error: an exception of no known kind$/],
  [5, "std::logic_error", INTERNAL, /^an internal error: a test's logic error$/],
];

for (const [kind, what, status, words] of kinds)
  test(`${what} thrown inside every entry comes back as status ${status}`, () => {
    M._tvw_test_throw(kind);
    try {
      for (const [name, run] of Object.entries(entries)) {
        const got = run();
        assert.equal(got.status, status, `${name}: ${got.message}`);
        assert.match(got.message, words, name);
        assert.equal(M._tvw_width(), 0, `${name} leaves no picture behind`);
      }
    } finally {
      M._tvw_test_throw(0);
    }
    // And the module works on.
    assert.equal(entries.tvw_convert().status, OK);
    assert.ok(M._tvw_width() > 0);
  });

test("a refusal of the engine is a status with the engine's words", () => {
  M.FS.writeFile("/in/notes.txt", "not a picture\n");
  const got = call("_tvw_reads", "notes.txt");
  assert.equal(got.status, REFUSED);
  assert.match(got.message, /^notes\.txt: /);
  assert.equal(call("_tvw_open", "notes.txt").status, REFUSED);
});

test("the targets come from the engine, with what each sets", () => {
  const targets = JSON.parse(M.UTF8ToString(M._tvw_targets()));
  const ega = targets.find((t) => t.name === "ega");
  assert.deepEqual([ega.width, ega.height, ega.pixel_w, ega.pixel_h], [640, 350, 35, 48]);
  assert.match(ega.text, /^640 x 350, pixels 35:48/);
  assert.ok(targets.length >= 6 && targets.every((t) => t.about && t.text));
});

// The fit settings as the tool takes --target, --size, --fit and --pixel-aspect.
const fits = [
  [{ target: "ega" }, OK, [640, 350], { pixel_w: 35, pixel_h: 48, fit: "contain" }],
  [{ target: "ega", size: "320x" }, OK, [320, null], { pixel_w: 35, pixel_h: 48 }],
  [{ target: "ega", pixel_aspect: "1:1" }, OK, [640, 350], { pixel_w: 1, pixel_h: 1 }],
  [{ size: "x50", pixel_aspect: "5:6" }, OK, [null, 50], { pixel_w: 5, pixel_h: 6 }],
  [{ size: "40x30", fit: "stretch" }, OK, [40, 30], { fit: "stretch" }],
  [{ size: "40x", fit: "cover" }, REFUSED, /^--fit cover: fits the picture to a page of both sides/],
  [{ size: "0x30" }, REFUSED, /^--size 0x30: expects WxH/],
  [{ pixel_aspect: "35" }, REFUSED, /^--pixel-aspect 35: expects W:H/],
  [{ pixel_aspect: "1:17" }, REFUSED, /^--pixel-aspect 1:17: /],
  [{ target: "c64" }, REFUSED, /^--target c64: /],
];
test("the fit settings are applied as the tool applies them", () => {
  for (const [fit, status, size, shape] of fits) {
    const got = call("_tvw_convert", "picture.png", 16, "auto", "default", 0xffffff, 1, 100, JSON.stringify(fit));
    assert.equal(got.status, status, `${JSON.stringify(fit)}: ${got.message}`);
    if (status !== OK) { assert.match(got.message, size); continue; }
    if (size[0]) assert.equal(M._tvw_width(), size[0]);
    if (size[1]) assert.equal(M._tvw_height(), size[1]);
    const s = JSON.parse(M.UTF8ToString(M._tvw_shape()));
    for (const [k, v] of Object.entries(shape)) assert.equal(s[k], v, `${JSON.stringify(fit)} ${k}`);
  }
});

test("the DCX of two pages is the magic number, the table and the pages", () => {
  assert.equal(entries.tvw_convert().status, OK);
  const a = M.FS.readFile("/out/page.pcx");
  M.FS.writeFile("/out/dcx-1.pcx", a);
  M.FS.writeFile("/out/dcx-2.pcx", a);
  assert.equal(call("_tvw_dcx", 2).status, OK);
  const dcx = M.FS.readFile("/out/pages.dcx");
  const v = new DataView(dcx.buffer, dcx.byteOffset);
  assert.equal(v.getUint32(0, true), 987654321);
  assert.equal(v.getUint32(4, true), 4 + 4 * 1024);
  assert.equal(v.getUint32(8, true), 4 + 4 * 1024 + a.length);
  assert.equal(v.getUint32(12, true), 0);
  assert.equal(dcx.length, 4 + 4 * 1024 + 2 * a.length);
  assert.deepEqual(dcx.subarray(4 + 4 * 1024 + a.length), a);
  assert.equal(call("_tvw_dcx", 3).status, REFUSED, "a page not there");
});
