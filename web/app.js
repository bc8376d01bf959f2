// app.js - the page: a picture in (dropped or chosen, anything the browser
// decodes), its 16-colour page beside it as the options change, the page's
// header through the driver's own dialog, and the page to download; and a
// viewer of PCX files.  The work is the worker's (worker.js); nothing is
// sent anywhere.
const $ = (id) => document.getElementById(id);
const worker = new Worker("worker.js");

// One request at a time to the worker; a newer conversion replaces one
// still waiting to start.
let nextId = 1;
const pending = new Map();
worker.onmessage = (event) => {
  const m = event.data;
  const p = pending.get(m.id);
  if (!p) return;
  if (m.type === "progress") return p.progress?.(m.done, m.total);
  pending.delete(m.id);
  m.type === "failed" ? p.reject(new Error(m.message)) : p.resolve(m);
};
function ask(message, transfer = [], progress = null) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, progress });
    worker.postMessage({ ...message, id }, transfer);
  });
}

function say(element, text, error = false) {
  element.textContent = text;
  element.classList.toggle("error", error);
}

function setZoom(canvas, value) {
  canvas.classList.toggle("fit", value === "fit");
  canvas.style.width = value === "fit" ? "" : `${canvas.width * Number(value)}px`;
}

function showSvg(container, svg) {
  const img = new Image();
  img.alt = "the page-header dialog";
  img.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  container.replaceChildren(img);
}

// ---- Picture to page -------------------------------------------------------

const picture = { name: "", rgba: null, width: 0, height: 0 };
let downloadUrl = null;
let converting = 0;

// Each outcome counted on the body (data-converted, data-opened,
// data-progress), and the state of the conversion (data-state busy or
// idle, data-settled: the picture and options of the page shown or
// refused last), so that a script driving the page can wait for them.
function count(name) {
  document.body.dataset[name] = String(Number(document.body.dataset[name] || 0) + 1);
}
const options = () => `${$("colors").value} ${$("palette").value} ${$("dither").value} ${$("background").value}`;
function settled(name, what) {
  document.body.dataset.settled = `${name} ${what}`;
  document.body.dataset.state = "idle";
}

for (let n = 2; n <= 16; ++n) $("colors").add(new Option(String(n), String(n), n === 16, n === 16));

// The picture's samples as the file holds them, alpha not multiplied in.
// A 2D canvas keeps its pixels premultiplied, so a semi-transparent pixel
// read back from one is a level or so off (and a transparent one loses its
// colour); a WebGL2 texture uploaded unpremultiplied keeps them, and a
// framebuffer reads them back, in tiles of the largest texture.  Null where
// WebGL2 is missing or fails: the caller takes the 2D canvas's pixels then.
let gl;
async function straightRgba(bitmap) {
  gl ??= (typeof OffscreenCanvas === "function" && new OffscreenCanvas(1, 1).getContext("webgl2")) || null;
  if (!gl || gl.isContextLost()) return null;
  const { width, height } = bitmap, tile = gl.getParameter(gl.MAX_TEXTURE_SIZE);
  const rgba = new Uint8ClampedArray(width * height * 4);
  const texture = gl.createTexture(), framebuffer = gl.createFramebuffer();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.PACK_ALIGNMENT, 1);
  gl.pixelStorei(gl.PACK_ROW_LENGTH, width);
  try {
    for (let y = 0; y < height; y += tile)
      for (let x = 0; x < width; x += tile) {
        const w = Math.min(tile, width - x), h = Math.min(tile, height - y);
        const part = w === width && h === height ? bitmap
          : await createImageBitmap(bitmap, x, y, w, h, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, part);
        if (part !== bitmap) part.close();
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
        if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, rgba, 4 * (y * width + x));
      }
    return gl.getError() === gl.NO_ERROR ? rgba : null;
  } catch {
    return null;
  } finally {
    gl.pixelStorei(gl.PACK_ROW_LENGTH, 0);
    gl.deleteFramebuffer(framebuffer);
    gl.deleteTexture(texture);
  }
}

async function loadPicture(file) {
  const message = $("message");
  document.body.dataset.state = "busy";
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  } catch {
    say(message, `tolvan16: ${file.name}: not a picture this browser can read`, true);
    count("converted");
    settled(file.name, "refused");
    return;
  }
  const canvas = $("original");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(bitmap, 0, 0);
  const rgba = (await straightRgba(bitmap)) ?? ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  bitmap.close();
  Object.assign(picture, { name: file.name, width: canvas.width, height: canvas.height, rgba });
  setZoom(canvas, $("zoom").value);
  await convert();
}

async function convert() {
  if (!picture.rgba) return;
  const ticket = ++converting;
  const asked = options();
  document.body.dataset.state = "busy";
  const message = $("message"), progress = $("progress"), link = $("download");
  link.hidden = true;
  progress.hidden = false;
  progress.value = 0;
  say(message, `Converting ${picture.name} (${picture.width} x ${picture.height})...`);
  const rgba = picture.rgba.slice().buffer;
  try {
    const page = await ask(
      {
        type: "convert",
        rgba,
        width: picture.width,
        height: picture.height,
        colours: Number($("colors").value),
        palette: $("palette").value,
        dither: $("dither").value,
        background: parseInt($("background").value.slice(1), 16),
      },
      [rgba],
      (done, total) => {
        if (ticket !== converting) return;
        progress.value = done / total;
        count("progress");
      },
    );
    if (ticket !== converting) return;
    showPage(page);
    say(message, `${picture.name}: ${picture.width} x ${picture.height}, ${page.palette.length / 3} colours ` +
                 `(${page.method}), a page of ${page.pcx.length.toLocaleString("en")} bytes`);
  } catch (e) {
    if (ticket !== converting) return;
    say(message, `tolvan16: ${picture.name}: ${e.message}`, true);
  } finally {
    if (ticket === converting) {
      progress.hidden = true;
      count("converted");
      settled(picture.name, asked);
    }
  }
}

function showPage(page) {
  const canvas = $("preview");
  canvas.width = picture.width;
  canvas.height = picture.height;
  const ctx = canvas.getContext("2d");
  const image = ctx.createImageData(picture.width, picture.height);
  const out = image.data, pal = page.palette, idx = page.indices;
  for (let i = 0, o = 0; i < idx.length; ++i, o += 4) {
    const k = 3 * idx[i];
    out[o] = pal[k];
    out[o + 1] = pal[k + 1];
    out[o + 2] = pal[k + 2];
    out[o + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
  setZoom(canvas, $("zoom").value);
  showSvg($("header"), page.svg);
  $("header-figure").hidden = false;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = URL.createObjectURL(new Blob([page.pcx], { type: "image/x-pcx" }));
  const link = $("download");
  link.href = downloadUrl;
  link.download = picture.name.replace(/\.[^.]*$/, "") + ".pcx";
  link.hidden = false;
}

// ---- The viewer ------------------------------------------------------------

// The 128-byte header, every field named as `tolvan16 info --json` names it.
function headerFields(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, 128);
  const u16 = (at) => v.getUint16(at, true);
  const palette = [];
  for (let k = 0; k < 16; ++k) palette.push([bytes[16 + 3 * k], bytes[17 + 3 * k], bytes[18 + 3 * k]]);
  const filler = Array.from(bytes.subarray(74, 128), (b) => b.toString(16).padStart(2, "0")).join("");
  return {
    manufacturer: bytes[0], version: bytes[1], encoding: bytes[2], bits_per_pixel: bytes[3],
    x_min: u16(4), y_min: u16(6), x_max: u16(8), y_max: u16(10), h_dpi: u16(12), v_dpi: u16(14),
    palette, reserved: bytes[64], planes: bytes[65], bytes_per_line: u16(66), palette_info: u16(68),
    h_screen: u16(70), v_screen: u16(72), filler,
  };
}

async function openPcx(file) {
  const message = $("viewer-message");
  const bytes = new Uint8Array(await file.arrayBuffer());
  say(message, `Reading ${file.name}...`);
  try {
    const view = await ask({ type: "open", bytes: bytes.slice().buffer });
    const canvas = $("viewer-canvas");
    canvas.width = view.width;
    canvas.height = view.height;
    canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(view.rgba.buffer), view.width), 0, 0);
    setZoom(canvas, $("viewer-zoom").value);
    showSvg($("viewer-header"), view.svg);
    const body = $("viewer-fields").tBodies[0];
    body.replaceChildren();
    for (const [name, value] of Object.entries(headerFields(bytes))) {
      const row = body.insertRow();
      row.insertCell().textContent = name;
      row.insertCell().textContent = JSON.stringify(value);
      row.dataset.field = name;
    }
    say(message, `${file.name}: ${view.width} x ${view.height}`);
  } catch (e) {
    say(message, `tolvan16: ${file.name}: ${e.message}`, true);
  }
  count("opened");
}

// ---- Wiring ----------------------------------------------------------------

function dropTarget(zone, take) {
  zone.addEventListener("dragover", (e) => { e.preventDefault(); zone.classList.add("over"); });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    zone.classList.remove("over");
    if (e.dataTransfer.files.length) take(e.dataTransfer.files[0]);
  });
}

// (The input is emptied once read, so that choosing the same file again reads it again.)
function chosen(input, take) {
  input.addEventListener("change", () => {
    const file = input.files[0];
    input.value = "";
    if (file) take(file);
  });
}
chosen($("picture-file"), loadPicture);
chosen($("pcx-file"), openPcx);
dropTarget($("drop"), loadPicture);
dropTarget($("viewer-drop"), openPcx);
for (const id of ["colors", "palette", "dither", "background"]) $(id).addEventListener("change", convert);
$("zoom").addEventListener("change", () => { setZoom($("original"), $("zoom").value); setZoom($("preview"), $("zoom").value); });
$("viewer-zoom").addEventListener("change", () => setZoom($("viewer-canvas"), $("viewer-zoom").value));

function show(view) {
  $("convert").hidden = view !== "convert";
  $("viewer").hidden = view !== "viewer";
  $("show-convert").setAttribute("aria-pressed", String(view === "convert"));
  $("show-viewer").setAttribute("aria-pressed", String(view === "viewer"));
}
$("show-convert").addEventListener("click", () => show("convert"));
$("show-viewer").addEventListener("click", () => show("viewer"));
document.body.dataset.state = "idle";
document.body.dataset.ready = "1";
