// The layout at every size the window takes (980 pixels and up), in the light and the dark
// style: at 980, 1060, 1280 and 1366 pixels each of the seven views of a populated workspace
// passes axe-core, keeps the navigation in place while the view scrolls, breaks no word that
// fits its box (lines end at spaces, or after "@", ".", "-" or "/"), and, from 1280 pixels,
// cuts no date. Screenshots are kept under the build folder's e2e-screenshots/layout/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { Keys, appBinary, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { audit, axeVersion, describeViolations } from "./lib/axe.mjs";
import {
  click, open, removeHome, screenshot, servePortal, setPageSize, signIn, startInStyle, stopAll, toast, waitForBanner, waitForNotice,
} from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-layout-home-");
const screenshotDir = path.join(path.dirname(appBinary()), "e2e-screenshots", "layout");
const views = ["Workspace", "Mail", "Files", "Office", "Sync", "Support", "Settings"];
const widths = [980, 1060, 1280, 1366];
const limit = { timeout: 240_000 };

/** Where the navigation stands in the window (not on the page). */
const navigationPlace = `const r = document.querySelector('nav.nav-list').getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)];`;

/**
 * Runs in the page: every line break inside a text node of the page that falls inside a word
 * (not at a space, nor after "@", ".", "-" or "/") while that word alone would fit the box it
 * wraps in. Each is given with the text around it and the widths compared.
 */
const wordsBrokenThatFit = `
  const ends = /[\\s@.\\-\\/]/;
  const skipped = "INPUT, TEXTAREA, SELECT, OPTION, SCRIPT, STYLE, svg";
  const found = [];
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:nowrap;left:-10000px;top:0";
  document.body.append(probe);
  /** The box a text wraps in: its nearest ancestor that is not laid out inline. */
  const boxOf = (element) => {
    let box = element;
    while (box && getComputedStyle(box).display.startsWith("inline")) box = box.parentElement;
    return box;
  };
  const range = document.createRange();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest(skipped) || parent === probe) continue;
    const text = node.data;
    let lastTop = null;
    for (let i = 0; i < text.length; i++) {
      if (/\\s/.test(text[i])) continue;
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect || rect.width === 0) continue;
      const top = Math.round(rect.top);
      const broke = lastTop !== null && top > lastTop + 2;
      lastTop = top;
      if (!broke || i === 0 || ends.test(text[i - 1])) continue;
      let start = i;
      while (start > 0 && !/\\s/.test(text[start - 1])) start--;
      let end = i;
      while (end < text.length && !/\\s/.test(text[end])) end++;
      const word = text.slice(start, end);
      const style = getComputedStyle(parent);
      probe.style.font = style.font;
      probe.style.letterSpacing = style.letterSpacing;
      probe.textContent = word;
      const wordWidth = probe.getBoundingClientRect().width;
      const box = boxOf(parent);
      const boxStyle = getComputedStyle(box);
      const boxWidth = box.clientWidth - parseFloat(boxStyle.paddingLeft) - parseFloat(boxStyle.paddingRight);
      if (wordWidth <= boxWidth) found.push({ word, at: i - start, wordWidth: Math.round(wordWidth), boxWidth: Math.round(boxWidth), box: box.className || box.tagName });
    }
  }
  probe.remove();
  return found;`;

/** Runs in the page: each date of a document row or a job row that does not show whole. */
const datesCut = `
  const cut = [];
  for (const time of document.querySelectorAll('.document-row small time, .sync-row time')) {
    const shown = time.getBoundingClientRect();
    let clip = time.parentElement;
    for (; clip && clip !== document.body; clip = clip.parentElement) {
      const style = getComputedStyle(clip);
      if (style.overflowX !== "visible" || style.textOverflow === "ellipsis") break;
    }
    const box = clip && clip !== document.body ? clip.getBoundingClientRect() : null;
    if (time.scrollWidth > time.clientWidth + 1 || (box && (shown.left < box.left - 1 || shown.right > box.right + 1))) cut.push(time.textContent);
  }
  return cut;`;

for (const style of ["light", "dark"]) {
  describe(`the layout in the ${style} style`, { timeout: 900_000 }, () => {
    let portal;
    let portalUrl;
    let driver;
    let app;

    before(async () => {
      portal = createPortal();
      portalUrl = await servePortal(portal);
      ({ driver, app } = await startInStyle(style));
      await signIn(app, portalUrl, demoAccount);
      // Rows in every list, with names as people write them: long, with spaces, an address.
      await app.run(async () => {
        for (const [kind, title] of [
          ["document", "Quarterly planning notes for the Mirovane offline workspace"],
          ["spreadsheet", "Budget"],
          ["presentation", "Board review"],
        ]) {
          await window.mirovaneBridge.invoke("create_office_document", { kind, title });
        }
        await window.mirovaneBridge.invoke("queue_outbox_message", {
          to: "team@mirovane.example",
          subject: "Minutes of the offline workspace meeting",
          body: "Hello",
        });
      });
      await click(app, "//button[@aria-label='Refresh workspace']");
      await waitForNotice(app, "Workspace refreshed");
    });

    after(async () => {
      await stopAll({ app, driver, portal });
    });

    test("the checks are live in this page: a word broken though it fits, and a date cut, are found", limit, async () => {
      await open(app, "Files");
      await app.execute(`const probe = document.createElement("div");
        probe.id = "layout-probe";
        probe.innerHTML = '<p>alpha Mirovane</p><div class="document-row"><small><time>Jan 3, 08:41 PM</time></small></div>';
        // Set through the style object: the page's content policy refuses inline style attributes.
        Object.assign(probe.querySelector("p").style, { width: "110px", wordBreak: "break-all" });
        Object.assign(probe.querySelector("small").style, { width: "40px", overflow: "hidden" });
        document.querySelector(".panel").append(probe);`);
      const broken = await app.execute(wordsBrokenThatFit);
      const cut = await app.execute(datesCut);
      await app.execute("document.getElementById('layout-probe').remove()");
      assert.ok(broken.some((found) => found.word === "Mirovane"), `found ${JSON.stringify(broken)}`);
      assert.deepEqual(cut, ["Jan 3, 08:41 PM"]);
    });

    for (const width of widths) {
      test(`at ${width} pixels every view passes axe-core, keeps the navigation in view and breaks no word that fits`, limit, async () => {
        await setPageSize(app, width, 820);
        const findings = [];
        let scrolled = 0;
        for (const view of views) {
          await open(app, view);
          const violations = await audit(app);
          if (violations.length) findings.push(`${view}: axe ${axeVersion} found:\n${describeViolations(violations)}`);

          const broken = await app.execute(wordsBrokenThatFit);
          if (broken.length) findings.push(`${view}: words broken though they fit: ${JSON.stringify(broken)}`);
          if (width >= 1280) {
            const cut = await app.execute(datesCut);
            if (cut.length) findings.push(`${view}: dates cut: ${JSON.stringify(cut)}`);
          }
          await screenshot(app, path.join(screenshotDir, `${style}-${width}-${view.toLowerCase()}.png`));

          // The navigation stays where it is while the view scrolls to its end.
          const before = await app.execute(navigationPlace);
          const moved = await app.execute("scrollTo(0, document.documentElement.scrollHeight); return scrollY;");
          if (moved > 0) scrolled += 1;
          const after = await app.execute(navigationPlace);
          if (JSON.stringify(after) !== JSON.stringify(before)) {
            findings.push(`${view}: the navigation moved from ${before} to ${after} as the view scrolled ${moved} pixels`);
          }
          await app.execute("scrollTo(0, 0)");
        }
        // The check of the navigation means something only for a view taller than the window.
        assert.ok(scrolled > 0, `some view at ${width} pixels is taller than the window`);
        assert.equal(findings.length, 0, findings.join("\n\n"));
      });
    }

    test("a failure and a warning notice, a banner and the Undo toast pass axe-core at 980 and 1366 pixels", limit, async () => {
      const findings = [];
      const check = async (name) => {
        const violations = await audit(app);
        if (violations.length) findings.push(`${name}: axe ${axeVersion} found:\n${describeViolations(violations)}`);
        await screenshot(app, path.join(screenshotDir, `${style}-${name}.png`));
      };
      const port = portal.server.address().port;
      for (const width of [980, 1366]) {
        await setPageSize(app, width, 820);
        await open(app, "Files");
        await click(app, "(//button[starts-with(@aria-label, 'Move ') and contains(@aria-label, ' to Trash')])[1]");
        await waitFor(async () => (await toast(app)) !== null, { what: "the Undo toast" });
        portal.server.closeAllConnections();
        await new Promise((resolve) => portal.server.close(resolve));
        try {
          await click(app, "//button[@aria-label='Refresh workspace']");
          await waitForNotice(app, /^Could not refresh workspace: /);
          await waitForBanner(app, "Can't reach Mirovane: the account and support requests wait until the portal answers.");
          await check(`${width}-failure-banner-toast`);
          // The toast stands over the foot of the window: out of the way of the button pressed next.
          await app.pressKeys(Keys.escape);
          await waitFor(async () => (await toast(app)) === null, { what: "the toast dismissed" });
          await open(app, "Office");
          await click(app, "//button[normalize-space(.)='Create file']");
          await waitForNotice(app, /created locally; could not refresh the account status: /);
          await check(`${width}-warning`);
        } finally {
          await new Promise((resolve) => portal.server.listen(port, "127.0.0.1", resolve));
        }
        await click(app, "//button[@aria-label='Refresh workspace']");
        await waitForNotice(app, "Workspace refreshed");
      }
      assert.equal(findings.length, 0, findings.join("\n\n"));
    });

    test("signing out locally says the files stay, for the next style to start signed out", limit, async () => {
      await setPageSize(app, 1280, 820);
      await open(app, "Settings");
      await click(app, "//button[normalize-space(.)='Sign out locally']");
      await waitForNotice(app, "Signed out locally. Files remain on this device.");
    });
  });
}

after(() => removeHome(home));
