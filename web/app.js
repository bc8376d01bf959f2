// app.js - the page: pictures in (dropped anywhere on the empty view,
// chosen, or pasted), each one's 16-colour page as the options change,
// the picture and its page in one view (one zoom and pan, a line to
// compare them in place; a target's page drawn in its screen's pixel
// shape), the page's header through the driver's own dialog, the pages
// to download one by one, all as a zip or as one DCX file, the tool's
// command and the Python call that give the same bytes; and a viewer of
// PCX files.  The work is the worker's (worker.js), which reads each file
// with the engine as the tool does; only a kind the engine does not read
// (an icon, AVIF, ...) is decoded by the browser, and the page says so.
// Nothing is sent anywhere: the page asks nothing of any server but its
// own, and its service worker (sw.js) keeps it for use offline.
const $ = (id) => document.getElementById(id);

// ---- The worker ------------------------------------------------------------

// What every request ends with when the module cannot start.
const START_FAILED = "this browser cannot run this page's WebAssembly (SIMD128); try a current Chromium, Firefox or Safari";
let worker = null, broken = false, nextId = 1;
const pending = new Map();

function failAll(text) {
  for (const p of pending.values()) p.reject(new Error(text));
  pending.clear();
}
function startWorker() {
  worker = new Worker("worker.js");
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === "broken") { broken = true; failAll(START_FAILED); return; }
    const p = pending.get(m.id);
    if (!p) return;
    if (m.type === "progress") return p.progress?.(m.done, m.total);
    pending.delete(m.id);
    if (m.type !== "failed") p.resolve(m);
    else if (m.status === 4) { broken = true; p.reject(new Error(START_FAILED)); }
    else p.reject(new Error(m.message));
  };
  // A worker that cannot load its script, or dies, ends what it was asked.
  worker.onerror = (event) => {
    event.preventDefault?.();
    broken = true;
    failAll(START_FAILED);
  };
}
function ask(message, progress = null) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    if (broken) return reject(new Error(START_FAILED));
    pending.set(id, { resolve, reject, progress });
    worker.postMessage({ ...message, id });
  });
}
// Stops whatever the worker runs: a new worker takes its place.
function restartWorker() {
  worker.terminate();
  failAll("cancelled");
  startWorker();
}
startWorker();

function say(element, text, error = false) {
  element.textContent = text;
  element.classList.toggle("error", error);
}

function setZoom(canvas, value) {
  canvas.classList.toggle("fit", value === "fit");
  canvas.style.width = value === "fit" ? "" : `${canvas.width * Number(value)}px`;
}

// The driver's header dialog, drawn (an SVG picture), with a real button
// over the OK button it draws: OK closes the dialog, as the driver's does
// (its figure hidden), and the button after the figure (ID-show) opens it
// again.  A figure closed stays closed for the next pages until opened.
const closedDialogs = new Set();
function showSvg(container, svg) {
  const img = new Image();
  img.alt = "the page-header dialog";
  img.src = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  const dialog = document.createElement("div");
  dialog.className = "dialog";
  dialog.append(img);
  const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
  const box = (doc.documentElement.getAttribute("viewBox") || "").split(/[\s,]+/).map(Number);
  const rect = doc.querySelector('rect.button[data-id="1"]');
  if (rect && box.length === 4 && box[2] > 0 && box[3] > 0) {
    const ok = document.createElement("button");
    ok.type = "button";
    ok.className = "dialog-ok";
    ok.setAttribute("aria-label", "OK: close the page's header");
    // (centred on the drawn button, and at least 44 CSS pixels each way, for a finger)
    const [x, y, w, h] = ["x", "y", "width", "height"].map((n) => Number(rect.getAttribute(n)));
    Object.assign(ok.style, { left: `${((x + w / 2 - box[0]) / box[2]) * 100}%`,
                              top: `${((y + h / 2 - box[1]) / box[3]) * 100}%`,
                              width: `max(44px, ${(w / box[2]) * 100}%)`, height: `max(44px, ${(h / box[3]) * 100}%)` });
    ok.addEventListener("click", () => {
      closedDialogs.add(container.id);
      showDialog(container, true);
      $(`${container.id}-show`).focus();
    });
    dialog.append(ok);
  }
  container.replaceChildren(dialog);
  showDialog(container, true);
}
// Shows the dialog's figure (or its button to open it again, once closed).
function showDialog(container, present) {
  const closed = closedDialogs.has(container.id);
  container.closest("figure").hidden = !present || closed;
  $(`${container.id}-show`).hidden = !present || !closed;
}
for (const id of ["header", "viewer-header"])
  $(`${id}-show`).addEventListener("click", () => {
    closedDialogs.delete(id);
    showDialog($(id), true);
  });

// Each outcome counted on the body (data-converted: conversions shown or
// refused; data-runs: conversions the worker was asked for; data-opened,
// data-progress), and the state of the shown picture (data-state busy or
// idle, data-settled: the picture and options of the page shown or
// refused last), so that a script driving the page can wait for them.
function count(name) {
  document.body.dataset[name] = String(Number(document.body.dataset[name] || 0) + 1);
}

// ---- Options, remembered ---------------------------------------------------

const OPTION_IDS = ["colors", "palette", "dither", "strength", "background", "upright", "target", "width", "height",
                    "fit", "pixel-aspect"];
const SETTINGS_KEY = "tolvan16.settings";
for (let n = 2; n <= 16; ++n) $("colors").add(new Option(String(n), String(n), n === 16, n === 16));

function readOptions() {
  return {
    colours: Number($("colors").value),
    palette: $("palette").value,
    dither: $("dither").value,
    background: $("background").value,
    upright: $("upright").checked,
    strength: Number($("strength").value),
    target: $("target").value,
    width: $("width").value.trim(),
    height: $("height").value.trim(),
    fit: $("fit").value,
    aspect: $("pixel-aspect").value.trim().replace(/\s+/g, ""),
  };
}
// The fit settings as the module takes them (webpage.h), each "" when not
// given: the tool's --target, --size, --fit (contain, its default, left
// out) and --pixel-aspect.
function fitOf(o) {
  return { target: o.target, size: o.width || o.height ? `${o.width}x${o.height}` : "",
           fit: o.fit === "contain" ? "" : o.fit, pixel_aspect: o.aspect };
}
const keyOf = (o) => `${o.colours} ${o.palette} ${o.dither} ${o.background}` + (o.upright ? "" : " stored") +
  (o.strength === 100 ? "" : ` strength ${o.strength}`) +
  Object.entries(fitOf(o)).filter(([, v]) => v).map(([k, v]) => ` ${k} ${v}`).join("");

function saveSettings() {
  const kept = { zoom: $("zoom").value };
  for (const id of OPTION_IDS) kept[id] = $(id).type === "checkbox" ? $(id).checked : $(id).value;
  try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(kept)); } catch { /* storage refused: not kept */ }
}
function restoreSettings() {
  let kept;
  try { kept = JSON.parse(localStorage.getItem(SETTINGS_KEY) || "{}"); } catch { return; }
  for (const [id, value] of Object.entries(kept || {})) {
    const e = $(id);
    if (!e) continue;
    if (e.type === "checkbox") e.checked = value === true;
    else if (e.tagName !== "SELECT" || [...e.options].some((o) => o.value === value)) e.value = value;
  }
}

// The tool's command and the Python call that write the same page.
const shellWord = (w) => (/^[\w@%+=:,./-]+$/.test(w) ? w : `'${w.replace(/'/g, "'\\''")}'`);
const pageName = (name) => name.replace(/\.[^.]*$/, "") + ".pcx";
// With a target, the palette "auto" and 16 colours are the target's: left
// out, as the module takes them.
function commandOf(name, o) {
  const f = fitOf(o), t = Boolean(o.target);
  return ["tolvan16", "write", ...(t ? ["--target", o.target] : []),
          ...(t && o.colours === 16 ? [] : ["--colors", String(o.colours)]),
          ...(t && o.palette === "auto" ? [] : ["--palette", o.palette]), "--dither", o.dither,
          ...(o.strength === 100 ? [] : ["--dither-strength", String(o.strength)]),
          "--background", o.background, ...(o.upright ? [] : ["--no-orientation"]),
          ...(f.size ? ["--size", f.size] : []), ...(f.fit ? ["--fit", f.fit] : []),
          ...(f.pixel_aspect ? ["--pixel-aspect", f.pixel_aspect] : []), name, pageName(name)]
    .map(shellWord).join(" ");
}
function pythonOf(name, o) {
  const s = (v) => JSON.stringify(v), f = fitOf(o), t = Boolean(o.target);
  const number = (v) => (/^\d+(\.\d*)?$|^\.\d+$/.test(v) ? String(Number(v)) : s(v));
  const aspect = f.pixel_aspect.includes(":") ? `(${f.pixel_aspect.split(":").map(number).join(", ")})` : s(f.pixel_aspect);
  return `import tolvan16; tolvan16.convert(${s(name)}, ${s(pageName(name))}, ` +
    (t ? `target=${s(o.target)}, ` : "") + (t && o.colours === 16 ? "" : `colors=${o.colours}, `) +
    `palette=${o.palette === "auto" ? "None" : s(o.palette)}, dither=${s(o.dither)}, ` +
    (o.strength === 100 ? "" : `dither_strength=${o.strength}, `) +
    `background=${s(o.background)}, orientation=${o.upright ? "True" : "False"}` +
    (f.size ? `, size=(${o.width ? number(o.width) : "None"}, ${o.height ? number(o.height) : "None"})` : "") +
    (f.fit ? `, fit=${s(f.fit)}` : "") + (f.pixel_aspect ? `, pixel_aspect=${aspect}` : "") + ")";
}

// ---- The pictures and their pages -------------------------------------------

// Each picture: {name, file, bytes, decoded (bytes are the browser's PAM
// of it), key (the options of its page or refusal), page ({pcx,
// description, colours}) or refused (the reason), cancelled (the options
// its conversion was cancelled under), state, row (its list item)}.
const items = [];
let shown = null;           // the picture in the view
const shownPage = { blob: null, zip: null };  // the page the download link holds, and the last zip
window.tolvan16Page = shownPage;
let downloadUrl = null;
// A queue of one: the conversion the worker runs, and the one the shown
// picture asked for since (a newer request replaces it).  With neither,
// the pictures whose pages are not for the options are done in turn.
let running = null, waiting = null, allWanted = false;

const STATES = { waiting: "waiting", converting: "converting...", converted: "converted", refused: "refused",
                 cancelled: "cancelled", failed: "not converted" };
function renderItem(item) {
  const state = item.row.querySelector(".state");
  let text = STATES[item.state];
  if (item.state === "converted") text = `converted: ${item.page.colours} colours, ${item.page.pcx.length.toLocaleString("en")} bytes`;
  if (item.state === "refused") text = `refused: ${item.refused.replace(/^tolvan16: /, "")}`;
  state.textContent = text;
  item.row.dataset.state = item.state;
  const pick = item.row.querySelector("button");
  if (item === shown) pick.setAttribute("aria-current", "true");
  else pick.removeAttribute("aria-current");
}
function setState(item, state) {
  item.state = state;
  renderItem(item);
}

async function addFiles(files) {
  const added = [];
  for (const file of files) {
    const item = { name: file.name || "pasted.png", file, bytes: await file.arrayBuffer(), decoded: false,
                   key: null, page: null, refused: null, cancelled: null, state: "waiting" };
    item.row = document.createElement("li");
    const pick = document.createElement("button");
    pick.type = "button";
    pick.textContent = item.name;
    pick.addEventListener("click", () => showItem(item));
    const state = document.createElement("span");
    state.className = "state";
    item.row.append(pick, " ", state);
    $("pictures").append(item.row);
    items.push(item);
    added.push(item);
    renderItem(item);
  }
  if (!added.length) return;
  $("convert").classList.remove("empty");
  $("clear").hidden = false;
  $("download-all").hidden = $("download-dcx").hidden = items.length < 2;
  await showItem(added[0]);
}

function clearList() {
  if (running) restartWorker();
  items.length = 0;
  shown = waiting = null;
  allWanted = false;
  $("pictures").replaceChildren();
  $("convert").classList.add("empty");
  $("clear").hidden = $("download-all").hidden = $("download-dcx").hidden = true;
  $("work").hidden = true;
  clearPage();
  compare.picture = null;
  say($("message"), "");
  document.body.dataset.state = "idle";
}

function settled(item, what) {
  if (item !== shown) return;
  document.body.dataset.settled = `${item.name} ${what}`;
  document.body.dataset.state = "idle";
  $("progress").hidden = true;
  count("converted");
}

// A picture the engine does not read is decoded by the browser once, and
// its pixels (a PAM) are what the engine reads from then on.
async function readable(item, reply) {
  if (reply.type !== "foreign") return false;
  const pam = await browserPam(item.file);
  if (!pam) throw new Error(reply.message);
  item.bytes = pam;
  item.decoded = true;
  return true;
}

// Shows a picture: its pixels, then its page (converted unless it is for
// the options already).
async function showItem(item) {
  const was = shown;
  shown = item;
  if (was) renderItem(was);
  renderItem(item);
  $("work").hidden = false;
  clearPage();
  compare.picture = null;
  drawCompare();
  updateCommands();
  document.body.dataset.state = "busy";
  try {
    let view = await ask({ type: "load", name: item.name, bytes: item.bytes, decoded: item.decoded });
    if (await readable(item, view))
      view = await ask({ type: "load", name: item.name, bytes: item.bytes, decoded: true });
    if (shown !== item) return;
    compare.picture = canvasOf(view);
    $("decoded-by").hidden = !item.decoded;
    fitView();
  } catch (e) {
    if (shown !== item) return;
    $("decoded-by").hidden = true;
    if (e.message === "cancelled") {  // (asked while a conversion ran, and cancelled with it)
      item.cancelled = keyOf(readOptions());
      setState(item, "cancelled");
      say($("message"), `${item.name}: cancelled`);
      settled(item, "cancelled");
      return;
    }
    item.key = keyOf(readOptions());
    item.refused = `tolvan16: ${e.message}`;
    if (e.message === START_FAILED) for (const i of items) if (i.state !== "converted") setState(i, "failed");
    setState(item, e.message === START_FAILED ? "failed" : "refused");
    clearPage();
    say($("message"), item.refused, true);
    settled(item, "refused");
    return;
  }
  request();
}

// The shown picture's page for the options: shown at once when it is
// there, else asked for (replacing a request still waiting).
function request() {
  const item = shown;
  if (!item || compare.picture === null) return;
  const key = keyOf(readOptions());
  updateCommands();
  if (item.key === key && (item.page || item.refused)) {
    if (item.page) showPage(item, null);
    else { clearPage(); say($("message"), item.refused, true); }
    if (!running || running.item !== item) settled(item, item.page ? key : "refused");
    return;
  }
  waiting = { item, key };
  document.body.dataset.state = "busy";
  say($("message"), `Converting ${item.name}...`);
  $("progress").hidden = false;
  $("progress").value = 0;
  pump();
}

function nextJob() {
  if (waiting) {
    const job = waiting;
    waiting = null;
    return job;
  }
  const key = keyOf(readOptions());
  const item = items.find((i) => i.key !== key && i.cancelled !== key && i.state !== "failed");
  return item ? { item, key } : null;
}

async function pump() {
  if (running) return;
  const job = nextJob();
  if (!job) {
    $("cancel").hidden = true;
    if (allWanted) { const kind = allWanted; allWanted = false; (kind === "dcx" ? dcxAll : zipAll)(); }
    return;
  }
  running = job;
  $("cancel").hidden = false;
  const { item, key } = job;
  const o = readOptions();
  setState(item, "converting");
  const superseded = () => item !== shown || (waiting && waiting.item === item) || keyOf(readOptions()) !== key;
  const message = {
    type: "convert", name: item.name, colours: o.colours, palette: o.palette, dither: o.dither,
    background: parseInt(o.background.slice(1), 16), upright: o.upright, strength: o.strength,
    fit: fitOf(o), preview: item === shown,
  };
  const progress = (done, total) => {
    if (superseded()) return;
    $("progress").value = done / total;
    count("progress");
  };
  try {
    count("runs");
    let page = await ask({ ...message, bytes: item.bytes, decoded: item.decoded }, progress);
    if (await readable(item, page)) page = await ask({ ...message, bytes: item.bytes, decoded: true }, progress);
    if (keyOf(readOptions()) === key) {
      Object.assign(item, { key, page: { pcx: page.pcx, description: page.description, colours: page.colours,
                                         shape: page.shape }, refused: null });
      setState(item, "converted");
      if (!superseded()) showPage(item, page.rgba ? page : null);
    } else {
      setState(item, "waiting");
    }
  } catch (e) {
    if (e.message === "cancelled") {
      item.cancelled = key;
      setState(item, "cancelled");
      if (item === shown) { say($("message"), `${item.name}: cancelled`); settled(item, "cancelled"); }
    } else if (e.message === START_FAILED) {
      for (const i of items) if (i.state !== "converted") setState(i, "failed");
      waiting = null;
      allWanted = false;
      clearPage();
      say($("message"), `tolvan16: ${START_FAILED}`, true);
      if (shown) settled(shown, "refused");
    } else if (keyOf(readOptions()) === key) {
      Object.assign(item, { key, page: null, refused: `tolvan16: ${e.message}` });
      setState(item, "refused");
      if (!superseded()) {
        clearPage();
        say($("message"), item.refused, true);
      }
    } else {
      setState(item, "waiting");
    }
  } finally {
    running = null;
    if (item === shown && !superseded() && final(item)) settled(item, item.page ? key : "refused");
    pump();
  }
}
// Whether a picture's outcome is final (a cancelled or failed one settles itself).
const final = (item) => item.state === "converted" || item.state === "refused";

function cancel() {
  if (!running) return;
  waiting = null;
  allWanted = false;
  const key = keyOf(readOptions());
  for (const i of items) if (i.key !== key) i.cancelled = key;
  restartWorker();
}

// Takes the page away: after a refusal nothing of an earlier page stays.
function clearPage() {
  compare.page = null;
  compare.shape = null;
  drawCompare();
  showDialog($("header"), false);
  $("header").replaceChildren();
  $("download").hidden = true;
  $("download").removeAttribute("href");
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  shownPage.blob = null;
  $("swatches").replaceChildren();
  $("swatches").setAttribute("aria-label", "no page yet");
}

// Shows a picture's page: its pixels and header as the conversion gave
// them, or (page null: a page converted while another was shown) as the
// engine reads the page back.
function showPage(item, page) {
  const pcx = item.page.pcx;
  const pixels = (view) => {
    compare.page = canvasOf(view);
    compare.shape = item.page.shape || null;
    showSvg($("header"), view.svg);
    drawCompare();
  };
  if (page) pixels(page);
  else {
    const was = item.page;
    ask({ type: "open", name: pageName(item.name), bytes: pcx.slice().buffer })
      .then((view) => { if (shown === item && item.page === was) pixels(view); }, () => {});
  }
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  const blob = new Blob([pcx], { type: "image/x-pcx" });
  downloadUrl = URL.createObjectURL(blob);
  shownPage.blob = blob;
  const link = $("download");
  link.href = downloadUrl;
  link.download = pageName(item.name);
  link.textContent = `Download ${pageName(item.name)}`;
  link.hidden = false;
  // The header's palette: the page's colours.
  const swatches = [], names = [];
  for (let k = 0; k < item.page.colours; ++k) {
    const [r, g, b] = pcx.subarray(16 + 3 * k, 19 + 3 * k);
    const hex = `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, "0")}`;
    const s = document.createElement("span");
    s.style.background = hex;
    s.title = hex;
    swatches.push(s);
    names.push(hex);
  }
  $("swatches").replaceChildren(...swatches);
  $("swatches").setAttribute("aria-label", `the page's ${names.length} colours: ${names.join(", ")}`);
  say($("message"), `${item.name}: ${item.page.description}; a page of ${pcx.length.toLocaleString("en")} bytes`);
}

function updateCommands() {
  const o = readOptions(), name = shown ? shown.name : "picture.png";
  $("command").textContent = commandOf(name, o);
  $("python-call").textContent = pythonOf(name, o);
  showTarget();
}
async function copyText(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    say($("message"), `${what} copied`);
  } catch {
    say($("message"), `the browser did not let the page copy; select the text above to copy ${what}`, true);
  }
}

// All pages as one zip (pages of the same name numbered), once every
// picture has its page or its refusal for the options.
async function zipAll() {
  const key = keyOf(readOptions());
  const done = items.filter((i) => i.key === key && i.page);
  if (!done.length) { say($("message"), "no page to put in a zip", true); return; }
  let zipSync;
  try {
    ({ zipSync } = await import("./vendor/fflate.js"));
  } catch {
    say($("message"), "this copy of the page has no zip library (vendor/fflate.js)", true);
    return;
  }
  const files = {}, used = new Set();
  for (const item of done) {
    let name = pageName(item.name);
    for (let n = 2; used.has(name.toLowerCase()); ++n) name = pageName(item.name).replace(/\.pcx$/, `-${n}.pcx`);
    used.add(name.toLowerCase());
    files[name] = item.page.pcx;
  }
  const blob = new Blob([zipSync(files, { level: 6 })], { type: "application/zip" });
  shownPage.zip = blob;
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = "tolvan16-pages.zip";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  const refused = items.length - done.length;
  say($("message"), `${done.length} pages in tolvan16-pages.zip` + (refused ? `; ${refused} not converted` : ""));
  count("zipped");
}
function downloadAll() {
  allWanted = "zip";
  say($("message"), "Converting every picture for the zip...");
  pump();
}

// All pages as one DCX file, in the list's order, put together by the
// module as `tolvan16 write A B ... -o pages.dcx` does.
async function dcxAll() {
  const key = keyOf(readOptions());
  const done = items.filter((i) => i.key === key && i.page);
  if (!done.length) { say($("message"), "no page to put in a DCX file", true); return; }
  let reply;
  try {
    reply = await ask({ type: "dcx", pages: done.map((i) => i.page.pcx.slice().buffer) });
  } catch (e) {
    say($("message"), `tolvan16: ${e.message}`, true);
    return;
  }
  const blob = new Blob([reply.dcx], { type: "image/x-dcx" });
  shownPage.dcx = blob;
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = "tolvan16-pages.dcx";
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  const refused = items.length - done.length;
  say($("message"), `${done.length} pages in tolvan16-pages.dcx` + (refused ? `; ${refused} not converted` : ""));
  count("dcxed");
}
function downloadDcx() {
  allWanted = "dcx";
  say($("message"), "Converting every picture for the DCX file...");
  pump();
}

// ---- Pictures the engine does not read ----------------------------------------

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


// ---- The view: the picture and its page, one zoom and pan -------------------

// compare.picture, compare.page: canvases of the full-size pixels; scale
// (zoom) and x, y (the view's centre, in the picture's pixels) are shared
// by both sides; split is where the line stands (0 to 1 of the view's
// width): left of it the picture, right of it the page.  Below 100% a side
// is drawn with the browser's smoothing (an average of the pixels each
// screen pixel covers), at 100% and above pixel by pixel.
const compare = { picture: null, page: null, shape: null, scale: 1, x: 0, y: 0, split: 0.5 };
window.tolvan16View = compare;

function canvasOf(view) {
  const c = document.createElement("canvas");
  c.width = view.width;
  c.height = view.height;
  try {
    if (view.width && view.height)
      c.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(view.rgba.buffer), view.width), 0, 0);
  } catch {
    c.width = c.height = 0;  // larger than the browser's largest canvas: left undrawn (the page is still the page)
  }
  return c;
}

// A copy of src for drawing at scale s below 50%: halved as often as it
// takes (each halving an exact average of 2 x 2 pixels), so that every
// screen pixel is the average of the pixels it covers, in any browser;
// factor is how many of src's pixels one of the copy's spans.  The
// halvings are kept with src.
function reducedFor(src, s) {
  src.halvings ??= [];
  let image = src, factor = 1;
  for (let k = 0; s * factor < 0.5 && image.width > 1 && image.height > 1; ++k) {
    if (!src.halvings[k]) {
      const half = document.createElement("canvas");
      half.width = Math.ceil(image.width / 2);
      half.height = Math.ceil(image.height / 2);
      const ctx = half.getContext("2d");
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = "low";  // (bilinear at exactly one half: the 2 x 2 average)
      ctx.drawImage(image, 0, 0, image.width / 2, image.height / 2);
      src.halvings[k] = half;
    }
    image = src.halvings[k];
    factor *= 2;
  }
  return { image, factor };
}

function viewSize() {
  const frame = $("compare");
  const width = Math.max(1, frame.clientWidth);
  const src = compare.picture;
  const natural = src && src.width ? width * src.height / src.width : width * 0.6;
  return { width, height: Math.round(Math.max(200, Math.min(window.innerHeight * 0.7, natural))) };
}

function fitScale() {
  const src = compare.picture;
  if (!src || !src.width || !src.height) return 1;
  const { width, height } = viewSize();
  const s = Math.min(width / src.width, height / src.height);
  return s >= 1 ? Math.floor(s) : s;
}

function fitView() {
  const src = compare.picture;
  compare.scale = $("zoom").value === "fit" ? fitScale() : Number($("zoom").value);
  if (src) { compare.x = src.width / 2; compare.y = src.height / 2; }
  drawCompare();
}

function drawCompare() {
  // (drawn in the screen's own pixels: on a screen of 2 or 3 of them to a
  // CSS pixel, 100% is still one of the picture's pixels to a CSS pixel)
  const canvas = $("view"), dpr = window.devicePixelRatio || 1;
  const size = viewSize(), width = Math.round(size.width * dpr), height = Math.round(size.height * dpr);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  canvas.style.height = `${size.height}px`;
  const ctx = canvas.getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const s = compare.scale * dpr;
  const place = () => ctx.setTransform(s, 0, 0, s, width / 2 - compare.x * s, height / 2 - compare.y * s);
  // box: where src lands, in the picture's pixels (the picture's own place
  // when not given).
  const draw = (src, box = null) => {
    if (!src || !src.width) return;
    const k = box ? Math.min(box.w / src.width, box.h / src.height) : 1;
    const { image, factor } = reducedFor(src, s * k);
    ctx.imageSmoothingEnabled = s * k < 1;
    ctx.imageSmoothingQuality = "high";
    place();
    if (box) ctx.drawImage(image, 0, 0, image.width, image.height, box.x, box.y, box.w, box.h);
    else ctx.drawImage(image, 0, 0, image.width * factor, image.height * factor);
  };
  draw(compare.picture);
  const box = pageBox();
  canvas.dataset.pageDrawn = box ? `${box.w} ${box.h}` : "";
  if (compare.page) {
    const at = Math.round(width * compare.split);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(at, 0, width - at, height);
    ctx.clip();
    ctx.fillStyle = getComputedStyle(canvas).backgroundColor || "#fff";
    ctx.fillRect(at, 0, width - at, height);
    draw(compare.page, box);
    ctx.restore();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = "#e03";
    ctx.fillRect(at - Math.round(dpr), 0, Math.round(2 * dpr), height);
  }
  const p = compare.picture;
  $("view").setAttribute("aria-label", p ? `the picture (${p.width} x ${p.height})` +
    (compare.page ? ` and its page, the page right of ${Math.round(compare.split * 100)}%` : "") +
    ` at ${Math.round(compare.scale * 100)}%` : "no picture yet");
  shapeNote();
}

// Where the page lands over the picture, in the picture's pixels: each of
// its pixels as wide as high as the target screen shows it (an EGA page
// of 640 x 350 at 4:3), and as large as the picture's part in it (the
// whole page over the picture with contain, the picture over the page
// with cover, the one on the other with stretch); centred on the picture.
function pageBox() {
  const p = compare.picture, q = compare.page, shape = compare.shape;
  if (!p || !q || !p.width || !q.width) return null;
  const a = shape ? shape.pixel_h / shape.pixel_w : 1;
  let kx, ky;
  if (shape && shape.sized && shape.fit === "stretch") {
    kx = p.width / q.width;
    ky = p.height / q.height;
  } else {
    const fx = p.width / q.width, fy = p.height / (q.height * a);
    kx = shape && shape.sized && shape.fit === "cover" ? Math.min(fx, fy) : Math.max(fx, fy);
    ky = kx * a;
  }
  const w = q.width * kx, h = q.height * ky;
  return { x: (p.width - w) / 2, y: (p.height - h) / 2, w, h };
}

// The note under the view for a page of pixels that are not square.
function shapeNote() {
  const q = compare.page, shape = compare.shape;
  const tall = q && shape && Math.abs(shape.pixel_w - shape.pixel_h) > 1e-9;
  $("shape-note").hidden = !tall;
  if (!tall) return;
  const box = pageBox(), w = box.w, h = box.h, r = (x) => Math.round(x * 100) / 100;
  $("shape-note").textContent = `The page is shown as its screen shows it: pixels ${r(shape.pixel_w)}:${r(shape.pixel_h)} ` +
    `(1 : ${r(shape.pixel_h / shape.pixel_w)}), so its ${q.width} x ${q.height} pixels are drawn ${r(w / h)} : 1` +
    ` wide; the download is the page itself, ${q.width} x ${q.height}.`;
}

function pan(dx, dy) {
  compare.x -= dx / compare.scale;
  compare.y -= dy / compare.scale;
  const p = compare.picture;
  if (p) {
    compare.x = Math.min(Math.max(compare.x, 0), p.width);
    compare.y = Math.min(Math.max(compare.y, 0), p.height);
  }
  drawCompare();
}
function zoomStep(up) {
  const values = [...$("zoom").options].map((o) => o.value).filter((v) => v !== "fit");
  const now = compare.scale;
  const next = up ? values.find((v) => Number(v) > now + 1e-9) : values.reverse().find((v) => Number(v) < now - 1e-9);
  if (!next) return;
  $("zoom").value = next;
  compare.scale = Number(next);
  saveSettings();
  drawCompare();
}

// ---- The viewer ------------------------------------------------------------

// Draws RGBA rows on a canvas (the viewer's); a picture larger than the
// browser's largest canvas is left undrawn.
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

function dropTarget(zone, take, active = () => true) {
  zone.addEventListener("dragover", (e) => {
    if (!active()) return;
    e.preventDefault();
    document.body.classList.add("over");
  });
  zone.addEventListener("dragleave", (e) => { if (!e.relatedTarget) document.body.classList.remove("over"); });
  zone.addEventListener("drop", (e) => {
    if (!active()) return;
    e.preventDefault();
    document.body.classList.remove("over");
    if (e.dataTransfer.files.length) take([...e.dataTransfer.files]);
  });
}

// (The input is emptied once read, so that choosing the same file again reads it again.)
function chosen(input, take) {
  input.addEventListener("change", () => {
    const files = [...input.files];
    input.value = "";
    if (files.length) take(files);
  });
}

// A picture pasted (Ctrl+V, Cmd+V, or the Paste button).
document.addEventListener("paste", (e) => {
  if ($("convert").hidden) return;
  const data = e.clipboardData;
  let files = [...(data?.files || [])];
  if (!files.length) files = [...(data?.items || [])].filter((i) => i.kind === "file").map((i) => i.getAsFile()).filter(Boolean);
  if (!files.length) return;
  e.preventDefault();
  addFiles(files);
});
async function pasteButton() {
  try {
    const files = [];
    for (const entry of await navigator.clipboard.read()) {
      const type = entry.types.find((t) => t.startsWith("image/"));
      if (type) files.push(new File([await entry.getType(type)], `pasted.${type.slice(6).replace("jpeg", "jpg")}`, { type }));
    }
    if (!files.length) throw new Error("no picture");
    await addFiles(files);
  } catch {
    say($("message"), "the clipboard gave the page no picture (or the browser did not let the page read it): try Ctrl+V or Cmd+V", true);
  }
}

chosen($("picture-file"), addFiles);
chosen($("pcx-file"), (files) => openPcx(files[0]));
dropTarget(document, addFiles, () => !$("convert").hidden);
dropTarget($("viewer-drop"), (files) => openPcx(files[0]));
$("paste").addEventListener("click", pasteButton);
$("clear").addEventListener("click", clearList);
$("cancel").addEventListener("click", cancel);
$("download-all").addEventListener("click", downloadAll);
$("download-dcx").addEventListener("click", downloadDcx);
$("copy-command").addEventListener("click", () => copyText($("command").textContent, "the command"));
$("copy-python").addEventListener("click", () => copyText($("python-call").textContent, "the Python call"));
function optionsChanged() {
  saveSettings();
  const key = keyOf(readOptions());
  for (const i of items) if (i.key !== key && i.state !== "failed" && i !== running?.item) setState(i, "waiting");
  request();
}
for (const id of OPTION_IDS) $(id).addEventListener("change", optionsChanged);
// The strength converts when let go (change), and shows its value while moved.
const showStrength = () => { $("strength-value").value = $("strength").value; };
$("strength").addEventListener("input", showStrength);
$("zoom").addEventListener("change", () => { saveSettings(); fitView(); });
$("split").addEventListener("input", () => { compare.split = Number($("split").value) / 100; drawCompare(); });
window.addEventListener("resize", () => { if ($("zoom").value === "fit") fitView(); else drawCompare(); });

// Pan: drag the view (a finger or a mouse), or the arrow keys; + and - zoom.
let dragging = null;
$("view").addEventListener("pointerdown", (e) => {
  dragging = { x: e.clientX, y: e.clientY };
  $("view").setPointerCapture(e.pointerId);
});
$("view").addEventListener("pointermove", (e) => {
  if (!dragging) return;
  pan(e.clientX - dragging.x, e.clientY - dragging.y);
  dragging = { x: e.clientX, y: e.clientY };
});
for (const end of ["pointerup", "pointercancel"]) $("view").addEventListener(end, () => { dragging = null; });
$("compare").addEventListener("keydown", (e) => {
  const step = 40, moves = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
  if (moves[e.key]) pan(...moves[e.key]);
  else if (e.key === "+" || e.key === "=") zoomStep(true);
  else if (e.key === "-") zoomStep(false);
  else return;
  e.preventDefault();
});
$("viewer-zoom").addEventListener("change", () => setZoom($("viewer-canvas"), $("viewer-zoom").value));

function show(view) {
  $("convert").hidden = view !== "convert";
  $("viewer").hidden = view !== "viewer";
  $("show-convert").setAttribute("aria-pressed", String(view === "convert"));
  $("show-viewer").setAttribute("aria-pressed", String(view === "viewer"));
}
$("show-convert").addEventListener("click", () => show("convert"));
$("show-viewer").addEventListener("click", () => show("viewer"));

// Kept for use offline (where the browser lets a page keep itself).
if ("serviceWorker" in navigator)
  navigator.serviceWorker.register("sw.js").then(
    () => navigator.serviceWorker.ready.then(() => { document.body.dataset.offline = "1"; }),
    () => { /* not kept: the page still works while online */ });

// The Target control, filled from the engine's targets (what each sets
// shown under it), and its remembered value put back once it is there.
const TARGET_HINT = $("target-hint").textContent;
let targetList = [];
// (also from updateCommands: the hint follows the control however it was set)
function showTarget() {
  const t = targetList.find((x) => x.name === $("target").value);
  $("target-hint").textContent = t ? `${t.name}: ${t.text}. ${TARGET_HINT}` : TARGET_HINT;
}
$("target").addEventListener("change", showTarget);
ask({ type: "targets" }).then((reply) => {
  targetList = reply.targets;
  for (const t of targetList) $("target").add(new Option(`${t.name}: ${t.about}`, t.name));
  let kept = "";
  try { kept = JSON.parse(localStorage.getItem(SETTINGS_KEY) || "{}").target || ""; } catch { /* none kept */ }
  if (targetList.some((t) => t.name === kept) && $("target").value !== kept) {
    $("target").value = kept;
    optionsChanged();
  }
  showTarget();
  updateCommands();
  document.body.dataset.targets = "1";
}, () => { /* the module did not start: the page says so at its first picture */ });

restoreSettings();
showStrength();
compare.split = Number($("split").value) / 100;
updateCommands();
document.body.dataset.state = "idle";
document.body.dataset.ready = "1";
