// What the end-to-end tests of delivery (mail to a submission server, files to a WebDAV
// storage) share: whether the app starts passes by itself here, a record the page keeps of the
// notices and passes, and the Delivery panel's fields read back.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { waitFor } from "./webdriver.mjs";
import { find } from "./ui.mjs";

const run = promisify(execFile);

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Whether GIO's network monitor, which decides when the app starts passes by itself, says the network is there. */
export async function networkAvailable() {
  const { stdout } = await run("/usr/bin/python3", [
    "-c",
    "from gi.repository import Gio; print(Gio.NetworkMonitor.get_default().get_network_available())",
  ]);
  return stdout.trim() === "True";
}

/**
 * Runs in the page (sent as its text): keeps every text the status notice shows (a later one
 * may replace a text before a poll sees it), every state each document row shows (in
 * whichever view lists it), and the delivery passes the desktop tells the page of: what is
 * drawn between two polls is kept too.
 */
export function installRecorder() {
  if (window.__delivery) return;
  const record = { notices: [], started: 0, finished: [], rows: {} };
  window.__delivery = record;
  const note = () => {
    const text = document.querySelector(".notice")?.textContent ?? null;
    if (text !== null && record.notices[record.notices.length - 1] !== text) record.notices.push(text);
    for (const row of document.querySelectorAll(".document-row")) {
      const name = row.querySelector("strong")?.textContent;
      const state = row.querySelector(":scope > span")?.textContent;
      if (!name || state === undefined || state === null) continue;
      const seen = (record.rows[name] ??= []);
      if (seen[seen.length - 1] !== state) seen.push(state);
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  note();
  window.addEventListener("mirovane:sync-started", () => (record.started += 1));
  window.addEventListener("mirovane:sync-finished", (event) => record.finished.push(event.detail));
}

/** What the recorder has kept: { notices, started, finished (the passes' outcomes), rows (name -> states) }. */
export const recorded = (app) => app.execute("return window.__delivery");

/** Forgets the states the row of `name` showed so far, but for the last one. */
export const restartRowHistory = (app, name) =>
  app.execute("const rows = window.__delivery.rows; rows[arguments[0]] = (rows[arguments[0]] ?? []).slice(-1);", [name]);

/** Waits until more than `count` passes have ended; the outcomes of all of them. */
export function passesAfter(app, count, { timeout, what }) {
  return waitFor(
    async () => {
      const { finished } = await recorded(app);
      return finished.length > count && finished;
    },
    { timeout, what },
  );
}

/** The value of the field at `xpath`. */
export async function valueOf(app, xpath) {
  return app.execute("return arguments[0].value", [{ [ELEMENT]: await find(app, xpath) }]);
}

/** The placeholder of the field at `xpath`, or null when it has none. */
export async function placeholderOf(app, xpath) {
  return app.execute("return arguments[0].getAttribute('placeholder')", [{ [ELEMENT]: await find(app, xpath) }]);
}
