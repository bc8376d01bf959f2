// worker.js - runs the module (the driver, the platform layer and the colour
// library, compiled to WebAssembly) off the page's thread, so that a large
// picture never freezes the page.
//
// Messages in: {type: "convert", id, rgba, width, height, colours, palette,
// dither, background (0xRRGGBB)} and {type: "open", id, bytes}.  Out: {type: "progress", id, done,
// total} while converting, then {type: "converted", id, pcx, indices,
// palette, method, svg} or {type: "opened", id, rgba, width, height, svg},
// or {type: "failed", id, message} with the module's reason.
"use strict";
importScripts("tolvan16.js");

let current = 0;
const ready = createTolvan16({
  onProgress: (done, total) => postMessage({ type: "progress", id: current, done, total }),
});

// A string in the module's memory, freed by the caller.
function cString(M, text) {
  const size = M.lengthBytesUTF8(text) + 1;
  const p = M._malloc(size);
  M.stringToUTF8(text, p, size);
  return p;
}

function copyIn(M, bytes) {
  const p = M._malloc(Math.max(bytes.length, 1));
  if (!p) throw new Error("not enough memory");
  M.HEAPU8.set(bytes, p);
  return p;
}

function convert(M, m) {
  const rgba = copyIn(M, new Uint8Array(m.rgba));
  const palette = cString(M, m.palette);
  const dither = cString(M, m.dither);
  try {
    if (M._tvw_convert(rgba, m.width, m.height, m.colours, palette, dither, m.background) !== 0)
      return { type: "failed", message: M.UTF8ToString(M._tvw_message()) };
    const count = M._tvw_palette_count();
    const result = {
      type: "converted",
      pcx: M.FS.readFile("/page.pcx"),
      indices: M.HEAPU8.slice(M._tvw_indices(), M._tvw_indices() + m.width * m.height),
      palette: M.HEAPU8.slice(M._tvw_palette(), M._tvw_palette() + 3 * count),
      method: M.UTF8ToString(M._tvw_method()),
      svg: M.FS.readFile("/header.svg", { encoding: "utf8" }),
    };
    M.FS.unlink("/page.pcx");
    return result;
  } finally {
    M._free(rgba);
    M._free(palette);
    M._free(dither);
  }
}

function open(M, m) {
  const bytes = copyIn(M, new Uint8Array(m.bytes));
  try {
    if (M._tvw_open(bytes, m.bytes.byteLength) !== 0)
      return { type: "failed", message: M.UTF8ToString(M._tvw_message()) };
    const width = M._tvw_width(), height = M._tvw_height();
    return {
      type: "opened",
      width,
      height,
      rgba: M.HEAPU8.slice(M._tvw_rgba(), M._tvw_rgba() + width * height * 4),
      svg: M.FS.readFile("/header.svg", { encoding: "utf8" }),
    };
  } finally {
    M._free(bytes);
  }
}

onmessage = async (event) => {
  const m = event.data;
  const M = await ready;
  current = m.id;
  let reply;
  try {
    reply = m.type === "convert" ? convert(M, m) : open(M, m);
  } catch (e) {
    reply = { type: "failed", message: String(e && e.message ? e.message : e) };
  }
  reply.id = m.id;
  const transfer = [reply.pcx, reply.indices, reply.rgba].filter(Boolean).map((a) => a.buffer);
  postMessage(reply, transfer);
};
