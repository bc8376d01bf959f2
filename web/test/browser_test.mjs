// The web page in Chromium, driven by puppeteer-core: it serves the built
// site from 127.0.0.1, uploads real files through the page's inputs, takes
// the real downloads and checks them with readers that are not ours
// (netpbm's pcxtoppm, Pillow), and against the tool built natively, which
// runs the same colour library and driver.
//
//   TV_SITE         the built site (build/wasm/site)
//   TV_SOURCE_DIR   the source tree (for the fixtures)
//   TOLVAN16_TOOL   the native tool (tolvan16): its pages, messages and info --json
//   CHROMIUM        the browser (chromium on the PATH unless given)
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
                ".wasm": "application/wasm", ".svg": "image/svg+xml" };
let server, origin, browser, page, cdp;
const requests = [];

before(async () => {
  server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/$/, "/index.html");
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
    args,
    defaultViewport: { width: 1280, height: 900 },
  });
  page = await browser.newPage();
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => console.error("page error:", e.message));
  cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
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
const message = (id = "message") => page.$eval(`#${id}`, (e) => e.textContent);

// Uploads a picture with the options and waits for its outcome: the page
// idle with that picture and those options settled (or the picture refused).
async function convert(file, { colours = 16, palette = "auto", dither = "default", background = "#ffffff" } = {}) {
  await page.select("#colors", String(colours));
  await page.select("#palette", palette);
  await page.select("#dither", dither);
  await page.$eval("#background", (e, v) => { e.value = v; }, background);
  const was = await counter("converted");
  const input = await page.$("#picture-file");
  await input.uploadFile(file);
  const name = path.basename(file);
  await page.waitForFunction(
    (w, done, refused) => Number(document.body.dataset.converted || 0) > w && document.body.dataset.state === "idle" &&
      [done, refused].includes(document.body.dataset.settled),
    { timeout: 120000 }, was, `${name} ${colours} ${palette} ${dither} ${background}`, `${name} refused`);
  return message();
}

// Clicks the download link and returns the file the browser saved.
async function download() {
  const name = await page.$eval("#download", (a) => { if (a.hidden) throw new Error("no page to download"); return a.download; });
  const target = path.join(downloads, name);
  fs.rmSync(target, { force: true });
  const done = new Promise((resolve, reject) => {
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

// The tool's page of the same picture with the same options.
function toolPage(file, { colours, palette, dither, background = "#ffffff" }) {
  const out = path.join(work, `tool-${colours}-${palette}-${dither}.pcx`);
  execFileSync(tool, ["write", "--force", "--colors", String(colours), "--palette", palette, "--dither", dither,
                      "--background", background, file, out],
               { stdio: ["ignore", "ignore", "inherit"] });
  return out;
}

// ---- The cases ---------------------------------------------------------------------

const VGA = [[0,0,0],[0,0,170],[0,170,0],[0,170,170],[170,0,0],[170,0,170],[170,85,0],[170,170,170],
             [85,85,85],[85,85,255],[85,255,85],[85,255,255],[255,85,85],[255,85,255],[255,255,85],[255,255,255]];

test("a picture of the 16 VGA colours comes back exactly", async () => {
  const file = picture("vga.png", 67, 23, `cols = ${JSON.stringify(VGA)}\n` +
    "for y in range(23):\n for x in range(67):\n  im.putpixel((x, y), tuple(cols[(x // 5 + y // 4 * 3) % 16]))");
  const said = await convert(file);
  assert.match(said, /16 colours \(exact\)/);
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
    assert.match(await convert(file, options), /\d+ colours \(exact\)/);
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
  assert.equal(await convert(text), "tolvan16: notes.txt: not a picture this browser can read");

  const wide = picture("wide.png", 21400, 2, "");
  const refused = spawnSync(tool, ["write", "wide.png", "wide.pcx"], { cwd: work, encoding: "utf8" });
  assert.notEqual(refused.status, 0);
  assert.equal(await convert(wide), refused.stderr.trim(), "the tool's own message");

  // Then offline: the page needs nothing more from anywhere.
  await page.setOfflineMode(true);
  const vga = path.join(work, "vga.png");
  assert.match(await convert(vga, { colours: 16 }), /16 colours \(exact\)/);
  const got = pcxtoppm(await download());
  assert.ok(Buffer.compare(got.rgb, rgbOf(vga)) === 0);
  await page.setOfflineMode(false);
  if (process.env.TV_SCREENSHOTS) {
    await convert(path.join(source, "tests/colour/fixtures/chelsea_crop.png"), { colours: 16 });
    await page.select("#zoom", "2");
    await page.screenshot({ path: path.join(process.env.TV_SCREENSHOTS, "web-convert.png"), fullPage: true });
  }
});

test("nothing was asked of any server but the page's own", () => {
  assert.ok(requests.length > 0);
  const elsewhere = requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith("blob:") && !u.startsWith("data:"));
  assert.deepEqual(elsewhere, []);
});
