// The web page in Chromium or Firefox, driven by puppeteer-core: it serves the built
// site from 127.0.0.1, uploads real files through the page's inputs, takes
// the real downloads and checks them with readers that are not ours
// (netpbm's pcxtoppm, Pillow), and against the tool built natively from the
// same tree, which runs the same engine: a dropped file gives the tool's
// page byte for byte, and the viewer the tool's decoding.
//
//   TV_SITE         the built site (build/wasm/site)
//   TV_SOURCE_DIR   the source tree (for the fixtures)
//   TOLVAN16_TOOL   the native tool (tolvan16): its pages, messages and info --json
//   TV_BROWSER      chromium (unless given) or firefox (through WebDriver BiDi)
//   CHROMIUM        Chromium (chromium on the PATH unless given)
//   FIREFOX         Firefox (firefox-esr or firefox on the PATH unless given)
//   TV_PYTHON       the folder of the built Python package (its call is checked against the page)
//   TV_SCREENSHOTS  a folder for screenshots of both views (none unless given)
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import puppeteer from "puppeteer-core";

const env = (name) => {
  const v = process.env[name];
  assert.ok(v, `${name} is not set`);
  return v;
};
const site = env("TV_SITE");
const source = env("TV_SOURCE_DIR");
const tool = env("TOLVAN16_TOOL");
// The browser (TV_BROWSER): chromium unless firefox.
const FIREFOX = process.env.TV_BROWSER === "firefox";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tolvan16-web-"));
const downloads = path.join(work, "downloads");
fs.mkdirSync(downloads);

// ---- Pictures, pages and their readers ----------------------------------------

const python = (code, ...args) => execFileSync("/usr/bin/python3", ["-c", code, ...args], { encoding: "utf8" });

// A picture made by Pillow: `draw` is Python that fills `im` (mode RGB unless given) of the given size.
function picture(name, width, height, draw, mode = "RGB") {
  const file = path.join(work, name);
  python(`import sys\nfrom PIL import Image\nim = Image.new("${mode}", (${width}, ${height}))\n${draw}\nim.save(sys.argv[1])`, file);
  return file;
}

// A PPM's size and RGB bytes.
function parsePpm(buf) {
  const text = buf.subarray(0, 64).toString("latin1");
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(text);
  assert.ok(m, "a binary PPM of 8-bit channels");
  return { width: Number(m[1]), height: Number(m[2]), rgb: buf.subarray(m[0].length) };
}
const pcxtoppm = (file) => parsePpm(execFileSync("pcxtoppm", [file], { maxBuffer: 1 << 28 }));
// Pillow's reading of the same page: size, mode and its RGB bytes' digest.
function pillow(file) {
  const out = python(
    "import sys, hashlib\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" +
      "print(im.size[0], im.size[1], im.mode, hashlib.sha256(im.convert('RGB').tobytes()).hexdigest())",
    file,
  );
  const [w, h, mode, digest] = out.trim().split(" ");
  return { width: Number(w), height: Number(h), mode, digest };
}
const sha256 = (bytes) => python("import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())", bytes).trim();
function rgbOf(file) {
  const raw = path.join(work, path.basename(file) + ".rgb");
  python("import sys\nfrom PIL import Image\nopen(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())", file, raw);
  return fs.readFileSync(raw);
}
const distinct = (rgb) => {
  const set = new Set();
  for (let i = 0; i < rgb.length; i += 3) set.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return set.size;
};

// ---- The server and the browser --------------------------------------------------

const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
                ".wasm": "application/wasm", ".svg": "image/svg+xml", ".png": "image/png",
                ".webmanifest": "application/manifest+json" };
let server, origin, browser, page, cdp;
const requests = [];
const failedAnswers = [];
// The server's faults: a damaged copy of the module, or no answer at all (the network gone).
const faults = { damagedWasm: false, noModuleScript: false, down: false };
const damaged = (bytes) => {
  const copy = Buffer.from(bytes);
  for (let i = 64; i < copy.length; i += 97) copy[i] ^= 0x5a;
  return copy;
};

before(async () => {
  server = http.createServer((req, res) => {
    if (faults.down) { req.socket.destroy(); return; }
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/$/, "/index.html");
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile() ||
        (faults.noModuleScript && file.endsWith("tolvan16.js"))) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    if (faults.damagedWasm && file.endsWith(".wasm")) res.end(damaged(fs.readFileSync(file)));
    else fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  if (FIREFOX) {
    // Firefox through WebDriver BiDi; its downloads go to the folder by its preferences.
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.FIREFOX || execFileSync("sh", ["-c", "command -v firefox-esr || command -v firefox"], { encoding: "utf8" }).trim(),
      headless: true,
      defaultViewport: { width: 1280, height: 900 },
      extraPrefsFirefox: { "browser.download.dir": downloads, "browser.download.folderList": 2,
                           "browser.download.useDownloadDir": true,
                           "browser.download.always_ask_before_handling_new_types": false },
    });
  } else {
    const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
    browser = await puppeteer.launch({
      executablePath: process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
      args,
      defaultViewport: { width: 1280, height: 900 },
    });
  }
  page = await browser.newPage();
  page.on("request", (r) => requests.push(r.url()));
  page.on("response", (r) => { if (r.status() >= 400) failedAnswers.push(`${r.status()} ${r.url()}`); });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  if (!FIREFOX) {
    cdp = await browser.target().createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  }
  await page.goto(`${origin}/`, { waitUntil: "load" });
  await page.waitForFunction(() => document.body.dataset.ready === "1");
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const counter = (name) => page.evaluate((n) => Number(document.body.dataset[n] || 0), name);
async function waitFor(name, was) {
  await page.waitForFunction((n, w) => Number(document.body.dataset[n] || 0) > w, { timeout: 120000 }, name, was);
}
const clearList = () => page.evaluate(() => { const c = document.getElementById("clear"); if (!c.hidden) c.click(); });
const message = (id = "message") => page.$eval(`#${id}`, (e) => e.textContent);

// The options set without their change events (each would convert the
// picture shown before); an upload converts with them.  Returns the end of
// the page's settled key for them.
async function setOptions({ colours = 16, palette = "auto", dither = "default", background = "#ffffff",
                            upright = true, strength = 100, target = "", width = "", height = "", fit = "contain",
                            aspect = "" } = {}) {
  if (target) await page.waitForFunction(() => document.body.dataset.targets === "1");
  await page.evaluate((c, p, d, b, u, s, t, w, h, f, a) => {
    document.getElementById("colors").value = c;
    document.getElementById("palette").value = p;
    document.getElementById("dither").value = d;
    document.getElementById("background").value = b;
    document.getElementById("upright").checked = u;
    document.getElementById("strength").value = s;
    document.getElementById("target").value = t;
    document.getElementById("width").value = w;
    document.getElementById("height").value = h;
    document.getElementById("fit").value = f;
    document.getElementById("pixel-aspect").value = a;
  }, String(colours), palette, dither, background, upright, String(strength), target, width, height, fit, aspect);
  const fitted = [["target", target], ["size", width || height ? `${width}x${height}` : ""],
                  ["fit", fit === "contain" ? "" : fit], ["pixel_aspect", aspect]];
  return `${colours} ${palette} ${dither} ${background}${upright ? "" : " stored"}` +
    `${strength === 100 ? "" : ` strength ${strength}`}` + fitted.filter(([, v]) => v).map(([k, v]) => ` ${k} ${v}`).join("");
}

// Uploads a picture with the options and waits for its outcome: the page
// idle with that picture and those options settled (or the picture refused).
async function convert(file, options = {}) {
  const key = await setOptions(options);
  // One picture in the list at a time (the list's own cases add many).
  await clearList();
  const was = await counter("converted");
  const input = await page.$("#picture-file");
  await input.uploadFile(file);
  const name = path.basename(file);
  await page.waitForFunction(
    (w, done, refused) => Number(document.body.dataset.converted || 0) > w && document.body.dataset.state === "idle" &&
      [done, refused].includes(document.body.dataset.settled),
    { timeout: 120000 }, was, `${name} ${key}`, `${name} refused`);
  return message();
}

// Firefox tells nothing of a download: its file is there when the
// partial file beside it is gone.
async function fileSaved(target) {
  for (let waited = 0; waited < 60000; waited += 50) {
    if (fs.existsSync(target) && !fs.existsSync(`${target}.part`)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download ${target}`);
}

// Clicks the download link and returns the file the browser saved.
async function download() {
  const name = await page.$eval("#download", (a) => { if (a.hidden) throw new Error("no page to download"); return a.download; });
  const target = path.join(downloads, name);
  fs.rmSync(target, { force: true });
  const done = FIREFOX ? fileSaved(target) : new Promise((resolve, reject) => {
    const on = (e) => {
      if (e.state === "completed") { cdp.off("Browser.downloadProgress", on); resolve(); }
      if (e.state === "canceled") { cdp.off("Browser.downloadProgress", on); reject(new Error("download canceled")); }
    };
    cdp.on("Browser.downloadProgress", on);
  });
  await page.click("#download");
  await done;
  return target;
}

// The bytes of the page the download link holds (the table's many pages
// are taken from the page's Blob; download() above takes them through the
// browser's own download).
async function linkBytes() {
  const b64 = await page.$eval("#download", async (a) => {
    if (a.hidden) throw new Error("no page to download");
    // (the page's policy lets nothing fetch, a blob: address included)
    const bytes = new Uint8Array(await window.tolvan16Page.blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(b64, "base64");
}

// The tool's page of the same picture with the same options.
function toolPage(file, { colours = 16, palette = "auto", dither = "default", background = "#ffffff",
                         upright = true, strength = 100 } = {}) {
  const out = path.join(work, `tool-${colours}-${palette}-${dither}${upright ? "" : "-stored"}-${strength}.pcx`);
  execFileSync(tool, ["write", "--force", "--colors", String(colours), "--palette", palette, "--dither", dither,
                      "--background", background, ...(upright ? [] : ["--no-orientation"]),
                      "--dither-strength", String(strength), file, out],
               { stdio: ["ignore", "ignore", "inherit"] });
  return out;
}
const decodedByBrowser = () => page.$eval("#decoded-by", (e) => !e.hidden);

// ---- The cases ---------------------------------------------------------------------

const VGA = [[0,0,0],[0,0,170],[0,170,0],[0,170,170],[170,0,0],[170,0,170],[170,85,0],[170,170,170],
             [85,85,85],[85,85,255],[85,255,85],[85,255,255],[255,85,85],[255,85,255],[255,255,85],[255,255,255]];

test("the empty view is one drop zone, with a hint", async () => {
  const empty = await page.evaluate(() => {
    const hint = document.getElementById("empty-hint");
    const r = document.getElementById("convert").getBoundingClientRect();
    return { empty: document.getElementById("convert").classList.contains("empty"), hint: hint.offsetHeight > 0,
             text: hint.textContent, height: r.height };
  });
  assert.equal(empty.empty, true);
  const shown = await page.$$eval("#convert a, #convert button", (es) => es.filter((e) => e.getClientRects().length).map((e) => e.id));
  assert.deepEqual(shown, ["paste"], "nothing to download, clear or cancel yet");
  assert.ok(empty.hint, "the hint shows");
  assert.match(empty.text, /Drop pictures anywhere/);
  assert.match(empty.text, /paste/);
  assert.ok(empty.height >= 0.7 * 900 - 1, "the zone fills the view");
  if (process.env.TV_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-empty.png") });
});

test("a picture dropped anywhere on the empty view gives its page", async () => {
  const file = picture("dropped.png", 40, 30, "im.putdata([(x * 6, y * 8, 90) for y in range(30) for x in range(40)])");
  const b64 = fs.readFileSync(file).toString("base64");
  await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], "dropped.png", { type: "image/png" }));
    const hint = document.getElementById("empty-hint");
    for (const type of ["dragenter", "dragover", "drop"])
      hint.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, b64);
  await page.waitForFunction(() => document.body.dataset.state === "idle" &&
                             document.body.dataset.settled === "dropped.png 16 auto default #ffffff", { timeout: 60000 });
  assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(file))) === 0);
  await clearList();
});

test("a picture of the 16 VGA colours comes back exactly", async () => {
  const file = picture("vga.png", 67, 23, `cols = ${JSON.stringify(VGA)}\n` +
    "for y in range(23):\n for x in range(67):\n  im.putpixel((x, y), tuple(cols[(x // 5 + y // 4 * 3) % 16]))");
  const said = await convert(file);
  assert.match(said, /exact, 16 colours/);
  const pcx = await download();
  const got = pcxtoppm(pcx);
  assert.deepEqual([got.width, got.height], [67, 23]);
  assert.ok(Buffer.compare(got.rgb, rgbOf(file)) === 0, "pcxtoppm reads the picture's own pixels");
  const p = pillow(pcx);
  assert.deepEqual([p.width, p.height], [67, 23]);
  assert.equal(p.digest, sha256(path.join(work, "vga.png.rgb")), "Pillow reads the same pixels");
  const pcxHeader = fs.readFileSync(pcx).subarray(0, 128);
  assert.deepEqual([pcxHeader[3], pcxHeader[65]], [1, 4], "1 bit x 4 planes");
});

for (const options of [{ colours: 16, palette: "auto", dither: "default" },
                       { colours: 6, palette: "ega", dither: "ordered" }]) {
  test(`a photo: at most ${options.colours} colours, the tool's indices (${options.palette}, ${options.dither})`, async () => {
    const photo = path.join(source, "tests/colour/fixtures/chelsea_crop.png");
    await convert(photo, options);
    const pcx = await download();
    const got = pcxtoppm(pcx);
    assert.deepEqual([got.width, got.height], [120, 90]);
    assert.ok(distinct(got.rgb) <= options.colours, `at most ${options.colours} colours`);
    // The same palette and the same coded planes (so the same indices) as the tool's page.
    const mine = fs.readFileSync(pcx), theirs = fs.readFileSync(toolPage(photo, options));
    assert.ok(Buffer.compare(mine.subarray(16, 64), theirs.subarray(16, 64)) === 0, "the header's palette");
    assert.ok(Buffer.compare(mine.subarray(128), theirs.subarray(128)) === 0, "the coded pixels");
    assert.ok(Buffer.compare(got.rgb, pcxtoppm(toolPage(photo, options)).rgb) === 0);
    if (options.colours === 16) fs.copyFileSync(pcx, path.join(work, "photo.pcx"));
  });
}

// Alpha 0, 1, 127, 128, 254 and 255 over three colours, composited over a
// background that is neither white nor black (over those two only the
// premultiplied samples count): at most sixteen colours, so the page is
// exact and a sample a level off shows in its palette.  The wide one is more
// than most browsers' largest texture.
for (const [width, height, background] of [[18, 4, "#3366cc"], [8200, 3, "#808080"]]) {
  test(`semi-transparent pixels over ${background}, ${width} x ${height}: the tool's page byte for byte`, async () => {
    const file = picture(`alpha-${width}.png`, width, height,
      "cols = [(200, 30, 90), (17, 240, 130), (90, 90, 250)]\nalphas = [0, 1, 127, 128, 254, 255]\n" +
      "im.putdata([cols[(x // 6 + y) % 3] + (alphas[x % 6],) for y in range(im.height) for x in range(im.width)])", "RGBA");
    const options = { colours: 16, palette: "auto", dither: "default", background };
    assert.match(await convert(file, options), /exact, \d+ colours/);
    const mine = fs.readFileSync(await download()), theirs = fs.readFileSync(toolPage(file, options));
    assert.ok(Buffer.compare(mine, theirs) === 0, "the same bytes as tolvan16 write");
  });
}

test("a 2,000 x 1,500 page, with progress", async () => {
  const file = picture("large.png", 2000, 1500,
    "g = Image.linear_gradient('L')\n" +
    "im = Image.merge('RGB', (g.rotate(90).resize(im.size), g.resize(im.size),\n" +
    "                         Image.effect_mandelbrot(im.size, (-2, -1.5, 1, 1.5), 64)))");
  const progressWas = await counter("progress");
  const said = await convert(file);
  assert.match(said, /2000 x 1500/);
  assert.ok((await counter("progress")) > progressWas, "the progress bar moved");
  const got = pcxtoppm(await download());
  assert.deepEqual([got.width, got.height], [2000, 1500]);
  assert.ok(distinct(got.rgb) <= 16);
});

test("the viewer shows a page's pixels and header as the tool reads them", async () => {
  const pcx = path.join(work, "photo.pcx");
  assert.ok(fs.existsSync(pcx), "the photo's page from the earlier case");
  await page.click("#show-viewer");
  const was = await counter("opened");
  await (await page.$("#pcx-file")).uploadFile(pcx);
  await waitFor("opened", was);
  const shown = await page.evaluate(() => {
    const c = document.getElementById("viewer-canvas");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const rgb = [];
    for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
    const fields = {};
    for (const row of document.querySelectorAll("#viewer-fields tbody tr")) fields[row.dataset.field] = JSON.parse(row.cells[1].textContent);
    return { width: c.width, height: c.height, rgb, fields, svg: document.querySelector("#viewer-header img") !== null };
  });
  const want = pcxtoppm(pcx);
  assert.deepEqual([shown.width, shown.height], [want.width, want.height]);
  assert.ok(Buffer.compare(Buffer.from(shown.rgb), want.rgb) === 0, "the pixels pcxtoppm reads");
  const info = JSON.parse(execFileSync(tool, ["info", "--json", pcx], { encoding: "utf8" }));
  assert.deepEqual(shown.fields, info.header, "the header fields of tolvan16 info --json");
  assert.ok(shown.svg, "the header dialog's picture");
  if (process.env.TV_SCREENSHOTS) {
    await page.select("#viewer-zoom", "2");
    await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-viewer.png") });
  }
  await page.click("#show-convert");
});

test("what is not a picture, and a picture too wide, get their messages; the page works on", async () => {
  const text = path.join(work, "notes.txt");
  fs.writeFileSync(text, "not a picture\n");
  const notPicture = spawnSync(tool, ["write", "notes.txt", "notes.pcx"], { cwd: work, encoding: "utf8" });
  assert.notEqual(notPicture.status, 0);
  assert.equal(await convert(text), notPicture.stderr.trim(), "the tool's own message");

  const wide = picture("wide.png", 21400, 2, "");
  const refused = spawnSync(tool, ["write", "wide.png", "wide.pcx"], { cwd: work, encoding: "utf8" });
  assert.notEqual(refused.status, 0);
  assert.equal(await convert(wide), refused.stderr.trim(), "the tool's own message");

  // Then offline: the page needs nothing more from anywhere.
  faults.down = true;
  const vga = path.join(work, "vga.png");
  assert.match(await convert(vga, { colours: 16 }), /exact, 16 colours/);
  const got = pcxtoppm(await download());
  assert.ok(Buffer.compare(got.rgb, rgbOf(vga)) === 0);
  faults.down = false;
});

// ---- The same page as the tool, file by file ---------------------------------------

// The table's files, made by Pillow and netpbm here: a photo-like JPEG of
// more than four million pixels (so that the first pass reads it at half
// its size), a 16-bit PNG whose low bytes matter (through pnmtopng), an
// RGBA PNG, a PNG with pHYs, a JPEG with each EXIF orientation (and an
// EXIF resolution), a greyscale and a CMYK JPEG, a palette PNG and a PCX.
const made = path.join(work, "made");
fs.mkdirSync(made);
python(String.raw`
import sys, os, struct, random
from PIL import Image
out = sys.argv[1]
random.seed(16)
def photo(w, h):
    g = Image.linear_gradient("L")
    return Image.merge("RGB", (g.rotate(90).resize((w, h)), Image.effect_mandelbrot((w, h), (-2, -1.5, 1, 1.5), 48),
                               Image.effect_noise((w, h), 40)))
photo(2100, 2000).save(os.path.join(out, "photo.jpg"), quality=88)
# 16 bits a sample: levels whose top bytes alone would round otherwise.
w, h = 61, 37
rows = bytearray()
for y in range(h):
    for x in range(w):
        for c in range(3):
            v = (x * 1031 + y * 977 + c * 20011) % 65536
            rows += struct.pack(">H", (v & 0xff00) | (0x80 if (x + y + c) % 2 else 0x7f))
open(os.path.join(out, "deep.ppm"), "wb").write(b"P6\n%d %d\n65535\n" % (w, h) + bytes(rows))
rgba = Image.new("RGBA", (45, 30))
rgba.putdata([((x * 5) % 256, (y * 8) % 256, (x * y) % 256, (x * 17 + y * 3) % 256) for y in range(30) for x in range(45)])
rgba.save(os.path.join(out, "rgba.png"))
photo(64, 40).save(os.path.join(out, "phys.png"), dpi=(300, 150))
oriented = photo(48, 32)
for v in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = v
    exif[0x011A] = 240.0
    exif[0x011B] = 240.0
    exif[0x0128] = 2
    oriented.save(os.path.join(out, "orientation-%d.jpg" % v), exif=exif, quality=90)
photo(50, 34).convert("L").save(os.path.join(out, "grey.jpg"), quality=90)
photo(50, 34).convert("CMYK").save(os.path.join(out, "cmyk.jpg"), quality=90)
photo(50, 34).quantize(40).save(os.path.join(out, "palette.png"))
photo(50, 34).quantize(200).save(os.path.join(out, "picture.pcx"))
photo(50, 34).save(os.path.join(out, "photo.tif"), compression="tiff_adobe_deflate")
`, made);
execFileSync("sh", ["-c", 'pnmtopng "$1/deep.ppm" > "$1/deep.png"', "sh", made]);

const tableFiles = ["photo.jpg", "deep.png", "rgba.png", "phys.png",
                    ...Array.from({ length: 8 }, (_, k) => `orientation-${k + 1}.jpg`),
                    "grey.jpg", "cmyk.jpg", "palette.png", "picture.pcx", "photo.tif"];
const optionSets = [
  { colours: 16, palette: "auto", dither: "default", background: "#ffffff" },
  { colours: 8, palette: "vga", dither: "fs", background: "#3366cc", strength: 60 },
  { colours: 4, palette: "auto", dither: "none", background: "#000000", upright: false },
];

test("the table's 16-bit PNG has 16 bits a sample, and its PNG with pHYs a resolution", () => {
  // Else the table would not tell a page cut to high bytes, or at 75 dpi, from the tool's.
  assert.equal(fs.readFileSync(path.join(made, "deep.png"))[24], 16, "IHDR's bit depth");
  const phys = fs.readFileSync(toolPage(path.join(made, "phys.png")));
  assert.deepEqual([phys.readUInt16LE(12), phys.readUInt16LE(14)], [300, 150], "the tool keeps the pHYs resolution");
});

for (const [k, options] of optionSets.entries())
  test(`the page's download is tolvan16 write's page byte for byte, option set ${k + 1} ` +
       `(${options.colours} ${options.palette} ${options.dither} ${options.background}` +
       `${options.strength === undefined ? "" : `, strength ${options.strength}`}` +
       `${options.upright === false ? ", rows as stored" : ""})`, async () => {
    const differ = [];
    for (const name of tableFiles) {
      const file = path.join(made, name);
      const said = await convert(file, options);
      assert.ok(!said.startsWith("tolvan16:"), `${name}: ${said}`);
      assert.equal(await decodedByBrowser(), false, `${name} is read by the engine`);
      const mine = await linkBytes(), theirs = fs.readFileSync(toolPage(file, options));
      if (Buffer.compare(mine, theirs) !== 0) differ.push(`${name} (${mine.length} against ${theirs.length} bytes)`);
    }
    assert.deepEqual(differ, [], "pages unlike the tool's");
  });

test("a kind the engine does not read is decoded by the browser, and the page says so", async () => {
  python(String.raw`
import sys, os
from PIL import Image
im = Image.new("RGB", (37, 21))
im.putdata([((x * 7) % 256, (y * 12) % 256, ((x + y) * 5) % 256) for y in range(21) for x in range(37)])
for ext in ("bmp", "gif", "webp"):
    (im.quantize(64).convert("RGB") if ext == "gif" else im).save(os.path.join(sys.argv[1], "other." + ext),
                                                                   **({"lossless": True} if ext == "webp" else {}))
square = im.crop((0, 0, 16, 16))
square.save(os.path.join(sys.argv[1], "other.ico"), sizes=[(16, 16)])
square.save(os.path.join(sys.argv[1], "other-ico.png"))
im.save(os.path.join(sys.argv[1], "other.png"))
`, made);
  // BMP, GIF and WebP are read by the engine itself: the tool's page of the same file.
  for (const name of ["other.bmp", "other.gif", "other.webp"]) {
    const said = await convert(path.join(made, name));
    assert.ok(!said.startsWith("tolvan16:"), `${name}: ${said}`);
    assert.equal(await decodedByBrowser(), false, `${name} is read by the engine`);
    assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(path.join(made, name)))) === 0,
              `${name}: the tool's page`);
  }
  // An icon is no kind the engine reads: the browser decodes it.
  {
    const said = await convert(path.join(made, "other.ico"));
    assert.ok(!said.startsWith("tolvan16:"), `other.ico: ${said}`);
    assert.equal(await decodedByBrowser(), true, `other.ico: "decoded by the browser" under the picture`);
    assert.equal(await page.$eval("#decoded-by", (e) => e.textContent), "decoded by the browser");
    // The browser's pixels, read by the engine: the tool's page of a PNG of the same pixels.
    const mine = await linkBytes(), theirs = fs.readFileSync(toolPage(path.join(made, "other-ico.png")));
    assert.ok(Buffer.compare(mine, theirs) === 0, "other.ico: the tool's page of its pixels");
  }
  await convert(path.join(made, "other.png"));
  assert.equal(await decodedByBrowser(), false, "the note goes with the next file the engine reads");
});

// ---- A queue of one, refusals, a module that cannot start ----------------------------

test("five quick option changes: the page shown is the last one's, and fewer conversions ran", async () => {
  const photo = path.join(made, "photo.jpg");
  await convert(photo);
  const runs = await counter("runs");
  const settledAs = (n) => `photo.jpg ${n} auto default #ffffff`;
  await page.evaluate(() => {
    const colours = document.getElementById("colors");
    for (const n of ["12", "9", "7", "6", "5"]) {
      colours.value = n;
      colours.dispatchEvent(new Event("change"));
    }
  });
  await page.waitForFunction((want) => document.body.dataset.state === "idle" && document.body.dataset.settled === want,
                             { timeout: 120000 }, settledAs(5));
  const ran = (await counter("runs")) - runs;
  assert.ok(ran < 5 && ran >= 1, `${ran} conversions for five changes`);
  const mine = await linkBytes(), theirs = fs.readFileSync(toolPage(photo, { colours: 5 }));
  assert.ok(Buffer.compare(mine, theirs) === 0, "the page shown is the last change's, byte for byte");
  assert.match(await message(), /^photo\.jpg: .*5 colours/);
  // Nothing later replaces it (a stale result arriving after would).
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(Buffer.compare(await linkBytes(), theirs) === 0);
});

test("a refusal takes away the earlier picture's page, header and download", async () => {
  await convert(path.join(work, "vga.png"));
  assert.equal(await page.$eval("#download", (a) => a.hidden), false);
  const text = path.join(work, "refused.txt");
  fs.writeFileSync(text, "not a picture either\n");
  const was = await counter("converted");
  await (await page.$("#picture-file")).uploadFile(text);  // added to the list, beside vga.png
  await page.waitForFunction((w) => Number(document.body.dataset.converted) > w && document.body.dataset.state === "idle" &&
                             document.body.dataset.settled === "refused.txt refused", { timeout: 60000 }, was);
  const left = await page.evaluate(() => ({
    download: document.getElementById("download").hidden && document.getElementById("download").getClientRects().length === 0,
    header: document.getElementById("header-figure").hidden,
    headerImage: document.querySelector("#header img") !== null,
    blob: window.tolvan16Page.blob,
    swatches: document.querySelectorAll("#swatches span").length,
    states: [...document.querySelectorAll("#pictures li")].map((li) => li.dataset.state),
  }));
  assert.deepEqual(left, { download: true, header: true, headerImage: false, blob: null, swatches: 0,
                           states: ["converted", "refused"] });
  assert.match(await message(), /^tolvan16: refused\.txt: /);
});

// A damaged .wasm fails the module's start (its promise); a missing
// tolvan16.js fails the worker's script (the worker's error event).
for (const [what, fault] of [["a damaged .wasm", "damagedWasm"], ["no module script", "noModuleScript"]])
  test(`a module that cannot start (${what}) ends every request with its sentence`, async () => {
    faults[fault] = true;
    const context = await browser.createBrowserContext();  // (no service worker, no cache of the good module)
    try {
      const other = await context.newPage();
      await other.goto(`${origin}/`, { waitUntil: "load" });
      await other.waitForFunction(() => document.body.dataset.ready === "1");
      await (await other.$("#picture-file")).uploadFile(path.join(work, "vga.png"), path.join(work, "alpha-18.png"));
      await other.waitForFunction(() => document.body.dataset.state === "idle" && document.body.dataset.settled === "vga.png refused",
                                  { timeout: 60000 });
      const said = await other.$eval("#message", (e) => e.textContent);
      assert.equal(said, "tolvan16: this browser cannot run this page's WebAssembly (SIMD128); try a current Chromium, Firefox or Safari");
      const states = await other.$$eval("#pictures li", (lis) => lis.map((li) => li.dataset.state));
      assert.deepEqual(states, ["failed", "failed"], "no picture left converting");
      assert.equal(await other.$eval("#progress", (e) => e.hidden), true, "no progress bar left");
    } finally {
      faults[fault] = false;
      await context.close();
    }
  });

// ---- Many pictures, paste, remembered settings, the command and the Python call ---------

// The bytes of a Blob the page holds (window.tolvan16Page's blob or zip).
async function blobBytes(which) {
  const b64 = await page.evaluate(async (w) => {
    const bytes = new Uint8Array(await window.tolvan16Page[w].arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, which);
  return Buffer.from(b64, "base64");
}
const listStates = () => page.$$eval("#pictures li", (lis) => lis.map((li) => [li.querySelector("button").textContent, li.dataset.state]));

test("many pictures at once: each one's state listed, all pages in one zip, each the tool's", async () => {
  await clearList();
  const again = path.join(work, "again");
  fs.mkdirSync(again, { recursive: true });
  fs.copyFileSync(path.join(work, "vga.png"), path.join(again, "vga.png"));  // a second vga.png: vga-2.pcx
  const files = [path.join(work, "vga.png"), path.join(made, "rgba.png"), path.join(work, "notes.txt"),
                 path.join(made, "orientation-6.jpg"), path.join(made, "palette.png"), path.join(again, "vga.png")];
  await (await page.$("#picture-file")).uploadFile(...files);
  const zipped = await counter("zipped");
  await page.waitForFunction(() => !document.getElementById("download-all").hidden &&
                             document.querySelectorAll("#pictures li").length === 6, { timeout: 60000 });
  await page.click("#download-all");
  await waitFor("zipped", zipped);
  assert.deepEqual(await listStates(), [["vga.png", "converted"], ["rgba.png", "converted"], ["notes.txt", "refused"],
                                        ["orientation-6.jpg", "converted"], ["palette.png", "converted"], ["vga.png", "converted"]]);
  assert.match(await message(), /^5 pages in tolvan16-pages\.zip; 1 not converted$/);
  const zip = path.join(work, "pages.zip");
  fs.writeFileSync(zip, await blobBytes("zip"));
  const listed = JSON.parse(python("import sys, zipfile, json, base64\nz = zipfile.ZipFile(sys.argv[1])\n" +
    "print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))", zip));
  assert.deepEqual(Object.keys(listed), ["vga.pcx", "rgba.pcx", "orientation-6.pcx", "palette.pcx", "vga-2.pcx"]);
  for (const [name, file] of [["vga.pcx", files[0]], ["rgba.pcx", files[1]], ["orientation-6.pcx", files[3]],
                              ["palette.pcx", files[4]], ["vga-2.pcx", files[5]]])
    assert.ok(Buffer.compare(Buffer.from(listed[name], "base64"), fs.readFileSync(toolPage(file))) === 0,
              `${name}: tolvan16 write's page`);
  // A picture of the list shown again: its page, named after it.
  await page.evaluate(() => document.querySelectorAll("#pictures li button")[3].click());
  await page.waitForFunction(() => document.body.dataset.settled === "orientation-6.jpg 16 auto default #ffffff" &&
                             !document.getElementById("download").hidden);
  assert.equal(await page.$eval("#download", (a) => a.download), "orientation-6.pcx");
  assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(files[3]))) === 0);
  if (process.env.TV_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-convert.png"), fullPage: true });
});

// (Firefox hands a paste event made by a script a copy of its data
// without the files: there the case cannot be driven.)
test("a picture pasted (Ctrl+V, and the Paste button) gives its page", { skip: FIREFOX && "Firefox drops a scripted paste's files" }, async () => {
  await clearList();
  const b64 = fs.readFileSync(path.join(work, "vga.png")).toString("base64");
  await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], "image.png", { type: "image/png" }));
    document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, b64);
  await page.waitForFunction(() => document.body.dataset.state === "idle" &&
                             document.body.dataset.settled === "image.png 16 auto default #ffffff", { timeout: 60000 });
  assert.equal(await page.$eval("#download", (a) => a.download), "image.pcx");
  assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(path.join(work, "vga.png")))) === 0);

  // The Paste button reads the clipboard (the page let to).
  await browser.defaultBrowserContext().overridePermissions(origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
  await clearList();
  await page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    await navigator.clipboard.write([new ClipboardItem({ "image/png": new Blob([bytes], { type: "image/png" }) })]);
  }, b64);
  await page.click("#paste");
  await page.waitForFunction(() => document.body.dataset.state === "idle" &&
                             document.body.dataset.settled === "pasted.png 16 auto default #ffffff", { timeout: 60000 });
  assert.equal(await page.$eval("#download", (a) => a.download), "pasted.pcx");
  // (the clipboard's PNG is the browser's own coding of the same pixels)
  assert.ok(Buffer.compare(pcxtoppm(await download()).rgb, rgbOf(path.join(work, "vga.png"))) === 0);
});

test("the settings are kept over a reload", async () => {
  await clearList();
  const set = { colors: "7", palette: "ega", dither: "ordered", background: "#102030", upright: false, zoom: "2",
                target: "cga", width: "320", height: "", fit: "cover", "pixel-aspect": "5:6" };
  await page.evaluate((values) => {
    for (const [id, v] of Object.entries(values)) {
      const e = document.getElementById(id);
      if (e.type === "checkbox") e.checked = v; else e.value = v;
      e.dispatchEvent(new Event("change"));
    }
  }, set);
  await page.reload({ waitUntil: "load" });
  await page.waitForFunction(() => document.body.dataset.ready === "1" && document.body.dataset.targets === "1");
  const kept = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
    const e = document.getElementById(id);
    return [id, e.type === "checkbox" ? e.checked : e.value];
  })), Object.keys(set));
  assert.deepEqual(kept, set);
  await page.evaluate(() => {  // back to the defaults the other cases take
    localStorage.clear();
    document.getElementById("zoom").value = "fit";
  });
});

test("the command and the Python call shown give the page's very bytes", async () => {
  const options = { colours: 6, palette: "ega", dither: "ordered", background: "#3366cc", upright: false,
                    strength: 70 };
  const name = "my photo's copy.png";
  const file = path.join(work, name);
  fs.copyFileSync(path.join(source, "tests/colour/fixtures/chelsea_crop.png"), file);
  await convert(file, options);
  const mine = await linkBytes();
  const command = await page.$eval("#command", (e) => e.textContent);
  const call = await page.$eval("#python-call", (e) => e.textContent);
  assert.ok(command.startsWith("tolvan16 write "), command);
  assert.ok(call.startsWith("import tolvan16; tolvan16.convert("), call);
  for (const [how, run] of [["the command", (dir) => execFileSync("sh", ["-c", command.replace(/^tolvan16 /, '"$0" '), tool], { cwd: dir })],
                            ["the Python call", (dir) => execFileSync("/usr/bin/python3", ["-c", call],
                              { cwd: dir, env: { ...process.env, PYTHONPATH: env("TV_PYTHON") } })]]) {
    const dir = fs.mkdtempSync(path.join(work, "run-"));
    fs.copyFileSync(file, path.join(dir, name));
    run(dir);
    const out = path.join(dir, "my photo's copy.pcx");
    assert.ok(Buffer.compare(fs.readFileSync(out), mine) === 0, `${how} writes the page's bytes`);
  }
});

// ---- Targets, sizes and pixel shapes; the DCX of all pages; the header's OK ---------------

// The tool's page of file with these arguments before it.
function toolPageWith(file, args) {
  const out = path.join(work, "tool-fit.pcx");
  execFileSync(tool, ["write", "--force", ...args, file, out], { stdio: ["ignore", "ignore", "inherit"] });
  return out;
}
const pageSize = (pcx) => [pcx.readUInt16LE(8) - pcx.readUInt16LE(4) + 1, pcx.readUInt16LE(10) - pcx.readUInt16LE(6) + 1];

const fitCases = [
  { what: "--target ega", options: { target: "ega" }, args: ["--target", "ega"], size: [640, 350] },
  // (the contain of the Fit control is the default: the tool takes --fit only with both sides)
  { what: "--size 320x, fit contain", options: { width: "320", fit: "contain" }, args: ["--size", "320x"], size: [320, null] },
  { what: "--size 200x150 --fit cover --pixel-aspect 5:6", options: { width: "200", height: "150", fit: "cover", aspect: "5:6" },
    args: ["--size", "200x150", "--fit", "cover", "--pixel-aspect", "5:6"], size: [200, 150] },
  { what: "--target cga --colors 3 --size x100", options: { target: "cga", colours: 3, height: "100" },
    args: ["--target", "cga", "--colors", "3", "--size", "x100"], size: [null, 100] },
];
for (const c of fitCases)
  test(`${c.what}: the page's download, its command and its Python call give tolvan16 write's page`, async () => {
    for (const name of ["photo.jpg", "rgba.png"]) {
      const file = path.join(made, name);
      const said = await convert(file, c.options);
      assert.ok(!said.startsWith("tolvan16:"), `${name}: ${said}`);
      const mine = await linkBytes(), theirs = fs.readFileSync(toolPageWith(file, c.args));
      assert.ok(Buffer.compare(mine, theirs) === 0, `${name}: ${mine.length} against ${theirs.length} bytes`);
      const [w, h] = pageSize(mine);
      if (c.size[0]) assert.equal(w, c.size[0], `${name}: the page's width`);
      if (c.size[1]) assert.equal(h, c.size[1], `${name}: the page's height`);
      const command = await page.$eval("#command", (e) => e.textContent);
      const call = await page.$eval("#python-call", (e) => e.textContent);
      for (const [how, run] of [["the command", (dir) => execFileSync("sh", ["-c", command.replace(/^tolvan16 /, '"$0" '), tool], { cwd: dir })],
                                ["the Python call", (dir) => execFileSync("/usr/bin/python3", ["-c", call],
                                  { cwd: dir, env: { ...process.env, PYTHONPATH: env("TV_PYTHON") } })]]) {
        const dir = fs.mkdtempSync(path.join(work, "run-"));
        fs.copyFileSync(file, path.join(dir, name));
        run(dir);
        const out = fs.readFileSync(path.join(dir, name.replace(/\.[^.]*$/, ".pcx")));
        assert.ok(Buffer.compare(out, mine) === 0, `${name}: ${how} (${how === "the command" ? command : call}) writes the page's bytes`);
      }
    }
  });

test("an EGA page is previewed as its screen shows it: 640 x 350 drawn at 4:3, a square picture square", async () => {
  // A red square on a blue page: the page's region (blue and red) measured
  // on the view's canvas, and the red picture inside it.
  const file = picture("square.png", 300, 300, "im.paste((255, 0, 0), (0, 0, 300, 300))");
  await convert(file, { target: "ega", background: "#0000ff" });
  await page.evaluate(() => {
    const split = document.getElementById("split");
    split.value = "0";
    split.dispatchEvent(new Event("input"));
  });
  const measured = await page.evaluate(() => {
    const c = document.getElementById("view"), d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const boxes = { page: [Infinity, Infinity, -1, -1], red: [Infinity, Infinity, -1, -1] };
    for (let y = 0; y < c.height; ++y)
      for (let x = 0; x < c.width; ++x) {
        const i = 4 * (y * c.width + x), r = d[i], g = d[i + 1], b = d[i + 2];
        const kinds = [];
        // (exactly the page's two colours: not the red line between the sides, nor a blend at an edge)
        const red = r > 200 && g < 40 && b < 20, blue = b > 200 && r < 40 && g < 40;
        if (red || blue) kinds.push("page");
        if (red) kinds.push("red");
        for (const k of kinds) {
          const box = boxes[k];
          box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
        }
      }
    const ratio = (b) => (b[2] - b[0] + 1) / (b[3] - b[1] + 1);
    return { page: ratio(boxes.page), red: ratio(boxes.red), boxes: JSON.stringify(boxes), canvas: [c.width, c.height], drawn: c.dataset.pageDrawn.split(" ").map(Number),
             note: document.getElementById("shape-note").hidden ? null : document.getElementById("shape-note").textContent };
  });
  await page.evaluate(() => {
    const split = document.getElementById("split");
    split.value = "50";
    split.dispatchEvent(new Event("input"));
  });
  assert.ok(Math.abs(measured.page - 4 / 3) < 0.02, `the page's region is 4:3 on screen (${measured.page}: ${measured.boxes} on ${measured.canvas})`);
  assert.ok(Math.abs(measured.red - 1) < 0.02, `the square picture is square on screen (${measured.red})`);
  assert.ok(Math.abs(measured.drawn[0] / measured.drawn[1] - 4 / 3) < 1e-6, `data-page-drawn ${measured.drawn}`);
  assert.match(measured.note ?? "", /pixels 35:48 .*640 x 350 .*the download is the page itself/);
  assert.deepEqual(pageSize(await linkBytes()), [640, 350], "the download stays the page itself");
  // Square pixels: no note, and the page drawn as the picture.
  await convert(file, { target: "vga", background: "#0000ff" });
  const square = await page.evaluate(() => ({ note: document.getElementById("shape-note").hidden,
                                               drawn: document.getElementById("view").dataset.pageDrawn.split(" ").map(Number) }));
  assert.equal(square.note, true, "no note for square pixels");
  assert.ok(Math.abs(square.drawn[0] / square.drawn[1] - 4 / 3) < 1e-6, `a 640 x 480 page at 4:3 (${square.drawn})`);
  if (process.env.TV_SCREENSHOTS) {  // a photo's EGA page, as an EGA screen shows it
    await convert(path.join(source, "tests/colour/fixtures/chelsea_crop.png"), { target: "ega" });
    await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-target.png"), fullPage: true });
  }
});

test("all pages as one DCX: tolvan16 write's DCX of the same pictures with the same options, byte for byte", async () => {
  await clearList();
  const options = { target: "cga", dither: "ordered" };
  await setOptions(options);
  const files = [path.join(work, "vga.png"), path.join(made, "rgba.png"), path.join(made, "photo.jpg")];
  await (await page.$("#picture-file")).uploadFile(...files);
  await page.waitForFunction(() => !document.getElementById("download-dcx").hidden &&
                             document.querySelectorAll("#pictures li").length === 3, { timeout: 60000 });
  const was = await counter("dcxed");
  await page.click("#download-dcx");
  await waitFor("dcxed", was);
  assert.match(await message(), /^3 pages in tolvan16-pages\.dcx$/);
  const mine = await blobBytes("dcx");
  const theirs = path.join(work, "tool-pages.dcx");
  execFileSync(tool, ["write", "--force", "--target", "cga", "--dither", "ordered", ...files, "-o", theirs],
               { stdio: ["ignore", "ignore", "inherit"] });
  assert.equal(mine.readUInt32LE(0), 987654321, "the DCX magic number");
  assert.ok(Buffer.compare(mine, fs.readFileSync(theirs)) === 0, `${mine.length} against ${fs.statSync(theirs).size} bytes`);
  await clearList();
});

test("the header dialog's OK closes it, and the page opens it again", async () => {
  await convert(path.join(work, "vga.png"));
  const okBox = await page.evaluate(() => {
    const ok = document.querySelector("#header .dialog-ok"), img = document.querySelector("#header img");
    const o = ok.getBoundingClientRect(), i = img.getBoundingClientRect();
    return { x: (o.left + o.width / 2 - i.left) / i.width, y: (o.top + o.height / 2 - i.top) / i.height,
             label: ok.getAttribute("aria-label") };
  });
  // (the drawn OK: centred across, near the dialog's foot)
  assert.ok(Math.abs(okBox.x - 0.5) < 0.02 && okBox.y > 0.85 && okBox.y < 0.95, JSON.stringify(okBox));
  await page.click("#header .dialog-ok");
  const closed = await page.evaluate(() => [document.getElementById("header-figure").hidden,
                                            document.getElementById("header-show").hidden,
                                            document.activeElement.id]);
  assert.deepEqual(closed, [true, false, "header-show"]);
  await page.click("#header-show");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("header-figure").hidden,
                                              document.getElementById("header-show").hidden]), [false, true]);
});

test("a running conversion can be cancelled; the page converts on after it", async () => {
  const file = picture("big-noise.png", 3000, 2400, "im = Image.effect_noise(im.size, 60).convert('RGB')");
  await convert(file);
  const progressed = await counter("progress");
  await page.evaluate(() => {
    const colours = document.getElementById("colors");
    colours.value = "9";
    colours.dispatchEvent(new Event("change"));
  });
  await waitFor("progress", progressed);
  await page.click("#cancel");
  await page.waitForFunction(() => document.body.dataset.settled === "big-noise.png cancelled");
  assert.equal(await message(), "big-noise.png: cancelled");
  assert.deepEqual(await listStates(), [["big-noise.png", "cancelled"]]);
  await page.evaluate(() => {
    const colours = document.getElementById("colors");
    colours.value = "8";
    colours.dispatchEvent(new Event("change"));
  });
  await page.waitForFunction(() => document.body.dataset.state === "idle" &&
                             document.body.dataset.settled === "big-noise.png 8 auto default #ffffff", { timeout: 120000 });
  assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(file, { colours: 8 }))) === 0);
  await clearList();
});

test("the picture and its page in one view: one zoom and pan, the line between them", async () => {
  const photo = path.join(source, "tests/colour/fixtures/chelsea_crop.png");
  await convert(photo);
  await page.select("#zoom", "4");
  await page.evaluate(() => { const s = document.getElementById("split"); s.value = "50"; s.dispatchEvent(new Event("input")); });
  const original = rgbOf(photo), converted = pcxtoppm(toolPage(photo)).rgb;
  const at = (rgb, x, y) => [...rgb.subarray(3 * (y * 120 + x), 3 * (y * 120 + x) + 3)];
  // The view's pixel showing picture pixel (x, y) at 4 x, centred on (cx, cy).
  const shown = (x, y, cx, cy) => page.evaluate((x, y, cx, cy) => {
    const c = document.getElementById("view");
    const d = c.getContext("2d").getImageData(Math.floor(c.width / 2 + (x - cx) * 4 + 2), Math.floor(c.height / 2 + (y - cy) * 4 + 2), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, x, y, cx, cy);
  assert.deepEqual(await shown(50, 40, 60, 45), at(original, 50, 40), "left of the line: the picture");
  assert.deepEqual(await shown(70, 40, 60, 45), at(converted, 70, 40), "right of the line: the page");
  // A drag pans both sides alike: 40 screen pixels are 10 of the picture's.
  await page.$eval("#view", (e) => e.scrollIntoView({ block: "center" }));
  const box = await (await page.$("#view")).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 - 40, box.y + box.height / 2 - 20, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => [window.tolvan16View.x, window.tolvan16View.y]), [70, 50], "the centre moved");
  assert.deepEqual(await shown(56, 42, 70, 50), at(original, 56, 42), "the picture, panned");
  assert.deepEqual(await shown(75, 42, 70, 50), at(converted, 75, 42), "the page, panned the same");
  await page.select("#zoom", "fit");
  if (process.env.TV_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-compare.png"), fullPage: true });
});

test("below 100% the view averages the pixels (a 1-pixel checkerboard shows grey), at 100% and above shows each", async () => {
  const board = picture("checkerboard.png", 640, 480, "im.putdata([(255, 255, 255) if (x + y) % 2 else (0, 0, 0) for y in range(480) for x in range(640)])");
  assert.match(await convert(board), /exact, 2 colours/);
  const spread = (zoom) => page.evaluate(async (z) => {
    const select = document.getElementById("zoom");
    select.value = z;
    select.dispatchEvent(new Event("change"));
    const c = document.getElementById("view");
    // a block of the view on each side of the line: the picture's left, the page's right
    const sample = (x0) => {
      const d = c.getContext("2d").getImageData(x0, Math.floor(c.height / 2) - 10, 20, 20).data;
      let lo = 255, hi = 0;
      for (let i = 0; i < d.length; i += 4) { lo = Math.min(lo, d[i]); hi = Math.max(hi, d[i]); }
      return [lo, hi];
    };
    return [sample(Math.floor(c.width / 2) - 40), sample(Math.floor(c.width / 2) + 20)];
  }, zoom);
  for (const zoom of ["0.25", "0.5"]) {
    for (const [lo, hi] of await spread(zoom))
      assert.ok(lo >= 110 && hi <= 145, `at ${zoom}: grey (${lo} to ${hi})`);
  }
  for (const zoom of ["1", "2"]) {
    for (const [lo, hi] of await spread(zoom))
      assert.deepEqual([lo, hi], [0, 255], `at ${zoom}: the black and white pixels themselves`);
  }
  await page.select("#zoom", "fit");
});

// ---- Installable, offline, accessible ------------------------------------------------------

test("installable: a manifest with icons, and the favicon, all served", async () => {
  const manifest = await page.$eval('link[rel="manifest"]', (l) => l.href);
  const body = JSON.parse(await (await fetch(manifest)).text());
  assert.ok(body.icons.some((i) => i.sizes === "512x512") && body.icons.some((i) => i.sizes === "192x192"));
  for (const icon of [...body.icons.map((i) => new URL(i.src, manifest).href),
                      await page.$eval('link[rel="icon"]', (l) => l.href)]) {
    const answer = await fetch(icon);
    assert.equal(answer.status, 200, icon);
    const bytes = Buffer.from(await answer.arrayBuffer());
    assert.equal(bytes.subarray(1, 4).toString(), "PNG", `${icon} is a PNG`);
  }
});

test("a reload with no network gives the page through its service worker, and it converts", async () => {
  await page.waitForFunction(() => navigator.serviceWorker?.controller && document.body.dataset.offline === "1", { timeout: 30000 });
  faults.down = true;
  try {
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => document.body.dataset.ready === "1");
    const vga = path.join(work, "vga.png");
    assert.match(await convert(vga), /exact, 16 colours/);
    assert.ok(Buffer.compare(await linkBytes(), fs.readFileSync(toolPage(vga))) === 0);
  } finally {
    faults.down = false;
  }
});

// axe-core's report of the page as it stands: the rules of WCAG 2 A and AA broken.
const axeSource = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "..", "node_modules",
                                            "axe-core", "axe.min.js"), "utf8");
async function axeViolations() {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

test("axe-core finds no WCAG 2 A or AA violation in either view, light or dark", async () => {
  // (Firefox through BiDi cannot switch the scheme: its own, light, there)
  for (const scheme of FIREFOX ? ["light"] : ["light", "dark"]) {
    if (!FIREFOX) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await convert(path.join(source, "tests/colour/fixtures/chelsea_crop.png"));
    assert.deepEqual(await axeViolations(), [], `the converting view (${scheme})`);
    await page.click("#show-viewer");
    assert.deepEqual(await axeViolations(), [], `the viewer (${scheme})`);
    await page.click("#show-convert");
    await clearList();
    assert.deepEqual(await axeViolations(), [], `the empty view (${scheme})`);
  }
  if (!FIREFOX) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  // (and it does find one: a control with no name)
  await page.evaluate(() => document.querySelector(".sources").append(Object.assign(document.createElement("input"), { id: "unnamed" })));
  const found = await axeViolations();
  await page.evaluate(() => document.getElementById("unnamed").remove());
  assert.ok(found.some((v) => v.startsWith("label: ") && v.includes("#unnamed")), found.join("; "));
});

test("on a phone: one column, every control at least 44 CSS pixels", async () => {
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
  try {
    await convert(path.join(source, "tests/colour/fixtures/chelsea_crop.png"));
    const view = await page.$eval("#view", (c) => [c.width, c.clientWidth, window.devicePixelRatio]);
    assert.deepEqual([view[2], view[0]], [2, view[1] * 2], "the view drawn in the screen's own pixels, 2 to a CSS pixel");
    const small = await page.evaluate(() => {
      const out = [];
      for (const e of document.querySelectorAll("#convert button, #convert select, #convert input, #convert a.button, nav button")) {
        const target = e.type === "checkbox" ? e.closest("label") : e;
        const r = target.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;  // hidden
        if (r.height < 44 || r.width < 44) out.push(`${e.id || e.textContent}: ${r.width} x ${r.height}`);
      }
      return out;
    });
    assert.deepEqual(small, [], "controls under 44 pixels");
    const lefts = await page.$$eval(".option", (os) => [...new Set(os.map((o) => Math.round(o.getBoundingClientRect().left)))]);
    assert.equal(lefts.length, 1, "the options in one column");
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    const past = await page.evaluate(() => [...document.querySelectorAll("body *")]
      .filter((e) => e.getBoundingClientRect().right > 391 && !e.closest("[hidden]")).slice(0, 5)
      .map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className} ${Math.round(e.getBoundingClientRect().right)}`));
    assert.ok(wide <= 390, `no sideways scrolling (${wide} pixels wide: ${past.join(", ")})`);
    if (process.env.TV_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-phone.png"), fullPage: true });
  } finally {
    await page.setViewport({ width: 1280, height: 900 });
  }
});

// ---- The viewer against tolvan16 decode -------------------------------------------------

// A PCX file from its header fields and its decoded rows (planes x bpl
// bytes each), run-length coded unless encoding is 0.
function pcxBytes({ bits, planes, xMin = 0, yMin = 0, xMax, yMax, bpl, encoding = 1, palette = null,
                    row = null, rows = null, end = null, data = null }) {
  const head = Buffer.alloc(128);
  head[0] = 10; head[1] = 5; head[2] = encoding; head[3] = bits;
  [xMin, yMin, xMax, yMax, 96, 96].forEach((v, i) => head.writeUInt16LE(v, 4 + 2 * i));
  for (let k = 0; k < 16; ++k) {
    const c = palette ? palette[k] : [(k * 53) % 256, (k * 97) % 256, (k * 31) % 256];
    head[16 + 3 * k] = c[0]; head[17 + 3 * k] = c[1]; head[18 + 3 * k] = c[2];
  }
  head[65] = planes;
  head.writeUInt16LE(bpl, 66);
  head.writeUInt16LE(1, 68);
  const parts = [head];
  if (data) parts.push(data);
  for (let y = 0; y < (rows ?? 0); ++y) {
    const line = Buffer.from(Array.from({ length: planes * bpl }, (_, i) => row(y, i)));
    if (encoding === 0) { parts.push(line); continue; }
    const coded = [];
    for (let i = 0; i < line.length;) {
      let n = 1;
      while (i + n < line.length && n < 63 && line[i + n] === line[i]) ++n;
      if (n > 1 || line[i] >= 0xc0) coded.push(0xc0 | n);
      coded.push(line[i]);
      i += n;
    }
    parts.push(Buffer.from(coded));
  }
  if (end) parts.push(Buffer.from([12]), Buffer.from(end.flat()));
  return Buffer.concat(parts);
}

const mix = (y, i) => (y * 37 + i * 11 + ((y * i) >> 2)) % 256;
const pcxKinds = [
  ["stored.pcx", "stored as is (encoding 0), 1 bit x 4 planes",
   { bits: 1, planes: 4, xMax: 20, yMax: 6, bpl: 3, encoding: 0, rows: 7, row: mix }],
  ["black-palette.pcx", "1 bit x 4 planes, a black header palette",
   { bits: 1, planes: 4, xMax: 30, yMax: 9, bpl: 4, palette: Array(16).fill([0, 0, 0]), rows: 10, row: mix }],
  ["rgb.pcx", "8 bits x 3 planes", { bits: 8, planes: 3, xMax: 12, yMax: 4, bpl: 14, rows: 5, row: mix }],
  ["rgba.pcx", "8 bits x 4 planes", { bits: 8, planes: 4, xMax: 12, yMax: 4, bpl: 14, rows: 5, row: mix }],
  ["two-bits.pcx", "2 bits x 1 plane", { bits: 2, planes: 1, xMax: 17, yMax: 5, bpl: 6, rows: 6, row: mix }],
  ["end-palette.pcx", "8 bits x 1 plane, the palette at the end",
   { bits: 8, planes: 1, xMax: 9, yMax: 3, bpl: 10, rows: 4, row: mix,
     end: Array.from({ length: 256 }, (_, k) => [k, 255 - k, (k * 7) % 256]) }],
  ["window-across-zero.pcx", "a window from -3,-2 to 4,1",
   { bits: 1, planes: 4, xMin: 65533, yMin: 65534, xMax: 4, yMax: 1, bpl: 2, rows: 4, row: mix }],
  ["tall.pcx", "32,769 rows", { bits: 1, planes: 1, xMax: 7, yMax: 32768, bpl: 2, rows: 32769, row: mix }],
  ["huge.pcx", "a header of 65,536 x 16,384",
   { bits: 1, planes: 4, xMax: 65535, yMax: 16383, bpl: 8192, data: Buffer.alloc(4096, 0xc1) }],
  ["wide-tall.pcx", "a header of 65,535 x 8,193",
   { bits: 1, planes: 4, xMax: 65534, yMax: 8192, bpl: 8192, data: Buffer.alloc(4096, 0xff) }],
  ["reversed-x.pcx", "a reversed window (x)", { bits: 1, planes: 4, xMin: 9, xMax: 2, yMax: 3, bpl: 2, rows: 4, row: mix }],
  ["reversed-y.pcx", "a reversed window (y)", { bits: 1, planes: 4, yMin: 9, xMax: 7, yMax: 2, bpl: 2, rows: 4, row: mix }],
];

// What the viewer shows of a file: its message, its pixels as the module
// gave them (base64) and info --json's object.
async function view(file) {
  await page.click("#show-viewer");
  const was = await counter("opened");
  await (await page.$("#pcx-file")).uploadFile(file);
  await waitFor("opened", was);
  const shown = await page.evaluate(() => {
    const v = window.tolvan16Viewer;
    let rgb = "";
    if (v.rgba)
      for (let i = 0; i < v.rgba.length; i += 0x8000) rgb += String.fromCharCode(...v.rgba.subarray(i, i + 0x8000));
    return { width: v.width, height: v.height, rgba: btoa(rgb), info: v.info,
             message: document.getElementById("viewer-message").textContent };
  });
  await page.click("#show-convert");
  return { ...shown, rgba: Buffer.from(shown.rgba, "base64") };
}

test("the viewer gives tolvan16 decode's pixels and info --json's fields, or the tool's refusal", async () => {
  const refused = [];
  for (const [name, what, fields] of pcxKinds) {
    const file = path.join(work, name);
    fs.writeFileSync(file, pcxBytes(fields));
    const shown = await view(file);
    const decoded = spawnSync(tool, ["decode", "--force", name, `${name}.png`], { cwd: work, encoding: "utf8" });
    if (decoded.status !== 0) {
      refused.push(name);
      assert.equal(shown.message, decoded.stderr.trim(), `${what}: the tool's refusal`);
      assert.equal(shown.info, null, `${what}: nothing shown`);
      continue;
    }
    const png = path.join(work, `${name}.png`), raw = path.join(work, `${name}.rgba`);
    python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nopen(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\nprint(im.size)",
           png, raw);
    const size = python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)", png).trim();
    assert.equal(`${shown.width} ${shown.height}`, size, `${what}: the size`);
    assert.ok(Buffer.compare(shown.rgba, fs.readFileSync(raw)) === 0, `${what}: decode's pixels`);
    const info = JSON.parse(execFileSync(tool, ["info", "--json", name], { cwd: work, encoding: "utf8" }));
    assert.deepEqual(shown.info, info, `${what}: info --json`);
  }
  // The headers the tool refuses are refused here too (and the table has them).
  for (const name of ["huge.pcx", "wide-tall.pcx", "reversed-x.pcx", "reversed-y.pcx"])
    assert.ok(refused.includes(name), `${name} is refused by the tool`);
  assert.ok(!refused.includes("stored.pcx") && !refused.includes("tall.pcx"), "the readable kinds are read");
});

test("a black header palette shows the colours the tool shows, not black", async () => {
  const shown = await view(path.join(work, "black-palette.pcx"));
  const colours = new Set();
  for (let i = 0; i < shown.rgba.length; i += 4) colours.add(shown.rgba.readUInt32BE(i));
  assert.ok(colours.size > 2, `${colours.size} colours`);
});

test("nothing was asked of any server but the page's own, and everything asked was there", () => {
  assert.ok(requests.length > 0);
  assert.ok(requests.some((u) => u.endsWith("/icons/icon-32.png")), "the favicon was asked for");
  assert.deepEqual(failedAnswers, []);
  const elsewhere = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith("blob:") && !u.startsWith("data:"));
  assert.deepEqual(elsewhere, []);
});
