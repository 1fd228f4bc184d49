// The light and dark style after the desktop's preference: the freedesktop Settings portal
// (a stand-in on the test session's bus), GNOME's colour-scheme setting when no portal answers
// (here through GSettings with its key-file store, which the app watches while it runs), a
// dark GTK theme, and GTK's animations switch for reduced motion. Each run checks what the
// page reports and what the window really paints; screenshots are kept under the build
// folder's e2e-screenshots/appearance/.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Driver, appBinary, repoRoot, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, requireThrowawaySession } from "./lib/desktop.mjs";
import { decodePng, luminance } from "./lib/png.mjs";
import { removeHome, waitForNotice } from "./lib/ui.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-appearance-home-");
const screenshotDir = path.join(path.dirname(appBinary()), "e2e-screenshots", "appearance");
fs.mkdirSync(screenshotDir, { recursive: true });
const keyfile = path.join(process.env.XDG_CONFIG_HOME, "glib-2.0", "settings", "keyfile");
const gtkSettings = path.join(process.env.XDG_CONFIG_HOME, "gtk-3.0", "settings.ini");
const signedOutPrompt = "Sign in with your Mirovane ID to connect this device";
const limit = { timeout: 90_000 };

function setColorScheme(nick) {
  fs.mkdirSync(path.dirname(keyfile), { recursive: true });
  fs.writeFileSync(keyfile, `[org/gnome/desktop/interface]\ncolor-scheme='${nick}'\n`);
}

/** Starts the app with these environment changes and runs `body(app)`; always ends both. */
async function withStyledApp(changes, body) {
  const env = { ...process.env, GSETTINGS_BACKEND: "keyfile" };
  delete env.GTK_THEME;
  Object.assign(env, changes);
  const driver = await Driver.start({ env, composited: true });
  let app;
  try {
    app = await driver.newSession();
    await app.waitForLoad();
    await waitForNotice(app, signedOutPrompt);
    return await body(app);
  } finally {
    await app?.delete();
    await driver.stop();
  }
}

const prefersDark = (app) => app.execute("return matchMedia('(prefers-color-scheme: dark)').matches");

/** The luminance of the window's painted pixels at the page's top left corner, from a screenshot. */
async function paintedLuminance(app, name) {
  // The frame after the next one comes once the state drawn in the next has been painted.
  await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  const png = await app.screenshot();
  fs.writeFileSync(path.join(screenshotDir, `${name}.png`), png);
  return luminance(decodePng(png).pixel(4, 4));
}

/** The transition and animation of an element that asks for both itself, in the sign-in card. */
const movingProbe = (app) =>
  app.execute(`
    const probe = document.createElement("div");
    probe.style.cssText = "transition: opacity 5s; animation: spin 5s infinite";
    document.querySelector(".login-card").append(probe);
    const style = getComputedStyle(probe);
    const result = [style.transitionDuration, style.animationName];
    probe.remove();
    return result;`);

describe("the style follows the desktop", { timeout: 300_000 }, () => {
  after(() => removeHome(home));

  test("with no preference the page is light and paints a light background, and with animations on things move", limit, async () => {
    setColorScheme("default");
    await withStyledApp({}, async (app) => {
      assert.equal(await prefersDark(app), false);
      assert.ok((await paintedLuminance(app, "default-light")) > 0.7);
      // The same element as in the test with animations off moves here: that check can fail.
      assert.equal(await app.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), false);
      assert.deepEqual(await movingProbe(app), ["5s", "spin"]);
    });
  });

  test("GNOME's prefer-dark makes the page dark, and a change while running is followed both ways", limit, async () => {
    setColorScheme("prefer-dark");
    await withStyledApp({}, async (app) => {
      assert.equal(await prefersDark(app), true);
      const background = await app.execute("return getComputedStyle(document.documentElement).backgroundColor");
      assert.equal(background, "rgb(14, 27, 41)");
      assert.ok((await paintedLuminance(app, "gnome-prefer-dark")) < 0.05);

      setColorScheme("default");
      await waitFor(async () => (await prefersDark(app)) === false, { what: "the light style after the change" });
      assert.ok((await paintedLuminance(app, "gnome-changed-to-default")) > 0.7);

      setColorScheme("prefer-dark");
      await waitFor(() => prefersDark(app), { what: "the dark style after the change back" });
      assert.ok((await paintedLuminance(app, "gnome-changed-to-dark")) < 0.05);
    });
  });

  test("the Settings portal's colour scheme comes first, and its changes are followed", limit, async () => {
    // The portal says dark while GNOME's key says light: the portal wins.
    setColorScheme("prefer-light");
    const portal = spawn("/usr/bin/python3", [path.join(repoRoot, "tests/e2e/lib/settings_portal.py"), "1"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    try {
      let output = "";
      portal.stdout.on("data", (chunk) => (output += chunk));
      await waitFor(() => output.includes("ready"), { what: "the Settings portal stand-in" });
      await withStyledApp({}, async (app) => {
        assert.equal(await prefersDark(app), true);
        assert.ok((await paintedLuminance(app, "portal-dark")) < 0.05);
        portal.stdin.write("2\n"); // prefer light
        await waitFor(async () => (await prefersDark(app)) === false, { what: "the light style after the portal's change" });
        assert.ok((await paintedLuminance(app, "portal-changed-to-light")) > 0.7);
        portal.stdin.write("1\n");
        await waitFor(() => prefersDark(app), { what: "the dark style after the portal's change back" });
      });
    } finally {
      portal.kill();
    }
  });

  test("a dark GTK theme makes the page dark even when GNOME's setting says light", limit, async () => {
    setColorScheme("prefer-light");
    await withStyledApp({ GTK_THEME: "Adwaita:dark" }, async (app) => {
      assert.equal(await prefersDark(app), true);
      assert.ok((await paintedLuminance(app, "gtk-theme-dark")) < 0.05);
    });
  });

  test("with animations switched off in GTK, nothing moves: no transition and no animation runs", limit, async () => {
    setColorScheme("default");
    fs.mkdirSync(path.dirname(gtkSettings), { recursive: true });
    fs.writeFileSync(gtkSettings, "[Settings]\ngtk-enable-animations=false\n");
    try {
      await withStyledApp({}, async (app) => {
        assert.equal(await app.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
        // Even a transition or animation written on an element itself is switched off (the
        // same element moves with animations on: the first test).
        assert.deepEqual(await movingProbe(app), ["0s", "none"]);
      });
    } finally {
      fs.rmSync(gtkSettings, { force: true });
    }
  });
});
