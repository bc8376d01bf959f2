// worker.js - runs the module (the engine, the driver and the platform
// layer, compiled to WebAssembly) off the page's thread, so that a large
// picture never freezes the page.  A file is written into the module's
// file system under its own name and read there by the engine, as the
// tool reads it.
//
// Messages in: {type: "load", id, name, bytes, decoded}: the picture's
// pixels for the page to show (a file the page decoded itself comes as a
// PAM of its pixels, decoded true); {type: "convert", id, name, bytes,
// decoded, colours, palette, dither, background (0xRRGGBB), upright (the
// file's orientation applied), strength (0 to 100, 100 when not given),
// fit (the module's fit settings: {target, size, fit, pixel_aspect},
// webpage.h), preview (false: the page alone, without its pixels and
// header)}; {type: "open", id, name, bytes}: a PCX for the viewer;
// {type: "targets", id}: the engine's targets; {type: "dcx", id, pages
// (each page's bytes)}: one DCX file of them.
// Out: {type: "progress", id, done, total} while converting; then
// {type: "loaded", id, width, height, rgba, kind} (the picture as the
// engine reads it), {type: "foreign", id, message} (a kind the engine does
// not read, with the tool's words for it), {type: "converted", id, pcx,
// rgba, width, height, colours, description, svg, shape (the page's
// pixel shape and fit)}, {type: "targets", id, targets}, {type: "dcx", id,
// dcx}, {type: "opened", id,
// rgba, width, height, info (info --json's object), svg}, or {type:
// "failed", id, message, status} with the module's reason.  When the
// module cannot start (no SIMD128, a damaged .wasm) every request fails
// with status START_FAILED, and {type: "broken"} is posted once.
"use strict";
importScripts("tolvan16.js");

const INPUTS = "/in", PAGE = "/out/page.pcx", HEADER = "/out/header.svg";
const START_FAILED = 4;
let current = 0;
const ready = createTolvan16({
  onProgress: (done, total) => postMessage({ type: "progress", id: current, done, total }),
});
ready.catch(() => postMessage({ type: "broken" }));

// Calls an entry with string arguments in the module's memory.
function call(M, entry, ...args) {
  const strings = [];
  try {
    const values = args.map((a) => {
      if (typeof a !== "string") return a;
      const size = M.lengthBytesUTF8(a) + 1;
      const p = M._malloc(size);
      if (!p) throw new Error("not enough memory");
      strings.push(p);
      M.stringToUTF8(a, p, size);
      return p;
    });
    return M[entry](...values);
  } finally {
    strings.forEach((p) => M._free(p));
  }
}

const failed = (M, status) => ({ type: "failed", status, message: M.UTF8ToString(M._tvw_message()) });
const rgbaOf = (M) => M.HEAPU8.slice(M._tvw_rgba(), M._tvw_rgba() + M._tvw_width() * M._tvw_height() * 4);

// Puts a file into the inputs' folder, alone there.
function put(M, name, bytes) {
  try { M.FS.mkdir(INPUTS); } catch { /* there already */ }
  for (const old of M.FS.readdir(INPUTS)) if (old !== "." && old !== "..") M.FS.unlink(`${INPUTS}/${old}`);
  M.FS.writeFile(`${INPUTS}/${name}`, new Uint8Array(bytes));
}

// Null when the engine reads the file's kind (or the page decoded it).
function foreign(M, m) {
  if (m.decoded || call(M, "_tvw_reads", m.name) === 0) return null;
  return { type: "foreign", message: M.UTF8ToString(M._tvw_message()) };
}

function load(M, m) {
  put(M, m.name, m.bytes);
  const other = foreign(M, m);
  if (other) return other;
  const status = call(M, "_tvw_read", m.name);
  if (status !== 0) return failed(M, status);
  return { type: "loaded", width: M._tvw_width(), height: M._tvw_height(), rgba: rgbaOf(M),
           kind: M.UTF8ToString(M._tvw_message()) };
}

function convert(M, m) {
  put(M, m.name, m.bytes);
  const other = foreign(M, m);
  if (other) return other;
  const status = call(M, "_tvw_convert", m.name, m.colours, m.palette, m.dither, m.background,
                      m.upright === false ? 0 : 1, m.strength === undefined ? 100 : m.strength,
                      JSON.stringify(m.fit || {}));
  if (status !== 0) return failed(M, status);
  const pcx = M.FS.readFile(PAGE);
  M.FS.unlink(PAGE);
  const shape = JSON.parse(M.UTF8ToString(M._tvw_shape()));
  if (m.preview === false)
    return { type: "converted", pcx, shape, colours: M._tvw_colours(), description: M.UTF8ToString(M._tvw_message()) };
  return {
    type: "converted",
    pcx,
    width: M._tvw_width(),
    height: M._tvw_height(),
    rgba: rgbaOf(M),
    colours: M._tvw_colours(),
    description: M.UTF8ToString(M._tvw_message()),
    svg: M.FS.readFile(HEADER, { encoding: "utf8" }),
    shape,
  };
}

// The pages put one by one where the module takes them, then its DCX.
function dcx(M, m) {
  m.pages.forEach((page, i) => M.FS.writeFile(`/out/dcx-${i + 1}.pcx`, new Uint8Array(page)));
  try {
    const status = M._tvw_dcx(m.pages.length);
    if (status !== 0) return failed(M, status);
    const bytes = M.FS.readFile("/out/pages.dcx");
    M.FS.unlink("/out/pages.dcx");
    return { type: "dcx", dcx: bytes };
  } finally {
    m.pages.forEach((_, i) => M.FS.unlink(`/out/dcx-${i + 1}.pcx`));
  }
}

function open(M, m) {
  put(M, m.name, m.bytes);
  const status = call(M, "_tvw_open", m.name);
  if (status !== 0) return failed(M, status);
  return {
    type: "opened",
    width: M._tvw_width(),
    height: M._tvw_height(),
    rgba: rgbaOf(M),
    info: JSON.parse(M.UTF8ToString(M._tvw_info())),
    svg: M.FS.readFile(HEADER, { encoding: "utf8" }),
  };
}

onmessage = async (event) => {
  const m = event.data;
  let reply;
  try {
    let M;
    try {
      M = await ready;
    } catch (e) {
      reply = { type: "failed", status: START_FAILED, message: String(e && e.message ? e.message : e) };
      return;
    }
    current = m.id;
    reply = m.type === "load" ? load(M, m) : m.type === "convert" ? convert(M, m)
      : m.type === "targets" ? { type: "targets", targets: JSON.parse(M.UTF8ToString(M._tvw_targets())) }
      : m.type === "dcx" ? dcx(M, m) : open(M, m);
  } catch (e) {
    reply = { type: "failed", status: 3, message: String(e && e.message ? e.message : e) };
  } finally {
    reply.id = m.id;
    const transfer = [reply.pcx, reply.rgba, reply.dcx].filter(Boolean).map((a) => a.buffer);
    postMessage(reply, transfer);
  }
};
