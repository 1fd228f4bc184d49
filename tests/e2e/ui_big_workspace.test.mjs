// The interface in the app with a big workspace (10,000 documents and 10,000 sync jobs) and
// names as people write them: views and the refresh draw at once, a list grows only as the
// reader nears its end and then every row arrives in order, the keyboard goes on past the
// first screenful, and a long or bidirectional name stays inside its row.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { Driver, Keys, appBinary, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { audit, axeVersion, describeViolations } from "./lib/axe.mjs";
import { fillWorkspace, timeToDrawn } from "./lib/big_workspace.mjs";
import { navigation, refreshButton, removeHome, stopAll, waitForNotice } from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const run = promisify(execFile);
const home = makeOwnHome("mirovane-big-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const longName = `${"Quarterlyfinancialstatement".repeat(9)}.odt`; // 247 letters, no space
const bidiName = "evil\u202Etxt.pdf";

// Drawing a view is meant to take at most 200 ms and a refresh with its snapshot of 20,000
// files not much more (bench/ui_startup.mjs reports the figures). On a loaded two-core machine
// shared with other builds a run was seen ten to twenty times slower (2.2 s for a view, 8.4 s
// for a refresh that reads the whole workspace from disk), so the bounds here are 10 s and
// 30 s: far above the targets, far below the minute and more that drawing all rows at once
// takes under the same load. What tells the fault apart on any machine is what the first
// draw holds: a screenful of rows, not ten thousand.
const VIEW_WITHIN_MS = 10_000;
const REFRESH_WITHIN_MS = 30_000;
const FIRST_DRAW_MAX_ROWS = 100;
/** Rows in the first screenful of a long list (`firstRows` of ui/src/lists.tsx). */
const FIRST_ROWS = 60;
const limit = { timeout: 300_000 };

describe("a workspace of 10,000 documents and 10,000 jobs", { timeout: 900_000 }, () => {
  let portal;
  let driver;
  let app;

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    const portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    fillWorkspace(workspaceRoot, { documents: 10_000, jobs: 10_000 });
    // The two names are the newest documents, so that they are among the first rows drawn: the
    // snapshot's times are whole seconds, and within a second the listing order is the disk's.
    const newest = new Date(Date.now() + 60_000);
    for (const name of [longName, bidiName]) {
      fs.writeFileSync(path.join(workspaceRoot, "Documents", name), "PK");
      fs.utimesSync(path.join(workspaceRoot, "Documents", name), newest, newest);
    }
    // Signed in: a token from the stand-in, stored by the app's own command line.
    const login = await (
      await fetch(`${portalUrl}/api/portal/offline/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: demoAccount.email, password: demoAccount.password, deviceId: "mow-big" }),
      })
    ).json();
    const session = { ...login, baseUrl: portalUrl, savedAt: 0 };
    await run(appBinary(), ["invoke", "save_cloud_session", JSON.stringify({ session })]);
    driver = await Driver.start({ composited: true });
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 60_000 });
    // Hang limits: the start-up reads 20,000 files, a few seconds on a loaded machine.
    await waitForNotice(app, "Local workspace ready", 60_000);
    await waitFor(() => app.execute("return Number(document.querySelectorAll('.metric-card strong')[1]?.textContent) > 10_000"), {
      timeout: 60_000,
      what: "the document count",
    });
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await removeHome(home);
  });

  const views = [
    ["Files", ".document-row"],
    ["Office", ".document-row"],
    ["Sync", ".sync-row"],
  ];

  test("switching to Files, Office and Sync and the refresh button draw at once", limit, async (t) => {
    for (const round of [1, 2]) {
      for (const [view, selector] of views) {
        await app.run(timeToDrawn, navigation("Workspace"), { heading: "Workspace", selector: ".metric-card" });
        const { ms, drawn } = await app.run(timeToDrawn, navigation(view), { heading: view, selector });
        t.diagnostic(`${view} (round ${round}): ${ms.toFixed(0)} ms, ${drawn} rows at first`);
        assert.ok(ms < VIEW_WITHIN_MS, `${view} drawn after ${ms.toFixed(0)} ms`);
        assert.ok(drawn > 0 && drawn <= FIRST_DRAW_MAX_ROWS, `${drawn} rows in the first draw of ${view}`);
      }
      // The refresh: a status call to the portal and the snapshot, drawn on the Sync view. The
      // rows it had drawn stay the same elements.
      const before = await app.execute("window.__rows = [...document.querySelectorAll('.sync-row')]; return window.__rows.length");
      const { ms } = await app.run(timeToDrawn, refreshButton, { heading: "Sync", selector: ".sync-row", settles: true });
      t.diagnostic(`refresh (round ${round}): ${ms.toFixed(0)} ms`);
      assert.equal(await app.execute("return document.querySelector('[role=status]').textContent"), "Workspace refreshed");
      assert.ok(ms < REFRESH_WITHIN_MS, `refresh drawn after ${ms.toFixed(0)} ms`);
      const kept = await app.execute(
        "const rows = document.querySelectorAll('.sync-row'); return window.__rows.every((row, i) => rows[i] === row)",
      );
      assert.equal(kept, true, `the ${before} rows drawn before the refresh are kept`);
    }
  });

  test("every row arrives, in the snapshot's order", limit, async () => {
    const snapshot = await app.run(() => window.mirovaneBridge.invoke("get_workspace_snapshot", {}));
    assert.equal(snapshot.documents.length, 10_003); // and the welcome document
    assert.equal(snapshot.sync_queue.length, 10_000);
    // All 10,000 rows of one view; the first rows of the other (the order of a whole document
    // list is checked by the component tests, and waiting for both doubles this test's time).
    const names = snapshot.documents.map((doc) => doc.name.replace("\u202E", "[U+202E]"));
    await app.run(timeToDrawn, navigation("Files"), { heading: "Files", selector: ".document-row" });
    const first = await app.execute("return [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent)");
    assert.deepEqual(first, names.slice(0, first.length));
    for (const [view, selector, list] of [["Sync", ".sync-row strong", snapshot.sync_queue.map((job) => job.title)]]) {
      await app.run(timeToDrawn, navigation(view), { heading: view, selector: selector.split(" ")[0] });
      // The reader goes to the end of the page at once, as a drag of the scrollbar does: the
      // list grows chunk by chunk, by itself, while its end is in view, until it is whole.
      // A hang limit: 50 chunks, one a frame, take seconds; a loaded machine drawing one
      // frame a second still ends within a minute.
      await app.execute("window.scrollTo(0, document.documentElement.scrollHeight)");
      await waitFor(() => app.execute("return document.querySelectorAll(arguments[0]).length === arguments[1]", [selector, list.length]), {
        timeout: 240_000,
        interval: 500,
        what: `all ${list.length} rows of ${view}`,
      });
      const shown = await app.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [selector]);
      assert.deepEqual(shown, list);
    }
  });

  // What the page does by itself after a view opens. A list grows only when its observer
  // sees the end of the drawn rows (the element after them) within a screen of the viewport.
  // An observer of the same element with the same margin is told in the same step, after the
  // page's own observer and the redraw it may have asked for: its first report tells whether
  // the list would grow, and the rows are counted after it.
  const settled = () =>
    new Promise((resolve) => {
      const rest = document.querySelector(".list-rest");
      if (!rest) return resolve({ nearEnd: null });
      const observer = new IntersectionObserver(
        (entries) => {
          observer.disconnect();
          requestAnimationFrame(() => resolve({ nearEnd: entries.some((entry) => entry.isIntersecting) }));
        },
        { rootMargin: "100% 0px" },
      );
      observer.observe(rest);
    });

  test("a list that is not scrolled stays at its first screenful, on a page as long as the whole list", limit, async () => {
    // From a list scrolled to its end (the test before) to another long one: the new view
    // starts at its top.
    for (const [view, selector, total] of [["Files", ".document-row", 10_003], ["Sync", ".sync-row", 10_000]]) {
      await app.run(timeToDrawn, navigation(view), { heading: view, selector });
      assert.deepEqual(await app.run(settled), { nearEnd: false }, `${view}: the end of the drawn rows is far below`);
      const page = await app.execute(
        "return { rows: document.querySelectorAll(arguments[0]).length, top: window.scrollY, height: document.documentElement.scrollHeight }",
        [selector],
      );
      assert.equal(page.rows, FIRST_ROWS, `${view}: rows drawn without scrolling`);
      assert.equal(page.top, 0, `${view}: opens at its top`);
      // Rows are at least 64 pixels high: the page holds room for all of them.
      assert.ok(page.height > total * 64, `${view}: a page of ${page.height} pixels for ${total} rows`);
      // What stands in for the rows not drawn is nothing to assistive technology.
      const violations = await audit(app);
      assert.equal(violations.length, 0, `${view}: axe ${axeVersion} found:\n${describeViolations(violations)}`);
    }
  });

  test("a long name wraps inside its row and a bidirectional one shows its control as a mark", limit, async () => {
    await app.run(timeToDrawn, navigation("Files"), { heading: "Files", selector: ".document-row" });
    await waitFor(
      () =>
        app.execute(
          "const shown = [...document.querySelectorAll('.document-row strong')].map((e) => e.textContent); return arguments.length === 2 && shown.includes(arguments[0]) && shown.includes(arguments[1])",
          [longName, "evil[U+202E]txt.pdf"],
        ),
      { timeout: 240_000, interval: 500, what: "the rows of the two names" },
    );
    const layout = await app.execute(`
      const rows = [...document.querySelectorAll('.document-row')];
      const row = (name) => rows.find((r) => r.querySelector('strong').textContent === name);
      const long = row(arguments[0]);
      const box = (e) => e.getBoundingClientRect();
      const panel = long.closest('.panel');
      return {
        pageScrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        rowInsidePanel: box(long).right <= box(panel).right + 0.5,
        nameBeforeState: box(long.querySelector('strong')).right <= box(long.lastElementChild).left + 0.5,
        nameWraps: box(long.querySelector('strong')).height > 2 * box(rows.find((r) => r.querySelector('strong').textContent.startsWith('Report ')).querySelector('strong')).height,
        bidi: row(arguments[1]) !== undefined,
        bidiIsolated: row(arguments[1])?.querySelector('strong bdi .control-mark')?.textContent,
      };`, [longName, "evil[U+202E]txt.pdf"]);
    assert.deepEqual(layout, {
      pageScrolls: false,
      rowInsidePanel: true,
      nameBeforeState: true,
      nameWraps: true,
      bidi: true,
      bidiIsolated: "[U+202E]",
    });
    const screenshots = path.join(path.dirname(appBinary()), "e2e-screenshots");
    fs.mkdirSync(screenshots, { recursive: true });
    fs.writeFileSync(path.join(screenshots, "ui-long-names.png"), await app.screenshot());
  });

  test("the keyboard goes on through the rows past the first screenful", limit, async () => {
    await app.run(timeToDrawn, navigation("Files"), { heading: "Files", selector: ".document-row" });
    // From the button of a row a screen or two above the last drawn one, Tab by Tab: each
    // moves to the next row's button and the page scrolls to it, and the list grows while the
    // focus is still above its last drawn row. A frame between presses, as the quickest key
    // repeat leaves: a machine under load may draw only once in many presses.
    // Each row holds the same buttons (open, rename, move to the Trash): a row's worth of Tabs
    // goes to the next row's first button.
    const from = FIRST_ROWS - 15;
    const rowsOn = 20;
    const perRow = await app.execute(
      "const row = document.querySelectorAll('.document-row')[arguments[0]]; row.querySelector('button').focus(); return row.querySelectorAll('button').length;",
      [from],
    );
    const presses = rowsOn * perRow;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    for (let i = 0; i < presses; i++) {
      await app.pressKeys(Keys.tab);
      await app.run(frame);
    }
    const focused = await app.execute(`
      const rows = [...document.querySelectorAll('.document-row')];
      const row = document.activeElement?.closest('.document-row');
      return { index: rows.indexOf(row), first: row?.querySelector('button') === document.activeElement, drawn: rows.length };`);
    assert.equal(focused.index, from + rowsOn, `the focus after ${presses} Tabs (${perRow} a row), with ${focused.drawn} rows drawn`);
    assert.equal(focused.first, true, "the row's first button");
    assert.ok(focused.drawn > from + rowsOn);
  });
});
