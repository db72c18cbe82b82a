// Opens a compare --html page in headless Chromium and checks what a person would
// see: the 3D canvas drew the molecule (coloured pixels inside the viewer, in a
// screenshot, before and after switching to the motion), the page made no request
// and logged no error, pointing at the curve and at a residue gives their values,
// and the tables and the embedded document hold the figures of the --json file
// written beside it.
//
// Chromium is driven through the DevTools protocol over a pipe (--remote-debugging-pipe),
// which needs no port, no WebSocket and no package.
//
// With --index it opens the index page of a batch run instead: the page must stay
// under 20 MB and is timed from navigation to its load event; then pair N's section
// is opened and checked as a page of its own, against line N of the JSON Lines.
//
// node check_report.mjs PAGE.html RESULT.json SCREENSHOT.png
// node check_report.mjs --index INDEX.html RESULTS.jsonl SCREENSHOT.png N
// Exit status: 0 all checks hold, 1 a check failed, 77 Chromium cannot start (skipped).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import zlib from "node:zlib";

const SKIP = 77;
const indexMode = process.argv[2] === "--index";
const [pagePath, jsonPath, shotPath, pairArg] = process.argv.slice(indexMode ? 3 : 2);
const pairNumber = Number(pairArg ?? 1);
if (!pagePath || !jsonPath || !shotPath || !(pairNumber >= 1)) {
  console.error("usage: node check_report.mjs PAGE.html RESULT.json SCREENSHOT.png\n" +
                "       node check_report.mjs --index INDEX.html RESULTS.jsonl SCREENSHOT.png N");
  process.exit(2);
}
/// The largest index page of a thousand pairs.
const kIndexBytes = 20e6;
/// A generous bound on the time the index takes to its load event, in ms.
const kIndexOpenMs = 10000;

/// The document the page shows: the --json file, or the pair's line of the JSON
/// Lines without the "pair" member the batch run puts first.
function expectedDocument() {
  if (!indexMode) return JSON.parse(fs.readFileSync(jsonPath, "utf8"));
  const line = fs.readFileSync(jsonPath, "utf8").split("\n")[pairNumber - 1];
  const { pair, ...doc } = JSON.parse(line);
  return doc;
}

/// Chromium from HINGEFIT_CHROMIUM, or the first of the usual names on PATH.
function findChromium() {
  if (process.env.HINGEFIT_CHROMIUM) return process.env.HINGEFIT_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {}
    }
  }
  return null;
}

// ---------------------------------------------------------------------------
// The protocol: JSON messages, each ended by a NUL byte.
// ---------------------------------------------------------------------------

function connect(child) {
  const pending = new Map();
  const listeners = [];
  let nextId = 1;
  let buffer = Buffer.alloc(0);
  child.stdio[4].on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (let end = buffer.indexOf(0); end >= 0; end = buffer.indexOf(0)) {
      const message = JSON.parse(buffer.subarray(0, end).toString("utf8"));
      buffer = buffer.subarray(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, method });
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  return { send, on: (listener) => listeners.push(listener) };
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------
// PNG: enough of a decoder for Chromium's screenshots (8-bit RGB or RGBA).
// ---------------------------------------------------------------------------

function decodePng(data) {
  let offset = 8;
  let width = 0, height = 0, colourType = 0;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString("latin1", offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error("only 8-bit non-interlaced PNG is read");
      colourType = body[9];
    } else if (type === "IDAT") {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const channels = colourType === 6 ? 4 : colourType === 2 ? 3 : 0;
  if (channels === 0) throw new Error(`PNG colour type ${colourType} is not read`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      let value = line[i];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + i] = value & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

/// Pixels of the rectangle in colour: neither the white background nor the grey
/// and black of hinge spheres and frames, so only the coloured chains count.
function colouredPixels(png, rect) {
  let coloured = 0, total = 0;
  for (let y = Math.ceil(rect.top); y < Math.floor(rect.bottom) && y < png.height; y++) {
    for (let x = Math.ceil(rect.left); x < Math.floor(rect.right) && x < png.width; x++) {
      const i = (y * png.width + x) * png.channels;
      const r = png.pixels[i], g = png.pixels[i + 1], b = png.pixels[i + 2];
      total++;
      if (Math.max(r, g, b) - Math.min(r, g, b) > 40) coloured++;
    }
  }
  return { coloured, total, share: total > 0 ? coloured / total : 0 };
}

// ---------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

async function run() {
  const chromium = findChromium();
  if (!chromium) {
    console.log("skipped: no chromium on PATH (set HINGEFIT_CHROMIUM)");
    return SKIP;
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "hingefit-chromium-"));
  const args = [
    "--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--remote-debugging-pipe",
    `--user-data-dir=${profile}`, "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-extensions",
    "--disable-default-apps", "--window-size=1400,1400", "about:blank",
  ];
  // Chromium refuses to start as root with its sandbox on; a user keeps the sandbox.
  if (process.getuid?.() === 0) args.unshift("--no-sandbox");
  const child = spawn(chromium, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(`exited (${code ?? signal})`)));
  child.on("error", () => {});
  const cdp = connect(child);
  try {
    let target;
    try {
      target = await withTimeout(Promise.race([cdp.send("Target.createTarget", { url: "about:blank" }),
                                               exited.then((how) => { throw new Error(how); })]),
                                 60000, "Chromium to start");
    } catch (e) {
      console.log(`skipped: chromium cannot start: ${e.message}\n${stderr.trim().split("\n").slice(-5).join("\n")}`);
      return SKIP;
    }
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);
    const pageUrl = pathToFileURL(path.resolve(pagePath)).href;
    const requests = [];
    const errors = [];
    let loaded = null;
    const loadedOnce = new Promise((resolve) => { loaded = resolve; });
    cdp.on((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === "Network.requestWillBeSent") requests.push(m.params.request.url);
      else if (m.method === "Runtime.exceptionThrown") errors.push(`exception: ${m.params.exceptionDetails.exception?.description ?? m.params.exceptionDetails.text}`);
      else if (m.method === "Runtime.consoleAPICalled" && (m.params.type === "error" || m.params.type === "assert"))
        errors.push(`console.${m.params.type}: ${m.params.args.map((a) => a.value ?? a.description).join(" ")}`);
      else if (m.method === "Log.entryAdded" && m.params.entry.level === "error")
        errors.push(`log: ${m.params.entry.text} ${m.params.entry.url ?? ""}`);
      else if (m.method === "Page.loadEventFired") loaded();
    });
    for (const domain of ["Page", "Runtime", "Log", "Network"]) await send(`${domain}.enable`);
    await send("Emulation.setDeviceMetricsOverride", { width: 1400, height: 1400, deviceScaleFactor: 1, mobile: false });
    await send("Page.navigate", { url: pageUrl });
    await withTimeout(loadedOnce, 60000, "the page to load");

    const evaluate = async (expression) => {
      const r = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description}`);
      return r.result.value;
    };
    const frames = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))))";
    let opening = "";
    if (indexMode) {
      // The index itself: its size, and the time from navigation to its load event
      // (its script has run by then), which the browser measures itself.
      const bytes = fs.statSync(pagePath).size;
      check(bytes < kIndexBytes, `the index page is ${bytes} bytes, more than ${kIndexBytes}`);
      let indexed = false;
      for (let i = 0; i < 120 && !indexed; i++) {
        indexed = await evaluate(`document.body.dataset.ready === "yes"`);
        if (!indexed) await sleep(250);
      }
      check(indexed, "the index page did not finish its script");
      const timing = JSON.parse(await evaluate(`JSON.stringify(performance.getEntriesByType("navigation")[0])`));
      // It opens in well under 2 s on an idle machine (about 0.4 s with software
      // rendering); the bound is five times that, for a loaded one.
      check(timing.loadEventEnd < kIndexOpenMs, `the index page took ${Math.round(timing.loadEventEnd)} ms to load`);
      const built = await evaluate(`document.querySelectorAll("section.pair").length`);
      check(built === 0, `${built} sections were built before any was opened`);
      opening = `index page ${(bytes / 1e6).toFixed(1)} MB of ` +
                `${await evaluate(`document.querySelectorAll("table.index tbody tr").length`)} pairs, ` +
                `load event after ${Math.round(timing.loadEventEnd)} ms; `;
      await evaluate(`location.hash = "#pair-${pairNumber}"`);
    }
    let ready = false;
    for (let i = 0; i < 120 && !ready; i++) {
      ready = await evaluate(`document.body.dataset.ready === "yes" &&
        document.querySelector("section.pair")?.dataset.viewer === "drawn"`);
      if (!ready) await sleep(250);
    }
    check(ready, "the page did not finish drawing its 3D view");
    await evaluate(frames);

    // The 3D view, as the screenshot shows it.
    const viewerRect = async () => JSON.parse(await evaluate(`(() => {
      const r = document.querySelector(".viewer").getBoundingClientRect();
      return JSON.stringify({left: r.left + 3, top: r.top + 3, right: r.right - 3, bottom: r.bottom - 3}); })()`));
    const screenshot = async () => Buffer.from((await send("Page.captureScreenshot", { format: "png" })).data, "base64");
    const shot = await screenshot();
    fs.writeFileSync(shotPath, shot);
    // An empty view has no coloured pixel at all; the thinnest molecule here, a
    // C-alpha trace of 800 residues, colours about 2% of the view.
    const fit = colouredPixels(decodePng(shot), await viewerRect());
    check(fit.share > 0.005, `the 3D view coloured ${fit.coloured} of ${fit.total} pixels: no molecule`);

    // The tables and the embedded document against the --json file.
    const doc = expectedDocument();
    const page = await evaluate(`(() => {
      const rows = sel => Array.from(document.querySelectorAll(sel + " tbody tr"), r => Array.from(r.cells, c => c.textContent.trim()));
      const pairing = {};
      document.querySelectorAll("table.pairing td").forEach(td => { pairing[td.className] = td.textContent; });
      return JSON.stringify({
        regions: rows("table.regions"), rmsdh: rows("table.rmsdh"), pairing,
        embedded: JSON.parse(document.querySelector("script.hingefit-result")?.textContent ?? "null"),
        hinges: document.querySelectorAll("table.hinges tbody tr").length,
        domains: document.querySelectorAll("table.domains tbody tr").length });
    })()`).then(JSON.parse);
    // An index leaves each pair's document to its JSON Lines.
    if (indexMode) check(page.embedded === null, "an index section carries its document");
    else check(JSON.stringify(page.embedded) === JSON.stringify(doc), "the embedded document differs from the --json file");
    const f6 = (x) => x.toFixed(6);
    check(page.regions.length === doc.regions.length, `${page.regions.length} region rows for ${doc.regions.length} regions`);
    doc.regions.forEach((r, i) => {
      const expected = [String(r.region), r.p_residues.label, r.q_residues.label,
                        `${r.positions.first}-${r.positions.last}`, String(r.n_pairs), f6(r.rmsd)];
      // With domains each row names the domain its region belongs to.
      const domain = (doc.domains ?? []).find((d) => Array.from(d.regions).includes(r.region));
      if (domain) expected.push(`domain ${domain.domain}${domain.reference ? " (reference)" : ""}`);
      check(JSON.stringify(page.regions[i]) === JSON.stringify(expected),
            `region row ${i + 1}: ${JSON.stringify(page.regions[i])}, the document has ${JSON.stringify(expected)}`);
    });
    check(page.rmsdh.length === doc.rmsdh.length, "the RMSDh(k) table has not one row for each k");
    doc.rmsdh.forEach((v, k) => {
      check(page.rmsdh[k]?.[0] === String(k) && page.rmsdh[k]?.[1] === f6(v), `RMSDh(${k}) row: ${page.rmsdh[k]}`);
    });
    check(page.pairing["n-paired"] === String(doc.pairing.n_paired), `paired residues ${page.pairing["n-paired"]}`);
    check(page.pairing["rmsd"] === f6(doc.rmsd), `RMSD ${page.pairing["rmsd"]}, the document has ${f6(doc.rmsd)}`);
    check(page.domains === (doc.domains ?? []).length, `${page.domains} domain rows`);
    check(page.hinges === (doc.hinges ?? []).length, `${page.hinges} hinge rows`);

    // The curve: pointing at k = 0 reads out RMSDh(0).
    const point = JSON.parse(await evaluate(`(() => {
      const r = document.querySelector(".curve svg circle").getBoundingClientRect();
      return JSON.stringify({x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2}); })()`));
    await send("Input.dispatchMouseEvent", { type: "mouseMoved", x: point.x, y: point.y });
    const readout = await evaluate(`document.querySelector(".readout").textContent`);
    check(readout.startsWith(`k = 0: RMSDh(k) = ${f6(doc.rmsdh[0])}`), `hover at k = 0 reads "${readout}"`);

    // Pointing at a residue in the 3D view names it: the pointer goes to where the
    // viewer draws the middle pair's atom of P, and the line under the view must
    // name a residue of the page as the data has it (an atom of Q's trace in
    // front may be the one picked).
    const pointed = JSON.parse(await evaluate(`(() => {
      const section = document.querySelector("section.pair");
      const view = section.hingefitView;
      const t = Math.floor(view.p.length / 2);
      const at = section.hingefitViewer.modelToScreen({ x: view.p[t][0], y: view.p[t][1], z: view.p[t][2] });
      const names = view.labels.map((label, u) => label + " " + view.residue_names[u]);
      // The viewer gives page coordinates; the pointer takes the window's.
      return JSON.stringify({ x: at.x - window.scrollX, y: at.y - window.scrollY, names }); })()`));
    await send("Input.dispatchMouseEvent", { type: "mouseMoved", x: pointed.x, y: pointed.y });
    let named = "";
    for (let i = 0; i < 20 && named === ""; i++) {
      await sleep(150);
      named = await evaluate(`document.querySelector(".pointed").textContent`);
    }
    check(pointed.names.some((name) => named.startsWith(name + " ") || named === name),
          `pointing at a residue in the 3D view reads "${named}"`);

    // The motion: Q superposed whole, at the end of the morph.
    await evaluate(`(() => {
      const radio = document.querySelector("input[value=motion]");
      radio.checked = true; radio.dispatchEvent(new Event("change"));
      const slider = document.querySelector("input.morph");
      slider.value = slider.max; slider.dispatchEvent(new Event("input")); })()`);
    await evaluate(frames);
    const moved = colouredPixels(decodePng(await screenshot()), await viewerRect());
    check(moved.share > 0.005, `the motion view coloured ${moved.coloured} of ${moved.total} pixels: no molecule`);

    // The profile along the chain: pointing at a residue reads its label, domain
    // and both deviations as the document has them (the page gives three decimals).
    const along = JSON.parse(await evaluate(`(() => {
      const sensor = document.querySelector(".profile svg rect.sensor");
      if (!sensor) return "null";
      sensor.scrollIntoView({ block: "center" });
      const r = sensor.getBoundingClientRect();
      return JSON.stringify({ left: r.left, right: r.right, y: (r.top + r.bottom) / 2, n: Number(sensor.dataset.n) });
    })()`));
    check(along !== null && along.n === doc.residues.length,
          `the profile shows ${along?.n} residues, the document has ${doc.residues.length}`);
    for (const t of along ? [0, Math.floor(along.n / 2), along.n - 1] : []) {
      const x = along.left + (t + 0.5) * (along.right - along.left) / along.n;
      await send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y: along.y });
      const text = await evaluate(`document.querySelector(".profile-readout").textContent`);
      const r = doc.residues[t];
      const m = text.match(/^(\S+) .*domain (\d+): ([\d.]+) \u00c5 after its domain's fit, ([\d.]+) \u00c5 after the global fit/);
      check(m !== null && m[1] === r.label && Number(m[2]) === r.domain &&
            Math.abs(Number(m[3]) - r.d_domain) <= 5e-4 + 1e-9 && Math.abs(Number(m[4]) - r.d_global) <= 5e-4 + 1e-9,
            `pointing at residue ${t + 1} of the profile reads "${text}", the document has ${JSON.stringify(r)}`);
    }

    const foreign = requests.filter((url) => url !== pageUrl && !/^(data|blob|about):/.test(url));
    check(foreign.length === 0, `the page made requests: ${foreign.join(", ")}`);
    check(errors.length === 0, `the page logged errors:\n  ${errors.join("\n  ")}`);
    console.log(`${opening}3D view: ${(100 * fit.share).toFixed(1)}% of its pixels coloured, ${(100 * moved.share).toFixed(1)}% ` +
                `in the motion; ${requests.length} request(s); screenshot ${shotPath}`);
  } finally {
    // Closed through the protocol, Chromium ends its helper processes before it
    // exits, and its profile can then be removed.
    await Promise.race([cdp.send("Browser.close").catch(() => {}), sleep(5000)]);
    await Promise.race([exited, sleep(5000)]);
    child.kill("SIGKILL");
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      console.log(`note: the browser profile ${profile} stays: ${e.message}`);
    }
  }
  if (failures.length > 0) {
    for (const f of failures) console.log(`FAILED: ${f}`);
    return 1;
  }
  return 0;
}

run().then((status) => process.exit(status), (e) => {
  console.log(`FAILED: ${e.stack ?? e}`);
  process.exit(1);
});
