// app.js - the page: a picture in (dropped or chosen), its 16-colour page
// beside it as the options change, the page's header through the driver's
// own dialog, and the page to download; and a viewer of PCX files.  The
// work is the worker's (worker.js), which reads the file with the engine as
// the tool does; only a kind the engine does not read (WebP, GIF, BMP, ...)
// is decoded by the browser, and the page says so.  Nothing is sent
// anywhere.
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

const picture = { name: "", width: 0, height: 0, loaded: false };
// The page the download link holds (for a script driving the page).
const shownPage = { blob: null };
window.tolvan16Page = shownPage;
let downloadUrl = null;
let converting = 0;

// Each outcome counted on the body (data-converted, data-opened,
// data-progress), and the state of the conversion (data-state busy or
// idle, data-settled: the picture and options of the page shown or
// refused last), so that a script driving the page can wait for them.
function count(name) {
  document.body.dataset[name] = String(Number(document.body.dataset[name] || 0) + 1);
}
const options = () => `${$("colors").value} ${$("palette").value} ${$("dither").value} ${$("background").value}` +
  ($("upright").checked ? "" : " stored") + ($("strength").value === "100" ? "" : ` strength ${$("strength").value}`);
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

// A picture of a kind the engine does not read, decoded by the browser,
// as a PAM (RGB_ALPHA) of its straight samples for the engine to read;
// null when the browser cannot read it either.
async function browserPam(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  } catch {
    return null;
  }
  const { width, height } = bitmap;
  let rgba = await straightRgba(bitmap);
  if (!rgba) {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    rgba = ctx.getImageData(0, 0, width, height).data;
  }
  bitmap.close();
  const head = new TextEncoder().encode(
    `P7\nWIDTH ${width}\nHEIGHT ${height}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`);
  const pam = new Uint8Array(head.length + rgba.length);
  pam.set(head);
  pam.set(rgba, head.length);
  return pam.buffer;
}

// Draws RGBA rows on a canvas; a picture larger than the browser's
// largest canvas is left undrawn (its pixels are still the page's).
function showRgba(canvas, view, zoom) {
  canvas.width = view.width;
  canvas.height = view.height;
  try {
    if (view.width && view.height)
      canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(view.rgba.buffer), view.width), 0, 0);
  } catch {
    canvas.width = canvas.height = 0;
  }
  setZoom(canvas, zoom);
}

async function loadPicture(file) {
  const message = $("message"), note = $("decoded-by");
  document.body.dataset.state = "busy";
  picture.loaded = false;
  $("download").hidden = true;
  let view;
  try {
    // The engine reads the file when it knows its kind; else the browser
    // decodes it, and the engine reads its pixels.
    view = await ask({ type: "load", name: file.name, bytes: await file.arrayBuffer() });
    if (view.type === "foreign") {
      const pam = await browserPam(file);
      if (!pam) throw new Error(view.message);
      view = await ask({ type: "load", name: file.name, bytes: pam, decoded: true }, [pam]);
      note.hidden = false;
    } else {
      note.hidden = true;
    }
  } catch (e) {
    note.hidden = true;
    say(message, `tolvan16: ${e.message}`, true);
    count("converted");
    settled(file.name, "refused");
    return;
  }
  showRgba($("original"), view, $("zoom").value);
  Object.assign(picture, { name: file.name, width: view.width, height: view.height, loaded: true });
  await convert();
}

async function convert() {
  if (!picture.loaded) return;
  const ticket = ++converting;
  const asked = options();
  document.body.dataset.state = "busy";
  const message = $("message"), progress = $("progress"), link = $("download");
  link.hidden = true;
  progress.hidden = false;
  progress.value = 0;
  say(message, `Converting ${picture.name} (${picture.width} x ${picture.height})...`);
  try {
    const page = await ask(
      {
        type: "convert",
        colours: Number($("colors").value),
        palette: $("palette").value,
        dither: $("dither").value,
        background: parseInt($("background").value.slice(1), 16),
        upright: $("upright").checked,
        strength: Number($("strength").value),
      },
      [],
      (done, total) => {
        if (ticket !== converting) return;
        progress.value = done / total;
        count("progress");
      },
    );
    if (ticket !== converting) return;
    showPage(page);
    say(message, `${picture.name}: ${page.description}; a page of ${page.pcx.length.toLocaleString("en")} bytes`);
  } catch (e) {
    if (ticket !== converting) return;
    say(message, `tolvan16: ${e.message}`, true);
  } finally {
    if (ticket === converting) {
      progress.hidden = true;
      count("converted");
      settled(picture.name, asked);
    }
  }
}

function showPage(page) {
  showRgba($("preview"), page, $("zoom").value);
  showSvg($("header"), page.svg);
  $("header-figure").hidden = false;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  const blob = new Blob([page.pcx], { type: "image/x-pcx" });
  downloadUrl = URL.createObjectURL(blob);
  shownPage.blob = blob;
  const link = $("download");
  link.href = downloadUrl;
  link.download = picture.name.replace(/\.[^.]*$/, "") + ".pcx";
  link.hidden = false;
}

// ---- The viewer ------------------------------------------------------------

// The state of the viewer: the file shown last, its pixels as the engine
// decodes them and `tolvan16 info --json`'s object for it.
const viewer = { name: "", width: 0, height: 0, rgba: null, info: null };

async function openPcx(file) {
  const message = $("viewer-message");
  say(message, `Reading ${file.name}...`);
  try {
    const view = await ask({ type: "open", name: file.name, bytes: await file.arrayBuffer() });
    showRgba($("viewer-canvas"), view, $("viewer-zoom").value);
    showSvg($("viewer-header"), view.svg);
    const body = $("viewer-fields").tBodies[0];
    body.replaceChildren();
    for (const [name, value] of Object.entries(view.info.header)) {
      const row = body.insertRow();
      row.insertCell().textContent = name;
      row.insertCell().textContent = JSON.stringify(value);
      row.dataset.field = name;
    }
    Object.assign(viewer, { name: file.name, width: view.width, height: view.height, rgba: view.rgba, info: view.info });
    say(message, `${file.name}: ${view.width} x ${view.height}, ${view.info.kind ?? ""}`.replace(/, $/, ""));
  } catch (e) {
    Object.assign(viewer, { name: file.name, width: 0, height: 0, rgba: null, info: null });
    say(message, `tolvan16: ${e.message}`, true);
  }
  count("opened");
}
window.tolvan16Viewer = viewer;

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
for (const id of ["colors", "palette", "dither", "background", "upright"]) $(id).addEventListener("change", convert);
// The strength converts when let go (change), and shows its value while moved.
$("strength").addEventListener("input", () => { $("strength-value").value = $("strength").value; });
$("strength").addEventListener("change", convert);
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
