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
  tvw_convert: () => call("_tvw_convert", "picture.png", 16, "auto", "default", 0xffffff, 1, 100),
  tvw_open: () => call("_tvw_open", "page.pcx"),
};

test("each entry works without the hook", () => {
  for (const name of ["tvw_reads", "tvw_read", "tvw_convert"]) assert.equal(entries[name]().status, OK, name);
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
