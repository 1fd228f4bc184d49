// Opening workspace items on the desktop and following changes made outside the app: the real
// executable on the virtual display, a stand-in default application registered through
// mimeapps.list in this file's own home (it records what it is given), no file manager on the
// private bus, and the portal stand-in for signing in. Run inside tests/with-session.sh under
// xvfb-run.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, Keys, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession, runningScript, watchFolders } from "./lib/desktop.mjs";
import { click, find, notice, open, removeHome, stopAll, type, waitForNotice } from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-items-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const documentsDir = path.join(workspaceRoot, "Documents");

/** The stand-in default application for documents and folders; call before the app starts. */
function installOpenRecorder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-opened-"));
  const log = path.join(dir, "opened.txt");
  const script = path.join(dir, "record-open.sh");
  fs.writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`, { mode: 0o755 });
  const types = [
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation",
    "application/pdf",
    "text/plain",
    "inode/directory",
  ];
  const applications = path.join(process.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, "mirovane-open-recorder.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Open recorder", `Exec=${script} %f`, `MimeType=${types.join(";")};`, "NoDisplay=true", ""].join("\n"),
  );
  fs.writeFileSync(
    path.join(process.env.XDG_CONFIG_HOME, "mimeapps.list"),
    ["[Default Applications]", ...types.map((t) => `${t}=mirovane-open-recorder.desktop`), ""].join("\n"),
  );
  return {
    dir,
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    /**
     * Waits until no launch of the recorder is running. The app starts the handler before a
     * command answers, so once every command has answered and no recorder runs, whatever they
     * started has been recorded.
     */
    settled: () => waitFor(() => !runningScript(script), { what: "the recorder's launches to end" }),
  };
}

const labelled = (label) => `//button[@aria-label="${label}"]`;

const rowNames = (app, rowClass) =>
  app.execute(`return [...document.querySelectorAll('.${rowClass} strong')].map((e) => e.textContent)`);

// Key presses as a keyboard user makes them, on whatever has the focus.
async function press(app, ...keys) {
  const actions = keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await app.performActions([{ type: "key", id: "keyboard", actions }]);
  await app.releaseActions();
}
const focusedLabel = (app) =>
  app.execute("const e = document.activeElement; return e?.getAttribute('aria-label') ?? e?.textContent ?? null");

// Waits for the recorder to have seen `count` items; the stand-in is a separate process.
async function openedCount(recorder, count) {
  await waitFor(() => recorder.opened().length >= count, { what: `${count} launches` });
  return recorder.opened();
}

const limit = { timeout: 90_000 };

describe("workspace items on the desktop", { timeout: 600_000 }, () => {
  let portal;
  let driver;
  let app;
  const recorder = installOpenRecorder();

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    driver = await Driver.start();
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 20_000 });
    // Signed in through the portal stand-in.
    await waitFor(() => app.execute("return !document.querySelector('.login-card button[type=submit]')?.disabled"));
    for (const [caption, text] of [
      ["Mirovane cloud URL", `http://127.0.0.1:${portal.server.address().port}`],
      ["Mirovane ID", demoAccount.email],
      ["Password", demoAccount.password],
    ]) {
      await type(app, caption, text);
    }
    await click(app, "//button[normalize-space(.)='Connect this device']");
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    // Every change the shell reports is counted, for the idle check at the end.
    await app.execute("window.__changes = 0; addEventListener('mirovane:workspace-changed', () => window.__changes++)");
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    // The app's web process may still be writing its shader cache as it ends.
    await removeHome(home);
    fs.rmSync(recorder.dir, { recursive: true, force: true });
  });

  test("a document copied into Documents from outside appears without a click", limit, async (t) => {
    await open(app, "Files");
    // The page notes when the row is first in the document; its paint follows within a frame.
    await app.execute(`window.__inserted = null;
      window.__rows = new MutationObserver(() => {
        if ([...document.querySelectorAll('.document-row strong')].some((e) => e.textContent === 'Quarterly Plan.ods')) {
          window.__rows.disconnect();
          window.__inserted = Date.now();
        }
      });
      window.__rows.observe(document.body, { childList: true, subtree: true, characterData: true });`);
    const source = path.join(home, "Quarterly Plan.ods");
    fs.writeFileSync(source, "PK\u0003\u0004 stand-in spreadsheet");
    const created = Date.now();
    fs.copyFileSync(source, path.join(documentsDir, "Quarterly Plan.ods"));
    await waitFor(() => app.execute("return window.__inserted !== null"), { what: "the new row" });
    const inserted = await app.execute("return window.__inserted");
    t.diagnostic(`creation outside the app to row in the page: ${inserted - created} ms (machine shared)`);
    assert.equal(await notice(app), "Mirovane ID connected to this offline workspace");
  });

  test("the open button, a double-click and the keyboard open the document", limit, async () => {
    const file = path.join(documentsDir, "Quarterly Plan.ods");
    await click(app, labelled("Open Quarterly Plan.ods"));
    await waitForNotice(app, "Opened Quarterly Plan.ods");
    assert.deepEqual(await openedCount(recorder, 1), [file]);

    const row = await find(app, "//div[contains(@class,'document-row')]//strong[normalize-space(.)='Quarterly Plan.ods']");
    const down = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
    await app.performActions([
      { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": row }, x: 0, y: 0 }, ...down, ...down] },
    ]);
    await app.releaseActions();
    assert.deepEqual(await openedCount(recorder, 2), [file, file]);

    // From the last folder's button, Tab reaches the panel's button, the list's Find field,
    // then the document's button.
    await app.execute("document.querySelector('[aria-label=\"Show SyncQueue\"]').focus()");
    await press(app, "\uE004");
    assert.equal(await focusedLabel(app), "Show in file manager");
    await press(app, "\uE004");
    assert.equal(await focusedLabel(app), "Find");
    await press(app, "\uE004");
    assert.equal(await focusedLabel(app), "Open Quarterly Plan.ods");
    await press(app, Keys.enter);
    assert.deepEqual(await openedCount(recorder, 3), [file, file, file]);
  });

  test("paths outside the workspace and types the app does not open never reach the handler", limit, async () => {
    const outside = path.join(home, "outside.odt");
    fs.writeFileSync(outside, "PK");
    fs.symlinkSync(outside, path.join(documentsDir, "shortcut.odt"));
    await open(app, "Office");
    await waitFor(async () => (await rowNames(app, "document-row")).includes("shortcut.odt"), { what: "the link's row" });
    await click(app, labelled("Open shortcut.odt"));
    await waitForNotice(app, "Could not open shortcut.odt: shortcut.odt is outside the workspace");
    const refusals = await app.run(async (paths) => {
      const out = [];
      for (const [command, p] of paths) {
        try {
          await window.mirovaneBridge.invoke(command, { path: p });
          out.push("accepted");
        } catch (error) {
          out.push(error);
        }
      }
      return out;
    }, [
      ["open_workspace_file", outside],
      ["open_workspace_file", `${documentsDir}/../../../outside.odt`],
      ["open_workspace_file", documentsDir],
      ["open_workspace_file", "/bin/sh"],
      ["show_in_file_manager", home],
    ]);
    assert.deepEqual(refusals, [
      "outside.odt is outside the workspace",
      "outside.odt is outside the workspace",
      "Documents is not a file",
      "sh is outside the workspace",
      `${path.basename(home)} is outside the workspace`,
    ]);
    await recorder.settled();
    assert.equal(recorder.opened().length, 3);
    fs.unlinkSync(path.join(documentsDir, "shortcut.odt"));
  });

  test("the new buttons stay inside their rows in the wide and the narrower layout", limit, async () => {
    await open(app, "Files");
    const outside = () =>
      app.execute(`return [...document.querySelectorAll('.folder-row, .document-row')].filter((row) => {
          const r = row.getBoundingClientRect();
          const b = row.querySelector('button').getBoundingClientRect();
          return b.right > r.right + 0.5 || b.left < r.left || b.top < r.top || b.bottom > r.bottom + 0.5;
        }).map((row) => row.querySelector('strong').textContent)
        .concat(document.documentElement.scrollWidth > innerWidth ? ['page overflows'] : [])`);
    const start = await app.windowRect();
    const innerWidth = () => app.execute("return window.innerWidth");
    for (const width of [1400, 1000]) {
      const wanted = (await innerWidth()) + width - (await app.windowRect()).width;
      await app.setWindowRect({ width, height: start.height });
      // The page has the new width once its viewport has it; the checks below lay it out.
      await waitFor(async () => (await innerWidth()) === wanted, { what: `the page ${wanted} pixels wide` });
      assert.deepEqual(await outside(), [], `at a window ${width} pixels wide`);
    }
    await app.setWindowRect({ width: start.width, height: start.height });
  });

  test("show in file manager reaches the folder handler when no file manager is on the bus", limit, async () => {
    await open(app, "Files");
    await click(app, "//button[normalize-space(.)='Show in file manager']");
    await waitForNotice(app, "Showing the workspace folder in the file manager");
    assert.equal((await openedCount(recorder, 4))[3], workspaceRoot);
    await click(app, labelled("Show Mail"));
    assert.equal((await openedCount(recorder, 5))[4], path.join(workspaceRoot, "Mail"));
    await open(app, "Settings");
    // Keyboard alone: focus the button and press Space.
    await app.execute("document.querySelector('.settings-list .show-in-file-manager').focus()");
    await press(app, "\uE00D");
    assert.equal((await openedCount(recorder, 6))[5], workspaceRoot);
  });

  test("a removed document disappears and a dropped job appears in the Sync view", limit, async () => {
    await open(app, "Files");
    fs.unlinkSync(path.join(documentsDir, "Quarterly Plan.ods"));
    await waitFor(async () => !(await rowNames(app, "document-row")).includes("Quarterly Plan.ods"), {
      what: "the removed row to go",
    });
    await open(app, "Sync");
    const job = { created_at: 1_765_000_000, detail: "From a sync component", id: "file_upload-1765000000", kind: "file_upload", state: "queued", title: "Upload Outside Report.pdf" };
    fs.writeFileSync(path.join(workspaceRoot, "SyncQueue", "file_upload-1765000000.json"), JSON.stringify(job, null, 2));
    await waitFor(async () => (await rowNames(app, "sync-row")).includes("Upload Outside Report.pdf"), {
      what: "the dropped job",
    });
  });

  test("an idle window stays idle: one outside change is one report, and its refresh changes nothing on disk", limit, async () => {
    // A report comes only from a change in a watched folder, so the window stays idle as long
    // as the refresh that follows a report writes nothing there. Watched as the app watches,
    // with the events in the kernel's order: an outside change, the refresh it brings, then
    // a second outside change; nothing may come between the two changes.
    await open(app, "Sync");
    const watched = ["", "Documents", "Templates", "Shared", "Mail", "Mail/Inbox", "Mail/Sent", "Mail/Drafts",
      "Mail/Archive", "Mail/Trash", "Mail/Outbox", "SyncQueue", "Metadata"].map((folder) => path.join(workspaceRoot, folder));
    const mirror = await watchFolders(watched);
    try {
      const syncTitles = () => rowNames(app, "sync-row");
      /** A job dropped in from outside, as one event: written elsewhere and renamed into place. */
      const dropJob = async (id, title) => {
        const job = { created_at: 1_765_000_100, detail: "From a sync component", id, kind: "file_upload", state: "queued", title };
        const aside = path.join(home, `${id}.json`);
        fs.writeFileSync(aside, JSON.stringify(job, null, 2));
        fs.renameSync(aside, path.join(workspaceRoot, "SyncQueue", `${id}.json`));
        // Reported, and the refresh it brought is drawn: the snapshot command has finished.
        await waitFor(async () => (await syncTitles()).includes(title), { what: `the job ${title}` });
      };
      await dropJob("file_upload-1765000100", "Upload Idle First.pdf");
      const reports = await app.execute("return window.__changes");
      await dropJob("file_upload-1765000101", "Upload Idle Second.pdf");
      assert.equal(await app.execute("return window.__changes"), reports + 1, "one report for the second change");
      const seen = () => mirror.events.map((e) => `${path.relative(workspaceRoot, e.folder)}/${e.name} ${e.mask.toString(16)}`);
      await waitFor(() => seen().some((event) => event.startsWith("SyncQueue/file_upload-1765000101.json ")), {
        what: "the second change in the folder watch",
      });
      const upToSecond = seen().slice(0, seen().findIndex((event) => event.startsWith("SyncQueue/file_upload-1765000101.json ")) + 1);
      assert.deepEqual(upToSecond, ["SyncQueue/file_upload-1765000100.json 80", "SyncQueue/file_upload-1765000101.json 80"],
        "the refresh after a report wrote nothing in the watched folders");
    } finally {
      await mirror.stop();
    }
  });
});
