// Find in a long list: the real app, signed in against the portal stand-in, with a workspace of
// 10,000 documents, shows the Files view; a word is typed into its Find field one key at a
// time, as a user types, and each key press is timed inside the page from the key event to the
// first animation frame in which the list shows what the field now holds (every drawn row holds
// the text typed, or the no-matches text shows), with that frame's style and layout done: the
// page's own work for the key, without the compositor's wait for its next frame. Several rounds,
// the field emptied (Escape, not timed) between them. Reports the median and the worst key press
// against the target of 100 ms, and each key's time in each round.
//
//   xvfb-run -a tests/with-session.sh node bench/find.mjs [--rounds N] [--text TEXT]
//   (bench/find.sh runs it so)
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { parseArgs, promisify } from "node:util";
import { Driver, appBinary, waitFor } from "../tests/e2e/lib/webdriver.mjs";
import { makeOwnHome } from "../tests/e2e/lib/desktop.mjs";
import { fillWorkspace, timeToDrawn } from "../tests/e2e/lib/big_workspace.mjs";
import { navigation, removeHome, stopAll, waitForNotice } from "../tests/e2e/lib/ui.mjs";
import { createPortal, demoAccount } from "../tools/portal/portal.mjs";
import { median } from "./lib.mjs";

if (process.env.MIROVANE_IN_SESSION !== "1" || !process.env.DISPLAY) {
  console.error("run through xvfb-run and tests/with-session.sh (a display, a throwaway home and keyring)");
  process.exit(2);
}
const { values } = parseArgs({
  options: { rounds: { type: "string", default: "3" }, text: { type: "string", default: "report 04217" } },
});
const rounds = Number(values.rounds);
const typed = values.text;
const DOCUMENTS = 10_000;
const TARGET_MS = 100;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const run = promisify(execFile);

/**
 * Runs in the page: times every key pressed in the Find field from then on. A key's time runs
 * from its keydown event's time stamp to the first animation frame after its input event in
 * which the list agrees with the field; the frame's style and layout are forced before the
 * clock is read. Results go to window.__findTimes, one { text, ms, rows } a key.
 */
function installTimer() {
  const field = document.querySelector('input[aria-label="Find"]');
  const fold = (text) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
  const words = () => fold(field.value).split(/\s+/).filter(Boolean);
  const panel = field.closest(".panel");
  // The list agrees with the field: each drawn row holds every word, and the no-matches text
  // names the field's text when no row does.
  const agrees = () => {
    const rows = [...panel.querySelectorAll(".document-row strong")].map((e) => fold(e.textContent));
    const wanted = words();
    if (rows.length === 0) return panel.querySelector(".empty-state")?.textContent.includes(field.value.trim()) ?? false;
    return rows.every((row) => wanted.every((word) => row.includes(word)));
  };
  window.__findTimes = [];
  let start = null;
  field.addEventListener("keydown", (event) => {
    if (event.key.length === 1) start = event.timeStamp;
  }, true);
  // After the field's own handler: the page has been told the new text.
  document.addEventListener("input", (event) => {
    if (event.target !== field || start === null) return;
    const began = start;
    start = null;
    const frame = () =>
      requestAnimationFrame(() => {
        if (!agrees()) return frame();
        void document.documentElement.getBoundingClientRect().height;
        const ms = performance.now() - began;
        window.__findTimes.push({ text: field.value, ms, rows: panel.querySelectorAll(".document-row").length });
      });
    frame();
  });
}

const home = makeOwnHome("mirovane-find-bench-");
const root = path.join(home, "Documents", "Mirovane Offline Workspace");
let portal;
let driver;
let app;
try {
  portal = createPortal();
  await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
  const portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
  fillWorkspace(root, { documents: DOCUMENTS, jobs: 0 });
  const login = await (
    await fetch(`${portalUrl}/api/portal/offline/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, deviceId: "mow-find-bench" }),
    })
  ).json();
  await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session: { ...login, baseUrl: portalUrl, savedAt: 0 } })]);

  driver = await Driver.start();
  app = await driver.newSession();
  await app.waitForLoad();
  await app.setTimeouts({ script: 60_000 });
  // Hang limits only: the start-up reads 10,000 files, seconds on a loaded machine.
  await waitForNotice(app, "Local workspace ready", 60_000);
  await app.run(timeToDrawn, navigation("Files"), { heading: "Files", selector: ".document-row" });
  const count = await app.run(() => window.mirovaneBridge.invoke("get_workspace_snapshot", {}).then((s) => s.documents.length));
  const field = Object.values(await app.request("POST", "/element", { using: "css selector", value: 'input[aria-label="Find"]' }))[0];
  await app.click(field);
  await app.execute(`(${installTimer.toString()})()`);

  const all = [];
  for (let round = 1; round <= rounds; round++) {
    for (const key of typed) {
      const before = await app.execute("return window.__findTimes.length");
      await app.sendKeys(field, key);
      await waitFor(async () => (await app.execute("return window.__findTimes.length")) > before, {
        timeout: 60_000,
        interval: 5,
        what: `the list redrawn after "${key}"`,
      });
    }
    const times = await app.execute("const t = window.__findTimes; window.__findTimes = []; return t");
    console.log(`round ${round}: ${times.map((t) => `"${t.text}" ${t.ms.toFixed(1)} ms (${t.rows} rows)`).join(", ")}`);
    all.push(...times.map((t) => t.ms));
    // Emptied for the next round, untimed: Escape, then the whole list drawn again.
    await app.pressKeys("\uE00C");
    await waitFor(() => app.execute("return document.querySelector('input[aria-label=\"Find\"]').value === '' && document.querySelectorAll('.document-row').length > 0"), {
      what: "the field emptied",
    });
  }
  const worst = Math.max(...all);
  console.log(
    `find in Files, ${count} documents: ${all.length} key presses ("${typed}" ${rounds} times): ` +
      `median ${median(all).toFixed(1)} ms, worst ${worst.toFixed(1)} ms; target ${TARGET_MS} ms: ${worst <= TARGET_MS ? "met" : "NOT met"}`,
  );
} finally {
  await stopAll({ app, driver, portal });
  await removeHome(home);
}
