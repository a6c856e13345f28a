// The status page of a kisshex station: what the station window shows, read from /api/status
// once a second, one request at a time. Every value goes in as text (textContent): a frame's
// fields come from the air, and a server's answer from the server.
"use strict";

(function () {
    const POLL_MS = 1000;
    // A request the station has not answered by then counts as no answer.
    const ANSWER_MS = 5000;
    const SVG = "http://www.w3.org/2000/svg";
    // The window's columns, the servers' between the destination's and the first bytes'.
    const FIRST = ["#", "Time (UTC)", "Port", "Source", "Destination", "NORAD", "Bytes"];
    const LAST = "First bytes";
    // Left out on a narrow screen; the frame's details show them.
    const NARROW = new Set(["Port", "Destination", "Bytes", LAST]);

    let version = null;
    let status = null;
    let serversKey = null;
    let chosenFrame = null;
    let chosenPass = null;
    let detailsKey = "";
    let detailsAsked = 0;

    const $ = (id) => document.getElementById(id);

    function el(tag, text, className) {
        const e = document.createElement(tag);
        if (text !== undefined && text !== null)
            e.textContent = String(text);
        if (className)
            e.className = className;
        return e;
    }

    function setText(node, text) {
        const t = text === undefined || text === null ? "" : String(text);
        if (node.textContent !== t)
            node.textContent = t;
    }

    // "2027-01-03T16:00:00Z" as the window writes times: "2027-01-03 16:00:00".
    function utc(iso) {
        return iso ? String(iso).replace("T", " ").replace(/Z$/, "") : "";
    }

    // A server by its host; by its whole URL where two share a host, as the service's status does.
    function serverNames(urls) {
        const host = (url) => {
            try {
                return new URL(url).host || url;
            } catch (e) {
                return url;
            }
        };
        return urls.map((url) =>
            urls.some((other) => other !== url && host(other) === host(url)) ? url : host(url));
    }

    // The look of a state; its words say it all the same.
    function stateClass(words) {
        const w = String(words || "");
        if (w.startsWith("sent") || w === "already sent")
            return "st-ok";
        if (w.startsWith("refused") || w.startsWith("failed") || w.startsWith("not sent"))
            return "st-bad";
        if (w.startsWith("unknown"))
            return "st-unknown";
        return "st-wait";
    }

    // -- Polling ---------------------------------------------------------------------------

    async function poll() {
        const stop = new AbortController();
        const timer = setTimeout(() => stop.abort(), ANSWER_MS);
        let got = null;
        let answered = false;
        try {
            const url = "/api/status" + (version === null ? "" : "?since=" + version);
            const r = await fetch(url, {cache: "no-store", signal: stop.signal});
            if (r.status === 304) {
                answered = true;
            } else if (r.ok) {
                got = await r.json();
                answered = true;
            }
        } catch (e) {
            answered = false;
        } finally {
            clearTimeout(timer);
        }
        showAnswering(answered);
        if (got) {
            try {
                show(got);
                version = got.version;
            } catch (e) {
                console.error(e);
            }
        }
        setTimeout(poll, POLL_MS);
    }

    function showAnswering(answered) {
        $("answer").hidden = answered;
        document.body.classList.toggle("stale", !answered);
    }

    // -- The whole status --------------------------------------------------------------------

    function show(s) {
        status = s;
        const urls = (s.servers || []).map((server) => server.url);
        const open = (s.passes || []).filter((p) => p.open).pop();
        const caption = "Kisshex Station" + (open ? " - " + open.name : "");
        setText($("caption"), caption);
        if (document.title !== caption)
            document.title = caption;
        const about = [s.program, s.source ? "source " + s.source : "",
                       s.grid ? "grid square " + s.grid : "",
                       s.started ? "running since " + utc(s.started) + " UTC" : "",
                       s.now ? "station time " + utc(s.now) + " UTC" : ""];
        setText($("about"), about.filter(Boolean).join(" · "));
        showLink(s);
        showCounters(s.counters || {});
        showServers(s.servers || [], urls);
        showFrames(s.recent || [], urls);
        showPasses(s.passes || [], urls);
        drawPlots();
    }

    function showLink(s) {
        setText($("link-words"), s.link || "not started");
        $("link").className = s.link_up ? "up" : "down";
        setText($("link-mark"), s.link_up ? "●" : "○");
        const clock = $("clock");
        clock.hidden = s.clock_synchronised !== false;
        setText(clock, s.clock || "system clock not synchronised");
    }

    function showCounters(c) {
        for (const name of ["frames", "kss_frames", "bytes", "reconnections", "sets"])
            setText($("c-" + name), c[name] === undefined ? "" : c[name]);
    }

    function showServers(servers, urls) {
        const box = $("servers");
        $("no-servers").hidden = servers.length > 0;
        const names = serverNames(urls);
        const cards = servers.map((server, i) => {
            const card = el("article", null, "server");
            const title = el("h3", names[i]);
            title.title = server.url;
            card.append(title);
            const state = server.answering === true ? "answering"
                : server.answering === false ? "not answering" : "nothing asked yet";
            const line = el("p", null, "server-state");
            line.append(el("span", state, server.answering === false ? "st-bad" : ""));
            if (server.last_answer) {
                line.append(" · latest: ");
                line.append(el("span", server.last_answer, stateClass(server.last_answer)));
            }
            card.append(line);
            const counts = el("dl", null, "counts");
            const items = [["sent", server.sent], ["waiting", server.waiting],
                           ["failed", server.failed], ["unknown", server.unknown],
                           ["refused", server.refused], ["already sent", server.already_sent]];
            if (server.not_sent)
                items.push(["not sent", server.not_sent]);
            for (const [word, value] of items) {
                const item = el("div");
                item.append(el("dt", word), el("dd", value === undefined ? "" : value));
                counts.append(item);
            }
            card.append(counts);
            return card;
        });
        box.replaceChildren(...cards);
    }

    // -- The frames --------------------------------------------------------------------------

    function showFrames(recent, urls) {
        const table = $("frames");
        const key = JSON.stringify(urls);
        if (key !== serversKey) {
            serversKey = key;
            const titles = FIRST.concat(serverNames(urls), [LAST]);
            table.tHead.rows[0].replaceChildren(...titles.map((t, i) => {
                const narrow = (i < FIRST.length && NARROW.has(t)) || i === titles.length - 1;
                const server = i >= FIRST.length && i < titles.length - 1;
                const th = el("th", t, narrow ? "narrow-hide" : server ? "server-col" : "");
                th.scope = "col";
                if (server)
                    th.title = urls[i - FIRST.length];
                return th;
            }));
            table.tBodies[0].replaceChildren();
        }
        const body = table.tBodies[0];
        const kept = new Map();
        for (const tr of body.rows)
            kept.set(tr.dataset.n, tr);
        const rows = [];
        for (let i = recent.length - 1; i >= 0; --i) {
            const f = recent[i];
            let tr = kept.get(String(f.n));
            if (!tr) {
                tr = newRow(f.n, urls.length);
            }
            kept.delete(String(f.n));
            fillRow(tr, f, urls);
            rows.push(tr);
        }
        for (const tr of kept.values())
            tr.remove();
        // In order, newest first, moving only what is out of place.
        rows.forEach((tr, i) => {
            if (body.rows[i] !== tr)
                body.insertBefore(tr, body.rows[i] || null);
        });
        $("no-frames").hidden = recent.length > 0;
        if (chosenFrame !== null) {
            const f = recent.find((r) => r.n === chosenFrame);
            if (f && JSON.stringify(f.servers || {}) !== detailsKey)
                loadDetails(chosenFrame);
        }
    }

    function newRow(n, servers) {
        const tr = el("tr");
        tr.dataset.n = String(n);
        const first = el("td");
        const open = el("button", n);
        open.type = "button";
        open.setAttribute("aria-label", "Frame " + n + ": details");
        first.append(open);
        tr.append(first);
        const count = FIRST.length - 1 + servers + 1;
        for (let i = 0; i < count; ++i)
            tr.append(el("td"));
        for (const i of [2, 4, 6])
            tr.cells[i].className = "narrow-hide";
        tr.cells[1].className = "time";
        tr.cells[1].append(el("span", null, "narrow-hide"), el("span"));
        tr.lastChild.className = "narrow-hide hex";
        tr.addEventListener("click", () => choose(n));
        if (n === chosenFrame)
            tr.classList.add("chosen");
        return tr;
    }

    function fillRow(tr, f, urls) {
        // On a phone the time of day alone: the details say the date.
        const time = String(f.time || "");
        const cut = time.indexOf(" ") + 1;
        const [day, clock] = tr.cells[1].children;
        setText(day, time.slice(0, cut));
        setText(clock, time.slice(cut));
        const cells = [f.port, f.source, f.destination,
                       f.norad === null || f.norad === undefined ? "none" : f.norad, f.length];
        cells.forEach((text, i) => setText(tr.cells[i + 2], text));
        urls.forEach((url, i) => {
            const cell = tr.cells[FIRST.length + i];
            const words = (f.servers || {})[url] || "";
            setText(cell, words);
            cell.className = "state " + stateClass(words);
        });
        setText(tr.lastChild, f.head);
    }

    function choose(n) {
        chosenFrame = n;
        for (const tr of $("frames").tBodies[0].rows)
            tr.classList.toggle("chosen", tr.dataset.n === String(n));
        detailsKey = "";
        loadDetails(n);
        const details = $("details");
        details.hidden = false;
        setText($("details-title"), "Frame " + n);
        details.scrollIntoView({block: "nearest"});
    }

    // The latest answer wins; an earlier one that comes late is dropped.
    async function loadDetails(n) {
        const asked = ++detailsAsked;
        const f = ((status && status.recent) || []).find((r) => r.n === n);
        detailsKey = JSON.stringify((f && f.servers) || {});
        let got = null;
        let error = "";
        const stop = new AbortController();
        const timer = setTimeout(() => stop.abort(), ANSWER_MS);
        try {
            const r = await fetch("/api/frame?n=" + encodeURIComponent(n),
                                  {cache: "no-store", signal: stop.signal});
            const body = await r.json();
            if (r.ok)
                got = body;
            else
                error = (body && body.error) || "the station has no frame " + n;
        } catch (e) {
            error = "no answer from the station";
        } finally {
            clearTimeout(timer);
        }
        if (asked !== detailsAsked || n !== chosenFrame)
            return;
        showDetails(n, got, error);
    }

    function showDetails(n, d, error) {
        setText($("details-title"), "Frame " + n);
        const problem = $("details-error");
        problem.hidden = !error;
        setText(problem, error);
        if (!d) {
            // Keep what was shown before: a failed refresh takes nothing away.
            return;
        }
        const about = [utc(d.time) + " UTC", "KISS port " + d.port, d.length + " bytes"];
        if (d.source || d.destination)
            about.push("from " + (d.source || "?") + " to " + (d.destination || "?"));
        about.push("NORAD ID " + (d.norad === null || d.norad === undefined ? "none" : d.norad));
        if (d.pass)
            about.push("in " + d.pass);
        setText($("details-about"), about.join(", "));
        // Sixteen bytes a line, as the window's details show them.
        const groups = String(d.hex || "").trim().split(/\s+/).filter(Boolean);
        // Each line in two halves of eight, so that a narrow screen breaks it between them.
        const lines = [];
        for (let i = 0; i < groups.length; i += 16) {
            const line = el("div");
            line.append(el("span", groups.slice(i, i + 8).join(" ")));
            if (groups.length > i + 8)
                line.append(" ", el("span", groups.slice(i + 8, i + 16).join(" ")));
            line.append("\n");
            lines.push(line);
        }
        $("details-hex").replaceChildren(...lines);

        const fields = Object.entries(d.fields || {});
        const unsent = $("details-unsent");
        unsent.hidden = fields.length > 0;
        setText(unsent, d.length === 0 ? "Not sent: an empty frame has nothing for a server to take"
            : d.norad === null || d.norad === undefined
                ? "Not sent: no NORAD ID (no rule matches it, and none is given for all)"
                : "Not sent");
        $("details-fields").tBodies[0].replaceChildren(...fields.map(([name, value]) =>
            pair(name, value)));

        const servers = Object.entries(d.servers || {});
        $("details-servers").tBodies[0].replaceChildren(...servers.map(([url, at]) => {
            const tr = pair(url, "");
            const cell = tr.cells[1];
            const state = el("span", at.state, stateClass(at.state));
            cell.replaceChildren(state);
            if (at.answer)
                cell.append(el("span", "; " + at.answer));
            return tr;
        }));
    }

    function pair(name, value) {
        const tr = el("tr");
        const th = el("th", name);
        th.scope = "row";
        tr.append(th, el("td", value));
        return tr;
    }

    // -- The passes --------------------------------------------------------------------------

    function showPasses(passes, urls) {
        const table = $("passes");
        $("no-passes").hidden = passes.length > 0;
        table.hidden = passes.length === 0;
        const names = serverNames(urls);
        const titles = ["Set of files", "Start (UTC)", "End (UTC)", "Frames"].concat(
            names.map((name) => name + ": sent / refused / left"));
        const head = table.tHead.rows[0];
        if (head.cells.length !== titles.length ||
            titles.some((t, i) => head.cells[i].textContent !== t)) {
            head.replaceChildren(...titles.map((t) => {
                const th = el("th", t);
                th.scope = "col";
                return th;
            }));
        }
        if (chosenPass === null || !passes.some((p) => p.name === chosenPass))
            chosenPass = passes.length ? passes[passes.length - 1].name : null;
        const body = table.tBodies[0];
        const kept = new Map();
        for (const tr of body.rows)
            kept.set(tr.dataset.name, tr);
        const rows = passes.slice().reverse().map((p) => {
            let tr = kept.get(p.name);
            if (!tr || tr.cells.length !== 4 + urls.length)
                tr = newPassRow(p.name, urls.length);
            kept.delete(p.name);
            tr.querySelector(".recording").hidden = !p.open;
            setText(tr.cells[1], utc(p.start));
            setText(tr.cells[2], utc(p.end));
            setText(tr.cells[3], p.frames);
            urls.forEach((url, i) => {
                const c = (p.servers || {})[url];
                setText(tr.cells[4 + i], c ? c.sent + " / " + c.refused + " / " + c.left : "");
            });
            return tr;
        });
        for (const tr of kept.values())
            tr.remove();
        rows.forEach((tr, i) => {
            if (body.rows[i] !== tr)
                body.insertBefore(tr, body.rows[i] || null);
        });
        markChosenPass();
    }

    function newPassRow(name, servers) {
        const tr = el("tr");
        tr.dataset.name = name;
        const first = el("td");
        const pick = el("button", name);
        pick.type = "button";
        pick.addEventListener("click", () => {
            chosenPass = name;
            markChosenPass();
            drawPlots();
        });
        const recording = el("span", "recording", "recording");
        recording.hidden = true;
        first.append(pick, " ", recording);
        tr.append(first, el("td", null, "time"), el("td", null, "time"), el("td"));
        for (let i = 0; i < servers; ++i)
            tr.append(el("td"));
        return tr;
    }

    function markChosenPass() {
        for (const tr of $("passes").tBodies[0].rows) {
            const chosen = tr.dataset.name === chosenPass;
            tr.classList.toggle("chosen", chosen);
            tr.cells[0].querySelector("button").setAttribute("aria-pressed", String(chosen));
        }
    }

    // -- The plots ---------------------------------------------------------------------------

    function drawPlots() {
        if (!status)
            return;
        const pass = (status.passes || []).find((p) => p.name === chosenPass);
        setText($("pass-plot-title"),
                pass ? "Frames per minute, " + pass.name : "Frames per minute of a pass");
        plot($("pass-plot"), pass ? pass.per_minute || [] : []);
        plot($("day-plot"), status.last_24h || []);
    }

    // Bars of frames per minute, one path for them all; where the minutes outnumber the pixels,
    // a bar stands for the busiest minute of those it covers.
    function plot(box, minutes) {
        const width = Math.max(240, box.clientWidth || 600);
        const height = 150;
        const left = 34, right = 8, top = 10, bottom = 22;
        const w = width - left - right, h = height - top - bottom;
        const svg = document.createElementNS(SVG, "svg");
        svg.setAttribute("viewBox", "0 0 " + width + " " + height);
        svg.setAttribute("width", width);
        svg.setAttribute("height", height);
        svg.setAttribute("role", "img");
        const total = minutes.reduce((sum, m) => sum + (m.frames || 0), 0);
        let most = null;
        for (const m of minutes) {
            if (!most || m.frames > most.frames)
                most = m;
        }
        const summary = minutes.length === 0 ? "no minute yet"
            : total + (total === 1 ? " frame" : " frames") + " in " + minutes.length +
              (minutes.length === 1 ? " minute" : " minutes") +
              (most && most.frames > 0
                  ? ", at most " + most.frames + " in one minute (" + utc(most.minute) + " UTC)" : "");
        svg.setAttribute("aria-label", summary);
        const shape = (name, attributes, text) => {
            const e = document.createElementNS(SVG, name);
            for (const [k, v] of Object.entries(attributes))
                e.setAttribute(k, v);
            if (text !== undefined)
                e.textContent = text;
            svg.append(e);
            return e;
        };
        const top10 = niceTop(most ? most.frames : 0);
        const bins = Math.max(1, Math.ceil(minutes.length / w));
        const bars = Math.ceil(minutes.length / bins);
        // A short pass's few minutes as bars of a readable width, not the plot's whole.
        const bw = bars ? Math.min(w / bars, 24) : w;
        let d = "";
        for (let b = 0; b < bars; ++b) {
            let frames = 0;
            for (let i = b * bins; i < Math.min(minutes.length, (b + 1) * bins); ++i)
                frames = Math.max(frames, minutes[i].frames || 0);
            if (frames <= 0)
                continue;
            // At least two pixels wide, so that a lone minute of a day is seen.
            const x = Math.min(left + b * bw, left + w - 2), y = top + h - (frames / top10) * h;
            d += "M" + x.toFixed(2) + " " + (top + h) + "V" + y.toFixed(2) + "H" +
                 (x + Math.max(bw - (bw > 3 ? 1 : 0), 2)).toFixed(2) + "V" + (top + h) + "Z";
        }
        shape("line", {x1: left, y1: top, x2: left + w, y2: top, class: "grid"});
        shape("line", {x1: left, y1: top + h, x2: left + w, y2: top + h, class: "axis"});
        if (d)
            shape("path", {d: d, class: "bars"});
        shape("text", {x: left - 4, y: top + 4, class: "label", "text-anchor": "end"}, top10);
        shape("text", {x: left - 4, y: top + h, class: "label", "text-anchor": "end"}, 0);
        if (minutes.length > 0) {
            // The first minute's time, and the last's under its bar where there is room.
            const at = (i) => String(minutes[i].minute || "").slice(11, 16);
            const end = bars * bw;
            shape("text", {x: left, y: height - 6, class: "label"}, at(0));
            if (end >= 80)
                shape("text", {x: left + end, y: height - 6, class: "label", "text-anchor": "end"},
                      at(minutes.length - 1));
            if (minutes.length > 2 && end > 200)
                shape("text", {x: left + end / 2, y: height - 6, class: "label",
                               "text-anchor": "middle"}, at(Math.floor(minutes.length / 2)));
        }
        const caption = el("p", summary, "plot-summary");
        box.replaceChildren(svg, caption);
    }

    // The top of the scale: 1, 2 or 5 times a power of ten, at least the busiest minute.
    function niceTop(most) {
        if (most <= 1)
            return 1;
        let step = 1;
        for (;;) {
            for (const f of [1, 2, 5]) {
                if (f * step >= most)
                    return f * step;
            }
            step *= 10;
        }
    }

    // -- Start -------------------------------------------------------------------------------

    $("details-close").addEventListener("click", () => {
        chosenFrame = null;
        $("details").hidden = true;
        for (const tr of $("frames").tBodies[0].rows)
            tr.classList.remove("chosen");
    });
    let resizing = false;
    window.addEventListener("resize", () => {
        if (resizing)
            return;
        resizing = true;
        requestAnimationFrame(() => {
            resizing = false;
            drawPlots();
        });
    });
    poll();
})();
