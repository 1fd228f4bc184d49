// The installed app against the app in its build folder, and a second launch.
//   - first paint: process start to the page's first painted frame (bench/startup_probe), for
//     the executable as the Debian package installs it (stripped, from build-package/ when
//     scripts/package.sh has run, else `cmake --install --strip` into a throwaway prefix) and
//     the build folder's executable, alternating, after one unmeasured warm-up of each;
//   - second launch: with the app's window open, the time from exec to the exit of a second
//     launch that presents that window (one D-Bus round trip plus process start).
// Medians and the ratio installed / build folder are reported.
//
//   bench/install_startup.sh [--runs N]    (a virtual display and a throwaway session around this)
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import { appBinary, repoRoot, waitFor } from "../tests/e2e/lib/webdriver.mjs";
import { median } from "./lib.mjs";

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
const { values } = parseArgs({ options: { runs: { type: "string", default: "7" } } });
const runs = Number(values.runs);
const app = appBinary();
const buildDir = path.dirname(app);

if (process.env.MIROVANE_IN_SESSION !== "1" || !process.env.DISPLAY) {
  console.error("run through bench/install_startup.sh (a virtual display, a throwaway home and session bus)");
  process.exit(2);
}

const probe = path.join(buildDir, "startup_probe");
const probeSource = path.join(here, "startup_probe.cpp");
if (!fs.existsSync(probe) || fs.statSync(probe).mtimeMs < fs.statSync(probeSource).mtimeMs) {
  execFileSync("c++", ["-O2", "-std=c++20", probeSource, "-o", probe, "-lX11"], { stdio: "inherit" });
}

// The installed executable: the package's when there is one, else a stripped install.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-installed-"));
let installed;
let installedFrom;
const packages = fs.existsSync(path.join(repoRoot, "build-package"))
  ? fs.readdirSync(path.join(repoRoot, "build-package")).filter((f) => /^mirovane-offline-workspace_.*\.deb$/.test(f))
  : [];
if (packages.length) {
  const deb = path.join(repoRoot, "build-package", packages[0]);
  execFileSync("dpkg-deb", ["-x", deb, scratch]);
  installed = path.join(scratch, "usr", "bin", "mirovane-offline-workspace");
  installedFrom = deb;
} else {
  execFileSync("cmake", ["--install", buildDir, "--prefix", path.join(scratch, "usr"), "--strip"], { stdio: "ignore" });
  installed = path.join(scratch, "usr", "bin", "mirovane-offline-workspace");
  installedFrom = "cmake --install --strip";
}

async function firstPaint(binary) {
  const { stdout } = await run(probe, ["--settle", "0", "--timeout", "60000", "--", binary], { timeout: 90_000 });
  return JSON.parse(stdout).first_paint_ms;
}

// A second launch against an open window: exec to exit, in milliseconds.
function secondLaunch(binary, args = []) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, args, { stdio: "ignore" });
    child.once("error", reject);
    child.once("exit", (code) => {
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      code === 0 ? resolve(ms) : reject(new Error(`second launch exited with ${code}`));
    });
  });
}

const subjects = { installed, "build folder": app };
const paint = { installed: [], "build folder": [] };
const second = { installed: [], "build folder": [] };
// The floor of any launch: the same executable's --version (process start and linking only).
const floor = [];
try {
  for (const binary of Object.values(subjects)) await firstPaint(binary); // warm-up
  for (let i = 0; i < runs; i++) {
    for (const [name, binary] of Object.entries(subjects)) paint[name].push(await firstPaint(binary));
  }

  // One window open (the build folder's app); second launches of either executable present it.
  const first = spawn(app, [], { stdio: "ignore" });
  try {
    await waitFor(async () => {
      const { stdout } = await run("xwininfo", ["-root", "-tree"]);
      return stdout.includes('"Mirovane Offline Workspace"') || undefined;
    }, { timeout: 30_000, what: "the first window" });
    for (const binary of Object.values(subjects)) await secondLaunch(binary); // warm-up
    for (let i = 0; i < runs; i++) {
      for (const [name, binary] of Object.entries(subjects)) second[name].push(await secondLaunch(binary));
      floor.push(await secondLaunch(app, ["--version"]));
    }
  } finally {
    first.kill("SIGTERM");
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}

const summary = {};
for (const name of Object.keys(subjects)) {
  summary[name] = { first_paint_ms: median(paint[name]), second_launch_ms: median(second[name]) };
}
console.log(`installed: ${installedFrom} (${runs} runs each, medians)`);
for (const [name, s] of Object.entries(summary)) {
  console.log(
    `${name.padEnd(13)} first paint ${s.first_paint_ms.toFixed(0).padStart(5)} ms   second launch ${s.second_launch_ms.toFixed(0).padStart(4)} ms`,
  );
}
console.log(`--version (process start floor) ${median(floor).toFixed(0)} ms; second launch / floor ${(summary["build folder"].second_launch_ms / median(floor)).toFixed(2)}x`);
console.log(
  `ratio installed/build folder: first paint ${(summary.installed.first_paint_ms / summary["build folder"].first_paint_ms).toFixed(2)}x, ` +
    `second launch ${(summary.installed.second_launch_ms / summary["build folder"].second_launch_ms).toFixed(2)}x`,
);
console.log(JSON.stringify({ runs, summary, samples: { paint, second, floor } }));
