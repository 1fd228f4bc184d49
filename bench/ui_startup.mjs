// Start-up and bridge measurements of the interface in the real app, each against a floor
// measured in the same run:
//   - bundle sizes, raw and Brotli-compressed (quality 11, as the build embeds them);
//   - process start to the first usable sign-in screen, and to the first drawn workspace of a
//     signed-in user, against the stock MiniBrowser showing the same built page (served over
//     loopback HTTP with an in-page stand-in for the native commands that answers at once);
//   - the median time of 1,000 get_device_identity round trips from the page through the
//     bridge, against the same command run in-process (bench/ui_bridge_bench.cpp);
//   - with a workspace of 10,000 documents and 10,000 sync jobs, the time from a click to the
//     painted Files, Office and Sync views and to the painted first refresh (status call and
//     snapshot), against the target of 200 ms; the same for the page alone in MiniBrowser with
//     the snapshot in memory and, with --baseline-dist, for another build of the interface
//     (its dist folder) timed in the same run, start by start in turn.
// Start times run from just before the WebDriver session request that starts the process to
// the page's performance marks "mirovane:sign-in-interactive" and "mirovane:workspace-shown",
// which the interface sets once the frame that shows each state has been painted.
//
//   xvfb-run -a tests/with-session.sh node bench/ui_startup.mjs [--runs N] [--big-runs N]
//                                                                [--baseline-dist DIR]
// The in-process figure needs the build's ui_bridge_bench (or MIROVANE_UI_BRIDGE_BENCH).
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import zlib from "node:zlib";
import { Driver, appBinary, waitFor } from "../tests/e2e/lib/webdriver.mjs";
import { fillWorkspace, timeToDrawn } from "../tests/e2e/lib/big_workspace.mjs";
import { navigation, refreshButton, removeHome } from "../tests/e2e/lib/ui.mjs";
import { createPortal, demoAccount } from "../tools/portal/portal.mjs";

const run = promisify(execFile);
const { values } = parseArgs({
  options: {
    runs: { type: "string", default: "9" },
    "big-runs": { type: "string", default: "3" },
    "baseline-dist": { type: "string" },
  },
});
const runs = Number(values.runs);
const bigRuns = Number(values["big-runs"]);
const baselineDist = values["baseline-dist"] && path.resolve(values["baseline-dist"]);
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const buildDir = path.dirname(appBinary());
const distDir = fs.readFileSync(path.join(buildDir, "embedded-interface-dir.txt"), "utf8").trim();

if (process.env.MIROVANE_IN_SESSION !== "1" || !process.env.DISPLAY) {
  console.error("run through xvfb-run and tests/with-session.sh (a display, a throwaway home and keyring)");
  process.exit(2);
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const now = () => performance.timeOrigin + performance.now();

// --- Bundle sizes ---------------------------------------------------------------------------

function bundleSizes() {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
        continue;
      }
      const bytes = fs.readFileSync(full);
      const brotli = zlib.brotliCompressSync(bytes, {
        params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
      });
      files.push({ file: path.relative(distDir, full), raw: bytes.length, brotli: brotli.length });
    }
  };
  walk(distDir);
  return files.sort((a, b) => a.file.localeCompare(b.file));
}

// --- Homes, the portal stand-in and the floor's page ----------------------------------------

function makeHome(name) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `mirovane-bench-${name}-`));
  for (const dir of [".config", ".local/share", ".cache", "Documents"]) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  return home;
}

function homeEnv(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  };
}

/** Starts a WebKitWebDriver whose sessions (and the programs they start) use this home. */
async function driverFor(home) {
  const saved = { ...process.env };
  Object.assign(process.env, homeEnv(home));
  try {
    return await Driver.start();
  } finally {
    for (const key of Object.keys(homeEnv(home))) {
      if (saved[key] === undefined) delete process.env[key];
      else process.env[key] = saved[key];
    }
  }
}

// The native commands for the floor's page, answered at once from memory.
const floorBridge = `(() => {
  const session = new URLSearchParams(location.search).has("signed-in")
    ? { baseUrl: "http://127.0.0.1:9", offlineToken: "t", user: { email: "${demoAccount.email}" },
        account: { mirovaneEmail: "${demoAccount.email}" }, device: {}, mailAccounts: [], services: {}, savedAt: 1 }
    : null;
  const snapshot = { root_dir: "/home/floor/Documents/Mirovane Offline Workspace", folders: [], documents: [],
    mailboxes: [], sync_queue: [], status: { initialized: true, encryption_status: "", identity_status: "",
    office_adapter: "", mail_adapter: "", sync_adapter: "" } };
  const answers = {
    get_device_identity: { deviceId: "mow-floor", deviceName: "floor", devicePublicKey: "mirovane-device-key-floor" },
    load_cloud_session: session, initialize_workspace: snapshot, get_workspace_snapshot: snapshot,
  };
  window.mirovaneBridge = { invoke: (command) => Promise.resolve(JSON.parse(JSON.stringify(answers[command] ?? null))) };
})();`;

// The same page with a workspace of 10,000 documents and 10,000 jobs, signed in to the portal
// stand-in: for timing the interface's drawing alone, and a build of it against another.
function bigFloorBridge(portalUrl, token) {
  return `(() => {
  const session = { baseUrl: ${JSON.stringify(portalUrl)}, offlineToken: ${JSON.stringify(token)},
    user: { email: "${demoAccount.email}" }, account: { mirovaneEmail: "${demoAccount.email}" }, device: {},
    mailAccounts: [], services: {}, savedAt: 1 };
  const root = "/home/floor/Documents/Mirovane Offline Workspace";
  const name = (i) => "Report " + String(i).padStart(5, "0") + ".odt";
  const text = JSON.stringify({ root_dir: root, folders: [], mailboxes: [],
    documents: Array.from({ length: 10000 }, (_, i) => ({ name: name(i), kind: "odt", path: root + "/Documents/" + name(i),
      size_bytes: 21, modified_at: 1700000000 + i, sync_state: "local_pending" })),
    sync_queue: Array.from({ length: 10000 }, (_, i) => ({ id: "file_upload-" + (1700000000 + i), kind: "file_upload",
      title: "Upload " + name(i), detail: "Created offline and waiting for Mirovane Files sync.", created_at: 1700000000 + i,
      state: "queued" })),
    status: { initialized: true, encryption_status: "", identity_status: "", office_adapter: "", mail_adapter: "", sync_adapter: "" },
    cloud_session: session });
  const answers = {
    get_device_identity: { deviceId: "mow-floor", deviceName: "floor", devicePublicKey: "mirovane-device-key-floor" },
    load_cloud_session: session,
  };
  // Every snapshot is parsed afresh from its text, as the bridge hands it over.
  window.mirovaneBridge = { invoke: (command, args) => Promise.resolve(
    command === "save_cloud_session" ? args.session
      : command === "initialize_workspace" || command === "get_workspace_snapshot" ? JSON.parse(text)
      : JSON.parse(JSON.stringify(answers[command] ?? null))) };
})();`;
}

async function startFloorServer(distDir, bigBridge) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://floor.invalid");
    if (url.pathname === "/__bridge.js") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(url.searchParams.has("big") ? bigBridge : floorBridge);
      return;
    }
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.join(distDir, name);
    if (!file.startsWith(distDir) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    let body = fs.readFileSync(file);
    if (name === "index.html") {
      const bridge = url.searchParams.has("big") ? "/__bridge.js?big" : "/__bridge.js";
      body = body.toString().replace('<script type="module"', `<script src="${bridge}"></script><script type="module"`);
    }
    response.writeHead(200, { "Content-Type": types[path.extname(name)] ?? "application/octet-stream" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// --- One measured start ---------------------------------------------------------------------

const markTime = (session, mark) =>
  waitFor(
    () =>
      session.execute(
        "const entry = performance.getEntriesByName(arguments[0])[0]; return entry ? performance.timeOrigin + entry.startTime : false",
        [mark],
      ),
    { timeout: 20_000, interval: 10, what: mark },
  );

async function measureStart(driver, { binary, url, mark }) {
  const started = now();
  const session = await driver.newSession(binary ? { binary } : {});
  try {
    if (url) await session.navigate(url);
    return (await markTime(session, mark)) - started;
  } finally {
    await session.delete();
  }
}

// 1,000 round trips from the page, one after another, after 100 not counted. The page's clock
// ticks in whole milliseconds, far coarser than one round trip, so the calls are timed in 40
// batches of 25, each started on a clock tick and ended at the middle of the tick in which it
// finished; the figure is the median of the batches' per-call times.
async function measureRoundTrips(driver) {
  const session = await driver.newSession();
  try {
    await session.setTimeouts({ script: 60_000 });
    await markTime(session, "mirovane:sign-in-interactive");
    return await session.run(async () => {
      const invoke = window.mirovaneBridge.invoke;
      const tick = () => {
        const first = performance.now();
        let next = first;
        while (next === first) next = performance.now();
        return next;
      };
      for (let i = 0; i < 100; i++) await invoke("get_device_identity", {});
      const perCall = [];
      for (let batch = 0; batch < 40; batch++) {
        const start = tick();
        for (let i = 0; i < 25; i++) await invoke("get_device_identity", {});
        const last = performance.now();
        perCall.push(((last + tick()) / 2 - start) / 25);
      }
      const mean = perCall.reduce((sum, value) => sum + value, 0) / perCall.length;
      perCall.sort((a, b) => a - b);
      return { median: (perCall[19] + perCall[20]) / 2, p90: perCall[35], mean };
    });
  } finally {
    await session.delete();
  }
}

/** The same command in-process: the median of ui_bridge_bench's repetitions, in ms. */
async function measureInProcess() {
  const candidates = [
    process.env.MIROVANE_UI_BRIDGE_BENCH,
    path.join(buildDir, "bench", "ui_bridge_bench"),
    path.join(buildDir, "ui_bridge_bench"),
  ].filter((file) => file && fs.existsSync(file));
  if (candidates.length === 0) return undefined;
  const { stdout } = await run(candidates[0], [
    "--benchmark_format=json",
    "--benchmark_repetitions=5",
    "--benchmark_report_aggregates_only=true",
    "--benchmark_filter=WithReplyText",
  ]);
  const entry = JSON.parse(stdout).benchmarks.find((b) => b.aggregate_name === "median");
  const perMs = { ns: 1e6, us: 1e3, ms: 1, s: 1e-3 }[entry.time_unit];
  return entry.real_time / perMs;
}

// One start of the app on the big workspace: the click-to-painted times of the three long
// views, then of the first refresh on the Sync view (told by its notice, which every build
// shows). Each view opens from the Workspace view, so no long list is on screen before.
const bigViews = [
  ["Files", ".document-row"],
  ["Office", ".document-row"],
  ["Sync", ".sync-row"],
];
async function measureBigWorkspace(driver, { binary, url } = {}) {
  const session = await driver.newSession(binary ? { binary } : {});
  try {
    await session.setTimeouts({ script: 300_000 });
    if (url) await session.navigate(url);
    await markTime(session, "mirovane:workspace-shown");
    await waitFor(() => session.execute("return Number(document.querySelectorAll('.metric-card strong')[1]?.textContent) >= 10_000"), {
      timeout: 60_000,
      what: "the workspace's 10,000 documents",
    });
    await waitFor(() => session.execute("return document.querySelector('[role=status]').textContent === 'Local workspace ready'"), {
      timeout: 60_000,
      what: "the start-up's status refresh",
    });
    const times = {};
    for (const [view, selector] of bigViews) {
      times[view] = (await session.run(timeToDrawn, navigation(view), { heading: view, selector })).ms;
      await session.run(timeToDrawn, navigation("Workspace"), { heading: "Workspace", selector: ".metric-card" });
    }
    await session.run(timeToDrawn, navigation("Sync"), { heading: "Sync", selector: ".sync-row" });
    times.refresh = (
      await session.run(timeToDrawn, refreshButton, { heading: "Sync", selector: ".sync-row", notice: "Workspace refreshed" })
    ).ms;
    return times;
  } finally {
    await session.delete();
  }
}

// --- The run --------------------------------------------------------------------------------

const portal = createPortal();
await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
const portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
let floor;
const signedOutHome = makeHome("signed-out");
const signedInHome = makeHome("signed-in");

// A signed-in home: a real token from the stand-in, stored by the app's own command line.
const login = await (
  await fetch(`${portalUrl}/api/portal/offline/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, deviceId: "mow-bench" }),
  })
).json();
floor = await startFloorServer(distDir, bigFloorBridge(portalUrl, login.offlineToken));
const baselineFloor = baselineDist && (await startFloorServer(baselineDist, bigFloorBridge(portalUrl, login.offlineToken)));
const stored = {
  baseUrl: portalUrl,
  offlineToken: login.offlineToken,
  user: login.user,
  account: login.account,
  device: login.device,
  mailAccounts: login.mailAccounts,
  services: login.services,
  savedAt: 0,
};
await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session: stored })], {
  env: { ...process.env, ...homeEnv(signedInHome) },
});

// A signed-in home with 10,000 documents and 10,000 jobs.
const bigHome = makeHome("big");
fillWorkspace(path.join(bigHome, "Documents", "Mirovane Offline Workspace"), { documents: 10_000, jobs: 10_000 });
await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session: stored })], {
  env: { ...process.env, ...homeEnv(bigHome) },
});

const samples = {
  signInApp: [],
  signInFloor: [],
  workspaceApp: [],
  workspaceFloor: [],
  bigApp: [],
  bigPage: [],
  bigBaselinePage: [],
};
const signedOut = await driverFor(signedOutHome);
const signedIn = await driverFor(signedInHome);
const big = await driverFor(bigHome);
let roundTrip;
try {
  const app = { mark: "mirovane:sign-in-interactive" };
  const appSignedIn = { mark: "mirovane:workspace-shown" };
  const floorSignIn = { binary: miniBrowser, url: floor.url, mark: "mirovane:sign-in-interactive" };
  const floorWorkspace = { binary: miniBrowser, url: `${floor.url}?signed-in`, mark: "mirovane:workspace-shown" };
  // One start of each first, not counted: the first start creates the workspace and warms caches.
  await measureStart(signedOut, app);
  await measureStart(signedIn, appSignedIn);
  await measureStart(signedOut, floorSignIn);
  for (let i = 0; i < runs; i++) {
    samples.signInApp.push(await measureStart(signedOut, app));
    samples.signInFloor.push(await measureStart(signedOut, floorSignIn));
    samples.workspaceApp.push(await measureStart(signedIn, appSignedIn));
    samples.workspaceFloor.push(await measureStart(signedOut, floorWorkspace));
  }
  roundTrip = await measureRoundTrips(signedOut);
  // The big workspace: a start of each not counted (it warms the file-system caches), then
  // the app and the baseline in turn.
  const pageAlone = { binary: miniBrowser, url: `${floor.url}?big` };
  const baselinePage = baselineFloor && { binary: miniBrowser, url: `${baselineFloor.url}?big` };
  await measureBigWorkspace(big);
  for (let i = 0; i < bigRuns; i++) {
    samples.bigApp.push(await measureBigWorkspace(big));
    samples.bigPage.push(await measureBigWorkspace(signedOut, pageAlone));
    if (baselinePage) samples.bigBaselinePage.push(await measureBigWorkspace(signedOut, baselinePage));
  }
} finally {
  await signedOut.stop();
  await signedIn.stop();
  await big.stop();
  for (const server of [portal.server, floor.server, baselineFloor?.server].filter(Boolean)) {
    server.closeAllConnections();
    server.close();
  }
  for (const home of [signedOutHome, signedInHome, bigHome]) await removeHome(home);
}
const inProcess = await measureInProcess();

// --- Report ---------------------------------------------------------------------------------

const startFigures = (app, floorTimes) => {
  const appMs = median(app);
  const floorMs = median(floorTimes);
  return { appMs, floorMs, ratio: appMs / floorMs };
};
const report = {
  runs,
  bundle: bundleSizes(),
  signInInteractive: startFigures(samples.signInApp, samples.signInFloor),
  workspaceShown: startFigures(samples.workspaceApp, samples.workspaceFloor),
  bridgeRoundTrip: {
    pageMedianMs: roundTrip.median,
    pageP90Ms: roundTrip.p90,
    pageMeanMs: roundTrip.mean,
    inProcessMedianMs: inProcess ?? null,
    overheadMs: inProcess === undefined ? null : roundTrip.median - inProcess,
  },
  bigWorkspace: Object.fromEntries(
    [...bigViews.map(([view]) => view), "refresh"].map((step) => {
      const of = (list) => (list.length ? median(list.map((times) => times[step])) : null);
      const pageMs = of(samples.bigPage);
      const baselineMs = of(samples.bigBaselinePage);
      return [step, { appMs: of(samples.bigApp), pageMs, baselineMs, ratio: baselineMs === null ? null : pageMs / baselineMs }];
    }),
  ),
  samples,
};
fs.writeFileSync(path.join(buildDir, "ui-bench.json"), JSON.stringify(report, null, 2));

const ms = (value, digits = 1) => `${value.toFixed(digits)} ms`;
console.log("Bundle (raw / Brotli):");
for (const file of report.bundle) {
  console.log(`  ${file.file.padEnd(32)} ${String(file.raw).padStart(7)} / ${String(file.brotli).padStart(6)} bytes`);
}
console.log(`Medians of ${runs} starts (target: within 1.3x of the floor):`);
for (const [name, value] of [
  ["usable sign-in screen", report.signInInteractive],
  ["signed-in workspace", report.workspaceShown],
]) {
  console.log(`  ${name.padEnd(22)} app ${ms(value.appMs)}, MiniBrowser floor ${ms(value.floorMs)}, ${value.ratio.toFixed(2)}x`);
}
const bridge = report.bridgeRoundTrip;
console.log(
  `get_device_identity round trip from the page, median of 1,000: ${ms(bridge.pageMedianMs, 3)} (mean ${ms(bridge.pageMeanMs, 3)})` +
    (inProcess === undefined
      ? " (no ui_bridge_bench built: no in-process figure)"
      : `; in-process ${ms(inProcess, 4)}; bridge overhead ${ms(bridge.overheadMs, 3)} (target: at most 0.5 ms)`),
);
// --big-runs 0 leaves the big workspace out.
if (bigRuns > 0) console.log(
  `10,000 documents and 10,000 jobs, click to drawn and laid out, median of ${bigRuns} starts (target: at most 200 ms);` +
    ` the page alone in MiniBrowser with the snapshot in memory` + (baselineDist ? `, and the baseline page ${baselineDist}:` : ":"),
);
for (const [step, value] of bigRuns > 0 ? Object.entries(report.bigWorkspace) : []) {
  console.log(
    `  ${step.padEnd(8)} app ${ms(value.appMs, 0)}, page ${ms(value.pageMs, 0)}` +
      (value.baselineMs === null ? "" : `, baseline page ${ms(value.baselineMs, 0)}, ${value.ratio.toFixed(4)}x`),
  );
}
