// The keyboard shortcuts in the running app, pressed through WebDriver key actions: Alt+1 to
// Alt+7 show the views, Ctrl+F finds in the view shown (Escape empties the field), Ctrl+N and
// Ctrl+Shift+N start a document and a message, a shortcut typed inside a text field stays
// there, F1 opens the "Keyboard shortcuts" dialog (audited by axe-core while open) whose
// Escape gives the focus back, and Ctrl+W closes the window: the app exits with status 0.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, Keys, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, recordingBinary, requireThrowawaySession } from "./lib/desktop.mjs";
import { audit, axeVersion, describeViolations } from "./lib/axe.mjs";
import { button, click, removeHome, setPageSize, stopAll, type, waitForNotice } from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-shortcuts-home-");
const limit = { timeout: 120_000 };
const views = ["Workspace", "Mail", "Files", "Office", "Sync", "Support", "Settings"];
const F1 = "\uE031";

// What has the focus, named as a user hears it: a field by its caption (or its label), a
// button by its text or label, a heading as "heading: text".
const describeFocus = `
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  if (e.tagName === "H1") return "heading: " + e.textContent;
  const label = e.closest("label");
  if (label) return "field: " + label.firstChild.textContent;
  if (e.matches("input, textarea, select")) return "field: " + e.getAttribute("aria-label");
  return (e.getAttribute("aria-label") || e.textContent).trim();`;

describe("the keyboard shortcuts", { timeout: 600_000 }, () => {
  let portal;
  let driver;
  let app;
  let recorder;

  const focused = () => app.execute(describeFocus);
  const heading = () => app.execute("return document.querySelector('h1')?.textContent ?? null");
  /** Holds `modifiers` down, presses `key`, and lets them go. */
  const chord = (modifiers, key) =>
    app.performActions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          ...modifiers.map((value) => ({ type: "keyDown", value })),
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          ...modifiers.map((value) => ({ type: "keyUp", value })).reverse(),
        ],
      },
    ]);
  const waitForFocus = (name) => waitFor(async () => (await focused()) === name, { what: `the focus on ${name}` });

  /**
   * Alt and the view's place in the navigation, from outside any text field; waits for the view
   * with its heading focused.
   */
  async function showByKey(view) {
    // Typed in a text field the keys are text: the focus leaves the field first, as a click
    // outside it would take it.
    await app.execute("if (document.activeElement?.matches('input, textarea, select')) document.activeElement.blur()");
    await chord([Keys.alt], String(views.indexOf(view) + 1));
    await waitForFocus(`heading: ${view}`);
    assert.equal(await app.execute("return document.querySelector('nav button[aria-current=page]').textContent"), view);
  }

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    const portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    // The app's exit status is recorded: the last test closes its window by keyboard.
    recorder = recordingBinary();
    driver = await Driver.start();
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 60_000 });
    await setPageSize(app, 1280, 820);
    await waitForNotice(app, "Sign in with your Mirovane ID to connect this device");
    await type(app, "Mirovane cloud URL", portalUrl);
    await type(app, "Mirovane ID", demoAccount.email);
    await type(app, "Password", demoAccount.password);
    await click(app, button("Connect this device"));
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    await waitForFocus("heading: Workspace");
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await recorder?.stop();
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
    await removeHome(home);
  });

  test("Alt+1 to Alt+7 show the views in the order of the navigation", limit, async () => {
    for (const view of [...views.slice(1), views[0]]) await showByKey(view);
  });

  test("Ctrl+F focuses the Find field of the view shown, and Escape empties it", limit, async () => {
    for (const view of ["Files", "Office", "Sync"]) {
      await showByKey(view);
      await chord([Keys.control], "f");
      await waitForFocus("field: Find");
      assert.equal(await app.execute("return document.activeElement.placeholder"), `Find in ${view}`);
      await app.pressKeys(..."plan");
      await waitFor(() => app.execute("return document.activeElement.value === 'plan'"), { what: "the typed Find text" });
      await app.pressKeys(Keys.escape);
      await waitFor(() => app.execute("return document.activeElement.value === ''"), { what: "the Find field emptied" });
      assert.equal(await focused(), "field: Find", "the focus stays in the Find field");
    }
  });

  test("Ctrl+N shows Office with the file name field focused", limit, async () => {
    await showByKey("Workspace");
    await chord([Keys.control], "n");
    await waitForFocus("field: File name");
    assert.equal(await heading(), "Office");
    // The name is selected: typing replaces it.
    assert.equal(await app.execute("const e = document.activeElement; return e.selectionEnd - e.selectionStart === e.value.length"), true);
  });

  test("Ctrl+Shift+N shows Mail with the To field of a new message focused", limit, async () => {
    await showByKey("Files");
    await chord([Keys.control, Keys.shift], "n");
    await waitForFocus("field: To");
    assert.equal(await heading(), "Mail");
    const form = await app.execute("return [...document.querySelectorAll('.compose-form input, .compose-form textarea')].map((e) => e.value)");
    assert.deepEqual(form, ["", "", ""], "the untouched form stands for a new message");
  });

  test("Alt+2 typed inside a text field stays in the field", limit, async () => {
    await showByKey("Office");
    await chord([Keys.control], "f");
    await waitForFocus("field: Find");
    await chord([Keys.alt], "2");
    // A key press the page does not take is done once the next one has been handled.
    await app.pressKeys("x");
    await waitFor(() => app.execute("return document.activeElement.value === 'x'"), { what: "the next key typed" });
    assert.equal(await heading(), "Office");
    assert.equal(await focused(), "field: Find");
    await app.pressKeys(Keys.escape);
  });

  test("F1 opens the \u201cKeyboard shortcuts\u201d dialog, which passes axe-core; Escape closes it and the focus returns", limit, async () => {
    await showByKey("Sync");
    await app.pressKeys(Keys.tab);
    const opener = await focused();
    assert.notEqual(opener, "heading: Sync");
    await app.pressKeys(F1);
    await waitForFocus("Close");
    const dialog = await app.execute(`
      const d = document.querySelector('[role="dialog"]');
      return { modal: d.getAttribute("aria-modal"), title: document.getElementById(d.getAttribute("aria-labelledby"))?.textContent,
               rows: d.querySelectorAll("dt").length, inside: d.contains(document.activeElement) };`);
    assert.deepEqual(dialog, { modal: "true", title: "Keyboard shortcuts", rows: 16, inside: true });
    const violations = await audit(app);
    assert.equal(violations.length, 0, `axe ${axeVersion} found:\n${describeViolations(violations)}`);
    // Tab goes round inside.
    await app.pressKeys(Keys.tab, Keys.tab);
    assert.equal(await focused(), "Close");
    await app.pressKeys(Keys.escape);
    await waitFor(() => app.execute("return document.querySelector('[role=\"dialog\"]') === null"), { what: "the dialog closed" });
    await waitForFocus(opener);
  });

  test("Ctrl+W closes the window and the app exits with status 0", limit, async () => {
    await showByKey("Mail");
    // From a text field: the window's own shortcut acts there too.
    await app.execute("document.querySelector('.compose-form input').focus()");
    // The session ends with the window: the driver may answer the key action with an error.
    await chord([Keys.control], "w").catch(() => {});
    assert.equal(await recorder.status(), "0");
  });
});
