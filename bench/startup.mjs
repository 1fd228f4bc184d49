// Start-up and memory of the app against the floor of WebKitGTK itself: WebKit's MiniBrowser
// showing the same page (the files the build embedded, served over loopback HTTP).
//   - start-up: process start to the first frame on screen that shows the page's own
//     background, seen from outside by bench/startup_probe on the X screen;
//   - memory: proportional set size (PSS) and resident size of the whole process tree (the
//     program and every WebKit process it started), 2 s after that frame.
// Runs alternate between the two, after one unmeasured warm-up of each; medians and the
// ratios app / MiniBrowser are reported.
//
//   bench/startup.sh [--runs N] [--app-env NAME=VALUE ...]
//                                    (a virtual display and a throwaway session around this;
//                                    --app-env sets a variable for the app's runs only, to try
//                                    a setting of WebKit's against the same MiniBrowser floor)
import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import { appBinary } from "../tests/e2e/lib/webdriver.mjs";
import { median } from "./lib.mjs";

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
const { values } = parseArgs({
  options: {
    runs: { type: "string", default: "7" },
    settle: { type: "string", default: "2000" },
    "app-env": { type: "string", multiple: true, default: [] },
  },
});
const appEnv = Object.fromEntries(values["app-env"].map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]));
const runs = Number(values.runs);
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const app = appBinary();
const buildDir = path.dirname(app);
const pageDir = fs.readFileSync(path.join(buildDir, "embedded-interface-dir.txt"), "utf8").trim();

if (process.env.MIROVANE_IN_SESSION !== "1" || !process.env.DISPLAY) {
  console.error("run through bench/startup.sh (a virtual display, a throwaway home and session bus)");
  process.exit(2);
}

// The probe, built beside the app when missing or older than its source.
const probe = path.join(buildDir, "startup_probe");
const probeSource = path.join(here, "startup_probe.cpp");
if (!fs.existsSync(probe) || fs.statSync(probe).mtimeMs < fs.statSync(probeSource).mtimeMs) {
  execFileSync("c++", ["-O2", "-std=c++20", probeSource, "-o", probe, "-lX11"], { stdio: "inherit" });
}

// The same files for MiniBrowser, with the types the app serves.
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const server = http.createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, "http://floor.invalid").pathname);
  const file = path.join(pageDir, name === "/" ? "index.html" : name);
  if (!file.startsWith(pageDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;

const subjects = {
  app: [app],
  MiniBrowser: [miniBrowser, pageUrl],
};

async function measure(command) {
  const env = command[0] === app ? { ...process.env, ...appEnv } : process.env;
  const { stdout } = await run(probe, ["--settle", values.settle, "--", ...command], { timeout: 60_000, env });
  return JSON.parse(stdout);
}

const results = { app: [], MiniBrowser: [] };
try {
  for (const command of Object.values(subjects)) await measure(command); // warm-up, not counted
  for (let i = 0; i < runs; i++) {
    for (const [name, command] of Object.entries(subjects)) results[name].push(await measure(command));
  }
} finally {
  server.close();
}

const summary = {};
for (const [name, list] of Object.entries(results)) {
  summary[name] = {
    first_paint_ms: median(list.map((r) => r.first_paint_ms)),
    pss_mib: median(list.map((r) => r.pss_kib)) / 1024,
    rss_mib: median(list.map((r) => r.rss_kib)) / 1024,
    processes: list.at(-1).processes.map((p) => p.name),
  };
}
const ratio = (key) => summary.app[key] / summary.MiniBrowser[key];
console.log(`page: ${pageDir} (${runs} runs each, medians)${values["app-env"].length ? `; app with ${values["app-env"].join(" ")}` : ""}`);
for (const [name, s] of Object.entries(summary)) {
  console.log(
    `${name.padEnd(12)} first paint ${s.first_paint_ms.toFixed(0).padStart(5)} ms   ` +
      `PSS ${s.pss_mib.toFixed(1).padStart(6)} MiB   RSS ${s.rss_mib.toFixed(1).padStart(6)} MiB   [${s.processes.join(", ")}]`,
  );
}
console.log(
  `ratio app/MiniBrowser: start-up ${ratio("first_paint_ms").toFixed(2)}x, ` +
    `memory ${ratio("pss_mib").toFixed(2)}x (PSS), ${ratio("rss_mib").toFixed(2)}x (RSS)`,
);
console.log(JSON.stringify({ runs, summary, samples: results }));
