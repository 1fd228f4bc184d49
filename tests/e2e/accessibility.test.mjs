// Accessibility audit: the axe-core rules (WCAG 2.0 and 2.1, levels A and AA, and axe's best
// practices; the version is pinned in tests/e2e/package-lock.json) run inside the real app's
// page on the sign-in screen, empty and after a refused sign-in, and on all seven views of a
// populated workspace, in a window of 1280 x 820 and at 700 pixels wide, in the light and the
// dark style. Any violation, whatever its impact, fails. Screenshots of every screen in both
// styles are kept under the build folder's e2e-screenshots/accessibility/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { appBinary } from "./lib/webdriver.mjs";
import { requireThrowawaySession, makeOwnHome } from "./lib/desktop.mjs";
import { audit, axeTags, axeVersion, describeViolations } from "./lib/axe.mjs";
import {
  button,
  click,
  enterNarrowFrame,
  leaveNarrowFrame,
  open,
  removeHome,
  screenshot,
  startInStyle,
  stopAll,
  type,
  waitForNotice,
} from "./lib/ui.mjs";
import { createPortal, demoAccount } from "../../tools/portal/portal.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-a11y-home-");
const screenshotDir = path.join(path.dirname(appBinary()), "e2e-screenshots", "accessibility");

const views = ["Workspace", "Mail", "Files", "Office", "Sync", "Support", "Settings"];
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
const refused = "Could not sign in: Error: Invalid Mirovane ID or password";
const limit = { timeout: 180_000 };

// The rule set this audit holds the interface to, recorded with the results.
test("the audit runs axe-core 4.14 with the WCAG 2.0/2.1 A and AA tags and the best practices", () => {
  assert.match(axeVersion, /^4\.14\./);
  assert.deepEqual(axeTags, ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]);
});

for (const style of ["light", "dark"]) {
  describe(`the interface in the ${style} style`, { timeout: 600_000 }, () => {
    let portal;
    let portalUrl;
    let driver;
    let app;
    const findings = [];

    /** Audits the current screen; keeps its findings and a screenshot named after it. */
    async function check(name) {
      const violations = await audit(app);
      if (violations.length) findings.push(`${name}:\n${describeViolations(violations)}`);
      await screenshot(app, path.join(screenshotDir, `${style}-${name}.png`));
    }

    function assertNoFindings() {
      const found = findings.splice(0);
      assert.equal(found.length, 0, `axe ${axeVersion} found:\n${found.join("\n\n")}`);
    }

    before(async () => {
      portal = createPortal();
      await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
      portalUrl = `http://127.0.0.1:${portal.server.address().port}`;
      ({ driver, app } = await startInStyle(style));
    });

    after(async () => {
      await stopAll({ app, driver, portal });
    });

    test(`the page reports the ${style} preference`, async () => {
      const dark = await app.execute("return matchMedia('(prefers-color-scheme: dark)').matches");
      assert.equal(dark, style === "dark");
    });

    test("the sign-in screen, empty and after a refused sign-in, at 1280 x 820", limit, async () => {
      await waitForNotice(app, signedOutPrompt);
      await check("sign-in-1280");
      // The rules are live in this page: a nameless icon button and faint small text are found.
      await app.execute(`const probe = document.createElement("div");
        probe.id = "audit-probe";
        probe.innerHTML = '<button type="button"><svg aria-hidden="true" width="10" height="10"></svg></button><small>faint</small>';
        // Set through the style object: the page's content policy refuses inline style attributes.
        Object.assign(probe.querySelector("small").style, { color: "#b0b0b0", background: "#fff" });
        document.querySelector(".login-card").append(probe);`);
      const probed = (await audit(app)).map((v) => v.id);
      await app.execute("document.getElementById('audit-probe').remove()");
      assert.ok(probed.includes("button-name") && probed.includes("color-contrast"), `found ${probed}`);
      await type(app, "Mirovane cloud URL", portalUrl);
      await type(app, "Mirovane ID", demoAccount.email);
      await type(app, "Password", "not the password");
      await click(app, button("Connect this device"));
      await waitForNotice(app, refused);
      await check("sign-in-refused-1280");
      assertNoFindings();
    });

    test("the sign-in screen, empty and after a refused sign-in, at 700 pixels", limit, async () => {
      await enterNarrowFrame(app, 700);
      try {
        await check("sign-in-700");
        await type(app, "Mirovane cloud URL", portalUrl);
        await type(app, "Mirovane ID", demoAccount.email);
        await type(app, "Password", "not the password");
        await click(app, button("Connect this device"));
        await waitForNotice(app, refused);
        await check("sign-in-refused-700");
      } finally {
        await leaveNarrowFrame(app);
      }
      assertNoFindings();
    });

    test("all seven views of a populated workspace at 1280 x 820", limit, async () => {
      await type(app, "Password", demoAccount.password);
      await click(app, button("Connect this device"));
      await waitForNotice(app, "Mirovane ID connected to this offline workspace");
      // Besides the seeded files: one document of each kind and a queued message, so that
      // every list (folders, documents, mailboxes, sync jobs) has rows.
      await app.run(async () => {
        for (const kind of ["document", "spreadsheet", "presentation"]) {
          await window.mirovaneBridge.invoke("create_office_document", { kind, title: `Plan ${kind}` });
        }
        await window.mirovaneBridge.invoke("queue_outbox_message", { to: "team@mirovane.example", subject: "Notes", body: "Hello" });
      });
      await click(app, "//button[@aria-label='Refresh workspace']");
      await waitForNotice(app, "Workspace refreshed");
      for (const view of views) {
        await open(app, view);
        await check(`${view.toLowerCase()}-1280`);
      }
      assertNoFindings();
    });

    test("all seven views of a populated workspace at 700 pixels", limit, async () => {
      await enterNarrowFrame(app, 700);
      try {
        for (const view of views) {
          await open(app, view);
          await check(`${view.toLowerCase()}-700`);
        }
      } finally {
        await leaveNarrowFrame(app);
      }
      assertNoFindings();
    });

    test("signing out leaves the next run signed out", limit, async () => {
      await open(app, "Settings");
      await click(app, button("Sign out locally"));
      await waitForNotice(app, "Signed out locally. Files remain on this device.");
    });
  });
}

after(() => removeHome(home));
