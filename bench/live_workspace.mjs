// The cost of following the workspace live, against the same app without the watch, measured
// side by side in one run:
//   - CPU time (user + system, the app and the WebKit processes it started) over a minute of
//     idling with the window open, for the app with the watch and for the app started with
//     MIROVANE_NO_WORKSPACE_WATCH=1, both running at the same time on the same workspace;
//   - the time from a file's creation in "Documents" by another process to its row being in
//     the Files view of a signed-in window (portal stand-in), over several files, the settle
//     delay of 300 ms included. The row's insertion into the document is timed, not its paint,
//     which follows within a frame.
//
//   xvfb-run -a tests/with-session.sh node bench/live_workspace.mjs [--idle-seconds N] [--files N]
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { parseArgs } from "node:util";
import { Driver, appBinary, waitFor } from "../tests/e2e/lib/webdriver.mjs";
import { makeOwnHome, startApp } from "../tests/e2e/lib/desktop.mjs";
import { processInfo } from "../tests/e2e/lib/procfs.mjs";
import { removeHome } from "../tests/e2e/lib/ui.mjs";
import { createPortal, demoAccount } from "../tools/portal/portal.mjs";

if (process.env.MIROVANE_IN_SESSION !== "1" || !process.env.DISPLAY) {
  console.error("run through xvfb-run and tests/with-session.sh (a display, a throwaway home and keyring)");
  process.exit(2);
}
const { values } = parseArgs({
  options: { "idle-seconds": { type: "string", default: "60" }, files: { type: "string", default: "7" } },
});
const idleSeconds = Number(values["idle-seconds"]);
const files = Number(values.files);

const home = makeOwnHome("mirovane-live-bench-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
execFileSync(appBinary(), ["invoke", "initialize_workspace"], { stdio: "ignore" });
const ticks = 100; // USER_HZ on Linux

/** CPU milliseconds of a process and every descendant still running. */
function cpuMs(pid) {
  let total = 0;
  const all = fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number);
  const family = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      const info = processInfo(p);
      if (info && family.has(info.ppid) && !family.has(p)) {
        family.add(p);
        grew = true;
      }
    }
  }
  for (const p of family) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      total += ((Number(rest[11]) + Number(rest[12])) * 1000) / ticks;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- Idle CPU, both at once -----------------------------------------------------------------
const watched = startApp([]);
const unwatched = startApp([], { MIROVANE_NO_WORKSPACE_WATCH: "1" });
await sleep(15_000); // both start, load the page and run its start-up commands
const before = [cpuMs(watched.child.pid), cpuMs(unwatched.child.pid)];
await sleep(idleSeconds * 1000);
const after = [cpuMs(watched.child.pid), cpuMs(unwatched.child.pid)];
await watched.stop();
await unwatched.stop();
const idle = { with: after[0] - before[0], without: after[1] - before[1] };
console.log(`idle CPU over ${idleSeconds} s: with the watch ${idle.with} ms, without ${idle.without} ms` +
  ` (ratio ${(idle.with / Math.max(idle.without, 1)).toFixed(2)})`);

// --- Creation to row, through the real window -----------------------------------------------
const portal = createPortal();
await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
const driver = await Driver.start();
const latencies = [];
try {
  const app = await driver.newSession();
  await app.waitForLoad();
  const find = async (xpath) => Object.values(await app.request("POST", "/element", { using: "xpath", value: xpath }))[0];
  await waitFor(() => app.execute("return !document.querySelector('.login-card button[type=submit]')?.disabled"));
  for (const [caption, text] of [
    ["Mirovane cloud URL", `http://127.0.0.1:${portal.server.address().port}`],
    ["Mirovane ID", demoAccount.email],
    ["Password", demoAccount.password],
  ]) {
    const id = await find(`//label[normalize-space(text())='${caption}']/input`);
    await app.request("POST", `/element/${id}/clear`, {});
    await app.sendKeys(id, text);
  }
  await app.click(await find("//button[normalize-space(.)='Connect this device']"));
  await waitFor(() => app.execute("return document.querySelector('.app-shell') !== null"), { timeout: 15_000 });
  await app.click(await find("//nav/button[normalize-space(.)='Files']"));
  for (let i = 0; i < files; i++) {
    const name = `bench-${i}.odt`;
    await sleep(1200); // apart from the previous report: the rate limit is not measured here
    // The page notes when the row is first in the document.
    await app.execute(`window.__inserted = null;
      const rows = new MutationObserver(() => {
        if ([...document.querySelectorAll('.document-row strong')].some((e) => e.textContent === arguments[0])) {
          rows.disconnect();
          window.__inserted = Date.now();
        }
      });
      window.__observer = rows;
      rows.observe(document.body, { childList: true, subtree: true });`, [name]);
    const created = Date.now();
    fs.writeFileSync(path.join(root, "Documents", name), "PK");
    await waitFor(() => app.execute("return window.__inserted !== null"), { timeout: 15_000, what: name });
    latencies.push((await app.execute("return window.__inserted")) - created);
  }
  await app.delete();
} finally {
  await driver.stop();
  portal.server.closeAllConnections();
  await new Promise((resolve) => portal.server.close(resolve));
}
latencies.sort((a, b) => a - b);
console.log(`creation outside the app to row in the Files view: median ${latencies[latencies.length >> 1]} ms, ` +
  `min ${latencies[0]} ms, max ${latencies[latencies.length - 1]} ms over ${files} files (target under 500 ms)`);
console.log("The machine was shared with other builds and tests: figures are slower and noisier than on a quiet one.");
await removeHome(home);
