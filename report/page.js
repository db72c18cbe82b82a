// The report page's own script: the RMSDh(k) curve with its hover readout, and the
// 3D view fed from each section's view data. Drawing is the viewer's; the figures,
// positions, colours and arrows come ready-made in the view data.
"use strict";
(function () {
  const W = 520, H = 330, L = 56, R = 505, T = 20, B = 280;
  const ns = s => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");

  function drawCurve(section, curve) {
    const box = section.querySelector(".curve"), readout = section.querySelector(".readout");
    const y = curve.rmsdh, chosen = curve.k;
    // As in the SVG plot: the bend sits at small k, so the axis ends a little past the chosen k.
    const shown = Math.min(curve.max_k, Math.max(30, 2 * chosen + 10));
    const limited = curve.limit !== null;
    let top = 0;
    for (let k = 0; k <= shown; k++) top = Math.max(top, y[k]);
    if (limited) top = Math.max(top, curve.limit);
    if (!(top > 0)) top = 1;
    // Ticks at 1, 2 or 5 times a power of ten, about five of them.
    const power = Math.pow(10, Math.floor(Math.log10(top / 5)));
    const tick = [1, 2, 5, 10].map(m => m * power).find(v => v >= top / 5);
    top = Math.ceil(top / tick - 1e-9) * tick;
    const decimals = Math.max(0, -Math.floor(Math.log10(tick) + 1e-9));
    const px = k => L + (R - L) * k / Math.max(shown, 1), py = v => B - (B - T) * v / top;
    let s = `<svg viewBox="0 0 ${W} ${H}" width="${W}" height="${H}" font-size="11">`;
    for (let i = 0; i * tick <= top * (1 + 1e-9); i++) {
      const v = i * tick;
      s += `<line x1="${L}" y1="${py(v)}" x2="${R}" y2="${py(v)}" stroke="#e4e4e4"/>`;
      s += `<text x="${L - 6}" y="${py(v) + 4}" text-anchor="end">${v.toFixed(decimals)}</text>`;
    }
    const step = Math.max(1, Math.ceil(shown / 10));
    for (let k = 0; k <= shown; k += step)
      s += `<text x="${px(k)}" y="${B + 16}" text-anchor="middle">${k}</text>`;
    s += `<text x="${(L + R) / 2}" y="${H - 8}" text-anchor="middle" font-size="13">number of hinges k` +
         (shown < curve.max_k ? ` (0..${shown} of 0..${curve.max_k})` : "") + `</text>`;
    s += `<text x="14" y="${(T + B) / 2}" text-anchor="middle" font-size="13" transform="rotate(-90 14 ${(T + B) / 2})">RMSDh(k) (\u00c5)</text>`;
    if (limited) s += `<line x1="${L}" y1="${py(curve.limit)}" x2="${R}" y2="${py(curve.limit)}" stroke="#555" stroke-dasharray="6 4"/>`;
    let points = [];
    for (let k = 0; k <= shown; k++) points.push(`${px(k)},${py(y[k])}`);
    s += `<polyline points="${points.join(" ")}" fill="none" stroke="#1f4e79" stroke-width="2"/>`;
    for (let k = 0; k <= shown; k++) s += `<circle cx="${px(k)}" cy="${py(y[k])}" r="2.5" fill="#1f4e79"/>`;
    s += `<circle class="chosen" cx="${px(chosen)}" cy="${py(y[chosen])}" r="7" fill="none" stroke="#d62728" stroke-width="2.5"/>`;
    s += `<circle class="hover" r="5" fill="#ff7f0e" visibility="hidden"/>`;
    s += `<rect x="${L}" y="${T}" width="${R - L}" height="${B - T}" fill="none" stroke="#333"/>`;
    s += `<rect class="sensor" x="${L - 10}" y="${T}" width="${R - L + 20}" height="${B - T}" fill="transparent"/></svg>`;
    box.innerHTML = s;
    const svg = box.querySelector("svg"), hover = svg.querySelector("circle.hover");
    const show = k => {
      hover.setAttribute("cx", px(k));
      hover.setAttribute("cy", py(y[k]));
      hover.setAttribute("visibility", "visible");
      readout.textContent = `k = ${k}: RMSDh(k) = ${y[k].toFixed(6)} \u00c5` + (k === chosen ? " (chosen)" : "");
    };
    svg.querySelector("rect.sensor").addEventListener("mousemove", e => {
      const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(svg.getScreenCTM().inverse());
      show(Math.max(0, Math.min(shown, Math.round((p.x - L) / (R - L) * Math.max(shown, 1)))));
    });
    show(chosen);
  }

  // One CA atom a residue; serial numbers are pair positions + 1, and the residue
  // numbers skip one at every gap of P's chain so that the trace breaks there.
  function pdb(frames, view, chainOf) {
    const lines = [];
    frames.forEach((coords, f) => {
      if (frames.length > 1) lines.push("MODEL     " + String(f + 1).padStart(4));
      coords.forEach((x, t) => {
        const resi = t + 1 + view.segment[t];
        lines.push("ATOM  " + String(t + 1).padStart(5) + "  CA  " + view.residue_names[t].padEnd(3).slice(0, 3) +
                   " " + chainOf(t) + String(resi).padStart(4) + "    " +
                   x.map(c => c.toFixed(3).padStart(8)).join("") + "  1.00  0.00           C");
      });
      if (frames.length > 1) lines.push("ENDMDL");
    });
    return lines.join("\n") + "\nEND\n";
  }

  function makeView(section, view) {
    const box = section.querySelector(".viewer"), pointed = section.querySelector(".pointed");
    const viewer = $3Dmol.createViewer(box, { backgroundColor: "white" });
    if (!viewer) { box.textContent = "This browser cannot show the 3D view (no WebGL)."; return; }
    const colour = t => view.colours[view.group[t]], light = t => view.light[view.group[t]];
    const trace = (f, thickness) => ({ cartoon: { style: "trace", thickness: thickness, colorfunc: a => f(a.serial - 1) } });
    const chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const p = viewer.addModel(pdb([view.p], view, () => "P"), "pdb");
    p.setStyle({}, trace(light, 0.5));
    // Each region of Q on its own chain: regions moved apart must not be joined.
    const q = viewer.addModel(pdb([view.q_fitted], view, t => chains[view.region[t] % 26]), "pdb");
    q.setStyle({}, trace(colour, 0.35));
    const frames = [];
    for (let f = 0; f < view.frames; f++) {
      const s = f / (view.frames - 1);
      frames.push(view.p.map((a, t) => a.map((c, i) => c + s * (view.q_motion[t][i] - c))));
    }
    const motion = viewer.addModelsAsFrames(pdb(frames, view, () => "M"), "pdb");
    motion.setStyle({}, trace(colour, 0.5));
    motion.hide();
    // Hinge residues as spheres on the atoms themselves, so that they move with the morph.
    if (view.hinges.length > 0) {
      const hinges = view.hinges.map(t => t + 1);
      for (const m of [p, motion]) viewer.addStyle({ model: m, serial: hinges }, { sphere: { radius: 1.0, color: "#222222" } });
    }
    for (const a of view.axes)
      viewer.addArrow({ start: { x: a.start[0], y: a.start[1], z: a.start[2] },
                        end: { x: a.end[0], y: a.end[1], z: a.end[2] }, radius: 0.6, color: a.colour });
    viewer.setHoverable({}, true, (atom, v) => {
      if (atom.label) return;
      const t = atom.serial - 1;
      const q = view.q_labels[t] !== view.labels[t] ? " / Q " + view.q_labels[t] : "";
      const text = view.labels[t] + " " + view.residue_names[t] + q + " (" + view.group_names[view.group[t]] + ")";
      atom.label = v.addLabel(text, { position: atom, backgroundColor: "#333", fontSize: 12 });
      pointed.textContent = text;
    }, (atom, v) => { if (atom.label) { v.removeLabel(atom.label); delete atom.label; } });
    viewer.zoomTo({ model: p });
    viewer.render();

    const slider = section.querySelector("input.morph"), play = section.querySelector("button.play");
    let timer = null, direction = 1;
    const setFrame = f => { slider.value = f; motion.setFrame(f); viewer.render(); };
    section.querySelectorAll("input[type=radio]").forEach(radio => radio.addEventListener("change", () => {
      const moving = radio.value === "motion" && radio.checked;
      if (moving) { p.hide(); q.hide(); motion.show(); } else { p.show(); q.show(); motion.hide(); }
      slider.disabled = play.disabled = !moving;
      if (!moving && timer) { clearInterval(timer); timer = null; play.textContent = "play"; }
      setFrame(Number(slider.value));
    }));
    slider.addEventListener("input", () => setFrame(Number(slider.value)));
    play.addEventListener("click", () => {
      if (timer) { clearInterval(timer); timer = null; play.textContent = "play"; return; }
      play.textContent = "pause";
      timer = setInterval(() => {
        let f = Number(slider.value) + direction;
        if (f < 0 || f >= view.frames) { direction = -direction; f += 2 * direction; }
        setFrame(f);
      }, 150);
    });
    // Kept on the section for scripts that drive the page (the browser test does).
    section.hingefitViewer = viewer;
    section.dataset.viewer = "drawn";
  }

  function showSection(section) {
    if (section.dataset.shown) return;
    section.dataset.shown = "yes";
    const view = JSON.parse(section.querySelector("script.hingefit-view").textContent);
    const legend = section.querySelector(".legend");
    // As in the SVG plot, the first fifteen are named and the rest counted; the
    // tables below list them all.
    const listed = 15;
    legend.innerHTML = view.group_names.slice(0, listed).map((name, k) =>
      `<span class="item"><span class="swatch" style="background:${view.colours[k]}"></span>${ns(name)}</span>`).join(" ") +
      (view.group_names.length > listed ? ` <span class="item">... and ${view.group_names.length - listed} more</span>` : "");
    drawCurve(section, view.curve);
    makeView(section, view);
  }

  function sortable(table) {
    const heads = table.querySelectorAll("thead th");
    heads.forEach((th, column) => th.addEventListener("click", () => {
      const order = th.dataset.order === "1" ? -1 : 1;
      heads.forEach(h => delete h.dataset.order);
      th.dataset.order = String(order);
      const body = table.tBodies[0], rows = Array.from(body.rows);
      const key = r => r.cells[column].dataset.sort ?? r.cells[column].textContent;
      rows.sort((a, b) => {
        const x = key(a), y = key(b), nx = Number(x), ny = Number(y);
        const numeric = x !== "" && y !== "" && !isNaN(nx) && !isNaN(ny);
        return order * (numeric ? nx - ny : x.localeCompare(y, undefined, { numeric: true }));
      });
      rows.forEach(r => body.appendChild(r));
    }));
  }

  document.querySelectorAll("table.index").forEach(sortable);
  document.querySelectorAll("section.pair").forEach(section => {
    const entry = section.closest("details");
    if (!entry) { showSection(section); return; }
    // A batch may hold hundreds of pairs: a view is made when its section opens.
    entry.addEventListener("toggle", () => { if (entry.open) showSection(section); });
    if (entry.open) showSection(section);
  });
  const opened = () => {
    const target = location.hash && document.getElementById(location.hash.slice(1));
    if (target && target.tagName === "DETAILS") target.open = true;
  };
  window.addEventListener("hashchange", opened);
  opened();
  document.body.dataset.ready = "yes";
})();
