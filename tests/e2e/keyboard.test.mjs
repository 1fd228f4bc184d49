// Keyboard alone: every journey of the interface driven through WebDriver key actions only
// (Tab, Shift+Tab, Enter, Space, typed text; no clicks): sign in, create a document, queue a
// message, send a support ticket, sign out. Along the way: the Tab order follows the visual
// order, every control shows a focus ring of at least 2 pixels and 3:1 against its
// surroundings, the current view is marked aria-current="page", the view's heading takes the
// focus when the view changes, and nothing traps the focus.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, Keys, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { contrast } from "./lib/png.mjs";
import { removeHome, setPageSize, stopAll, waitForNotice } from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-keyboard-home-");
const workspaceRoot = path.join(home, "Documents", "Mirovane Offline Workspace");
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
const limit = { timeout: 120_000 };

// What has the focus, named as a user hears it: a field by its caption, a button by its text
// or label, a heading as "heading: text".
const describeFocus = `
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  if (e.tagName === "H1") return "heading: " + e.textContent;
  const label = e.closest("label");
  if (label) return "field: " + label.firstChild.textContent;
  return (e.getAttribute("aria-label") || e.textContent).trim();`;

describe("the interface by keyboard alone", { timeout: 600_000 }, () => {
  let portal;
  let portalUrl;
  let driver;
  let app;

  const focused = () => app.execute(describeFocus);
  const press = (...keys) => app.pressKeys(...keys);
  const shiftTab = () =>
    app.performActions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: Keys.shift },
          { type: "keyDown", value: Keys.tab },
          { type: "keyUp", value: Keys.tab },
          { type: "keyUp", value: Keys.shift },
        ],
      },
    ]);
  const ctrl = (key) =>
    app.performActions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: Keys.control },
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          { type: "keyUp", value: Keys.control },
        ],
      },
    ]);
  /** Replaces the focused field's text by typing. */
  async function typeText(text) {
    await ctrl("a");
    await press("\uE017"); // Delete
    if (text) await press(...text);
  }
  /** Presses Tab until `name` has the focus (at most `limit` presses); returns the names passed. */
  async function tabTo(name, { backwards = false, max = 30 } = {}) {
    const passed = [];
    for (let i = 0; i < max; i++) {
      await (backwards ? shiftTab() : press(Keys.tab));
      const now = await focused();
      passed.push(now);
      if (now === name) return passed;
    }
    assert.fail(`Tab never reached "${name}"; passed ${JSON.stringify(passed)}`);
  }

  /** The focus ring of the focused element: its width, style and contrast with what is around it. */
  async function focusRing() {
    const ring = await app.execute(`
      const e = document.activeElement;
      const style = getComputedStyle(e);
      const rgba = (text) => (text.match(/[\\d.]+/g) || []).map(Number);
      // What the ring is drawn on: the first ancestor with an opaque background, else the page.
      let around = e.parentElement, background = null;
      for (; around; around = around.parentElement) {
        const c = rgba(getComputedStyle(around).backgroundColor);
        if (c.length >= 3 && (c.length === 3 || c[3] === 1)) { background = c.slice(0, 3); break; }
        const image = getComputedStyle(around).backgroundImage;
        if (image !== "none") { background = rgba(getComputedStyle(document.documentElement).backgroundColor).slice(0, 3); break; }
      }
      background = background || rgba(getComputedStyle(document.documentElement).backgroundColor).slice(0, 3);
      return { visible: e.matches(":focus-visible"), width: parseFloat(style.outlineWidth), style: style.outlineStyle,
               color: rgba(style.outlineColor).slice(0, 3), background };`);
    return { ...ring, contrast: contrast(ring.color, ring.background) };
  }

  async function assertRing(name) {
    const ring = await focusRing();
    assert.ok(ring.visible, `${name}: :focus-visible after a key press`);
    assert.notEqual(ring.style, "none", `${name}: an outline is drawn`);
    assert.ok(ring.width >= 2, `${name}: outline ${ring.width}px`);
    assert.ok(ring.contrast >= 3, `${name}: ring ${ring.color} on ${ring.background} is ${ring.contrast.toFixed(2)}:1`);
  }

  before(async () => {
    portal = createPortal();
    await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
    portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
    driver = await Driver.start();
    app = await driver.newSession();
    await app.waitForLoad();
    await app.setTimeouts({ script: 20_000 });
    await setPageSize(app, 1280, 820);
  });

  after(async () => {
    await stopAll({ app, driver, portal });
    await removeHome(home);
  });

  test("sign in: Tab order of the form, a focus ring on each control, Enter submits from the password", limit, async () => {
    await waitForNotice(app, signedOutPrompt);
    const order = await tabTo("Connect this device");
    assert.deepEqual(order, ["field: Mirovane cloud URL", "field: Mirovane ID", "field: Password", "Connect this device"]);
    await assertRing("Connect this device");
    assert.deepEqual(await tabTo("field: Mirovane cloud URL", { backwards: true }), [
      "field: Password",
      "field: Mirovane ID",
      "field: Mirovane cloud URL",
    ]);
    await assertRing("Mirovane cloud URL");
    await typeText(portalUrl);
    await press(Keys.tab);
    await typeText(demoAccount.email);
    await press(Keys.tab);
    await typeText("wrong password");
    await press(Keys.enter);
    await waitForNotice(app, "Could not sign in: Error: Invalid Mirovane ID or password");
    assert.equal(
      await app.execute("return document.querySelector('.notice').getAttribute('aria-live')"),
      "assertive",
      "a failure is announced at once",
    );
    assert.equal(await focused(), "field: Password", "the focus stays in the form");
    await typeText(demoAccount.password);
    await press(Keys.enter);
    await waitForNotice(app, "Mirovane ID connected to this offline workspace");
    assert.equal(await app.execute("return document.querySelector('.notice').getAttribute('aria-live')"), "polite");
    assert.equal(await focused(), "heading: Workspace", "the new screen's heading has the focus");
  });

  test("the frame: navigation, then the top bar, each with a ring; the current view is marked", limit, async () => {
    // From the heading backwards: the navigation, in visual order from the bottom.
    const backwards = await tabTo("Workspace", { backwards: true });
    assert.deepEqual(backwards, ["Settings", "Support", "Sync", "Office", "Files", "Mail", "Workspace"]);
    const current = await app.execute(
      "return [...document.querySelectorAll('nav button')].map((b) => [b.textContent, b.getAttribute('aria-current')])",
    );
    assert.deepEqual(current, [
      ["Workspace", "page"],
      ["Mail", null],
      ["Files", null],
      ["Office", null],
      ["Sync", null],
      ["Support", null],
      ["Settings", null],
    ]);
    const forwards = [];
    for (const name of ["Workspace", "Mail", "Files", "Office", "Sync", "Support", "Settings", "Refresh workspace"]) {
      if (name !== "Workspace") forwards.push(...(await tabTo(name, { max: 1 })));
      await assertRing(name);
    }
    // Enter on the refresh button runs it.
    await press(Keys.enter);
    await waitForNotice(app, "Workspace refreshed");
  });

  test("create a document: Enter on the navigation, Space on the kind, Enter in the title field", limit, async () => {
    await tabTo("Office", { backwards: true });
    await press(Keys.enter);
    await waitFor(async () => (await focused()) === "heading: Office", { what: "the focus on the Office heading" });
    assert.equal(await app.execute("return document.querySelector('nav button[aria-current=page]').textContent"), "Office");
    await tabTo("field: File name");
    await typeText("Keyboard plan");
    await tabTo("Slides");
    await assertRing("Slides");
    await press(Keys.space);
    assert.equal(await app.execute("return document.querySelector('.segmented [aria-pressed=true]').textContent"), "Slides");
    await tabTo("field: File name", { backwards: true });
    await press(Keys.enter);
    await waitForNotice(app, "Keyboard plan created locally");
    assert.ok(fs.existsSync(path.join(workspaceRoot, "Documents", "Keyboard plan.odp")));
  });

  test("queue a message: Ctrl+Enter in the message text submits, Enter there starts a line", limit, async () => {
    await tabTo("Mail", { backwards: true });
    await press(Keys.enter);
    await waitFor(async () => (await focused()) === "heading: Mail", { what: "the focus on the Mail heading" });
    await tabTo("field: Subject");
    await typeText("Typed without a mouse");
    await tabTo("field: Message");
    await typeText("First line");
    await press(Keys.enter, ..."second line");
    assert.equal(await app.execute("return document.querySelector('textarea').value"), "First line\nsecond line");
    await ctrl(Keys.enter);
    await waitForNotice(app, "Message queued in offline outbox");
    const outbox = fs.readdirSync(path.join(workspaceRoot, "Mail", "Outbox"));
    const texts = outbox.map((name) => fs.readFileSync(path.join(workspaceRoot, "Mail", "Outbox", name), "utf8"));
    assert.ok(texts.some((text) => text.includes("Typed without a mouse") && text.includes("second line")));
  });

  test("send a ticket: choices by arrow keys, Enter in a selection submits", limit, async () => {
    await tabTo("Support", { backwards: true });
    await press(Keys.enter);
    await waitFor(async () => (await focused()) === "heading: Support", { what: "the focus on the Support heading" });
    await tabTo("field: Summary");
    await typeText("Keyboard ticket");
    await press(Keys.tab);
    await typeText("Sent from the keyboard alone.");
    await tabTo("field: Severity", { backwards: true });
    await press(Keys.down); // Normal -> Low
    assert.equal(await app.execute("return document.querySelectorAll('select')[1].value"), "low");
    await press(Keys.enter);
    await waitForNotice(app, /submitted to Mirovane support$/);
    assert.equal(portal.tickets.length, 1);
    const sent = JSON.parse(portal.tickets[0].rawBody);
    assert.deepEqual([sent.title, sent.description, sent.severity], ["Keyboard ticket", "Sent from the keyboard alone.", "low"]);
  });

  test("sign out with Space; nothing traps the focus on the way", limit, async () => {
    await tabTo("Settings", { backwards: true });
    await press(Keys.space);
    await waitFor(async () => (await focused()) === "heading: Settings", { what: "the focus on the Settings heading" });
    await tabTo("Sign out locally");
    await assertRing("Sign out locally");
    // Tab goes on past the last control (to the window's edge and round again): no trap.
    // Round until it is back (the bound only stops a trap from running forever: the page has far
    // fewer stops than that).
    const round = [];
    while (round.at(-1) !== "Sign out locally" && round.length < 100) {
      await press(Keys.tab);
      round.push(await focused());
    }
    assert.ok(round.includes("Workspace") && round.at(-1) === "Sign out locally", `one round: ${JSON.stringify(round)}`);
    await tabTo("Sign out locally");
    await press(Keys.space);
    await waitForNotice(app, "Signed out locally. Files remain on this device.");
    assert.equal(await focused(), "heading: Sign in with your Mirovane ID");
  });
});
