// Driving the interface as a user does (real clicks and key presses through WebDriver), and
// showing the app's own page in a narrow frame for layouts the window cannot be narrow enough
// for (its minimum width is 980 pixels).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Driver, Keys, waitFor } from "./webdriver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/**
 * Starts a driver and the app in the light or dark style (a dark GTK theme is the desktop's dark
 * preference that needs no settings service), composited, its page at 1280 by 820: { driver, app }.
 */
export async function startInStyle(style) {
  const env = { ...process.env };
  if (style === "dark") env.GTK_THEME = "Adwaita:dark";
  else delete env.GTK_THEME;
  const driver = await Driver.start({ env, composited: true });
  const app = await driver.newSession();
  await app.waitForLoad();
  await app.setTimeouts({ script: 60_000 });
  await setPageSize(app, 1280, 820);
  return { driver, app };
}

export const field = (caption) =>
  `//label[normalize-space(text())='${caption}']/*[self::input or self::textarea or self::select]`;
export const button = (text) => `//button[normalize-space(.)='${text}']`;
export const navigation = (label) =>
  `//nav[@aria-label='Workspace navigation']/button[normalize-space(.)='${label}']`;
export const refreshButton = "//button[@aria-label='Refresh workspace']";

export async function find(app, xpath) {
  const value = await app.request("POST", "/element", { using: "xpath", value: xpath });
  return Object.values(value)[0];
}

export async function click(app, xpath) {
  await app.click(await find(app, xpath));
}

export async function type(app, caption, text) {
  await replaceText(app, await find(app, field(caption)), text);
}

/**
 * Replaces the text of the field `id` as a user does: select all, delete, type. The driver's
 * own clear empties the field without an input event, so the page still holds the old text,
 * and any redraw before the typing (a refresh the workspace watch asks for at start-up, say)
 * puts it back in front of the typed text.
 */
export async function replaceText(app, id, text) {
  await app.execute("arguments[0].focus()", [{ [ELEMENT]: id }]);
  const press = (value) => [{ type: "keyDown", value }, { type: "keyUp", value }];
  await app.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [{ type: "keyDown", value: Keys.control }, ...press("a"), { type: "keyUp", value: Keys.control }, ...press("\uE017")],
    },
  ]);
  await app.releaseActions();
  if (text !== "") await app.sendKeys(id, text);
}

export const notice = (app) => app.execute("return document.querySelector('.notice')?.textContent ?? null");

/** The texts of the banners of the conditions that last, in order. */
export const banners = (app) => app.execute("return [...document.querySelectorAll('.banner > span')].map((e) => e.textContent)");

/** Waits until a banner says `text`. */
export async function waitForBanner(app, text, timeout = 30_000) {
  let seen;
  try {
    await waitFor(
      async () => {
        seen = await banners(app);
        return seen.includes(text);
      },
      { timeout, what: `the banner "${text}"` },
    );
  } catch (error) {
    throw new Error(`${error.message} (banners shown: ${JSON.stringify(seen)})`);
  }
}

/** What the Undo toast says, or null while none shows. */
export const toast = (app) => app.execute("return document.querySelector('.toast > span')?.textContent ?? null");

/** Closes the Undo toast (waiting for it to come) with its own button: what it held back goes on at once. */
export async function dismissToast(app) {
  await waitFor(async () => (await toast(app)) !== null, { what: "the Undo toast" });
  await click(app, "//div[@class='toast']//button[@aria-label='Dismiss']");
  await waitFor(async () => (await toast(app)) === null, { what: "the Undo toast gone" });
}

/** What a Delivery part's check found, as shown beside its button (named by its accessible name). */
export const checkResult = (app, label) =>
  app.execute(
    `const button = [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === arguments[0]);
     return button?.parentElement.querySelector('.check-result')?.textContent ?? null;`,
    [label],
  );

/** Waits until the check beside the button named `label` says `expected` (a text or a pattern); gives what it says. */
export async function waitForCheck(app, label, expected, timeout = 60_000) {
  let seen;
  try {
    await waitFor(
      async () => {
        seen = await checkResult(app, label);
        return typeof expected === "string" ? seen === expected : expected.test(seen ?? "");
      },
      { timeout, what: `the check beside "${label}" to say ${expected}` },
    );
  } catch (error) {
    throw new Error(`${error.message} (it said ${JSON.stringify(seen)})`);
  }
  return seen;
}

export async function waitForNotice(app, expected, timeout = 30_000) {
  let seen;
  try {
    await waitFor(
      async () => {
        seen = await notice(app);
        return typeof expected === "string" ? seen === expected : expected.test(seen ?? "");
      },
      { timeout, what: `the notice "${expected}"` },
    );
  } catch (error) {
    const state = await pageState(app).catch((failure) => `page state unavailable: ${failure.message}`);
    const extra = noticeContext ? `; ${noticeContext()}` : "";
    throw new Error(`${error.message} (last seen "${seen}"; ${state}${extra})`);
  }
  return seen;
}

// What a test that waits for a notice in vain may add to its report (the portal's last requests).
let noticeContext = null;
export function explainMissingNotices(describe) {
  noticeContext = describe;
}

/** The page as a report needs it: the view, the focus, busy buttons and field values. */
function pageState(app) {
  return app.execute(`
    const describe = (e) => e ? e.tagName.toLowerCase() + (e.getAttribute('aria-label') ? '[' + e.getAttribute('aria-label') + ']' : '') +
      (e.textContent ? ' "' + e.textContent.trim().slice(0, 40) + '"' : '') : 'none';
    const fields = [...document.querySelectorAll('input, textarea, select')]
      .map((f) => (f.labels?.[0]?.textContent?.trim() ?? f.name) + '=' + (f.type === 'password' ? '(' + f.value.length + ' characters)' : JSON.stringify(f.value)));
    const disabled = [...document.querySelectorAll('button:disabled')].map((b) => b.textContent.trim() || b.getAttribute('aria-label'));
    return 'view "' + (document.querySelector('h1')?.textContent ?? '') + '", focus ' + describe(document.activeElement) +
      ', disabled buttons [' + disabled.join(', ') + '], fields ' + fields.join(' ');`);
}

/**
 * Opens a view from the navigation and waits for its heading, and for the focus that the
 * interface moves there once the view is drawn: keys pressed before would land on the heading.
 * The view already shown stays as it is.
 */
export async function open(app, view) {
  const heading = "return document.querySelector('h1')?.textContent ?? null";
  if ((await app.execute(heading)) === view) return;
  await click(app, navigation(view));
  await waitFor(
    () => app.execute("const h = document.querySelector('h1'); return h?.textContent === arguments[0] && document.activeElement === h", [view]),
    { what: `the ${view} view with its heading focused` },
  );
}

/** Sets the window so that the page's layout viewport is `width` by `height` CSS pixels. */
export async function setPageSize(app, width, height) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const inner = await app.execute("return [window.innerWidth, window.innerHeight]");
    if (inner[0] === width && inner[1] === height) return;
    const rect = await app.windowRect();
    await app.setWindowRect({ width: rect.width + (width - inner[0]), height: rect.height + (height - inner[1]) });
    // The viewport follows the window; the next round corrects what decorations left over.
    await waitFor(
      async () => JSON.stringify(await app.execute("return [window.innerWidth, window.innerHeight]")) !== JSON.stringify(inner),
      { what: "the window to resize" },
    );
  }
  assert.deepEqual(await app.execute("return [window.innerWidth, window.innerHeight]"), [width, height]);
}

/** Saves a screenshot once the page has painted its latest state. */
export async function screenshot(app, file) {
  // The frame after the next one comes once the state drawn in the next has been painted.
  await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, await app.screenshot());
}

/**
 * Shows the app's own page again in a frame `width` pixels wide over the window, with the
 * window's command bridge, and makes it the session's context. The frame holds only the
 * built style sheet and script, added as elements of the app's own origin (no inline script),
 * so it works under a policy that allows only the app's own scripts. Returns when the frame's
 * interface has finished starting (its notice no longer reads the start-up texts).
 */
export async function enterNarrowFrame(app, width, height = 820) {
  await app.run(async (width, height) => {
    const styles = [...document.head.querySelectorAll('link[rel="stylesheet"]')].map((e) => e.outerHTML).join("");
    const original = document.head.querySelector('script[type="module"]');
    const frame = document.createElement("iframe");
    frame.id = "narrow-view";
    frame.title = "Mirovane Offline Workspace";
    frame.style.cssText = `position:fixed;left:0;top:0;border:0;width:${width}px;height:${height}px;z-index:99`;
    frame.srcdoc = `<!doctype html><html lang="en"><head><meta charset="UTF-8"><meta name="viewport" content="width=device-width, initial-scale=1.0"><title>Mirovane Offline Workspace</title>${styles}</head><body><div id="root"></div></body></html>`;
    const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
    document.body.append(frame);
    await loaded;
    frame.contentWindow.mirovaneBridge = window.mirovaneBridge;
    const script = frame.contentDocument.createElement("script");
    script.type = "module";
    if (original.hasAttribute("crossorigin")) script.crossOrigin = original.crossOrigin;
    script.src = original.src;
    frame.contentDocument.head.append(script);
  }, width, height);
  const frame = await app.findElement("#narrow-view");
  await app.switchToFrame(frame);
  await waitFor(
    async () => {
      const text = await notice(app);
      return text !== null && !/^(Starting local workspace|Preparing device identity)$/.test(text);
    },
    { what: "the interface in the narrow frame" },
  );
  assert.equal(await app.execute("return window.innerWidth"), width);
}

/** Returns to the top page and removes the narrow frame. */
export async function leaveNarrowFrame(app) {
  await app.switchToFrame(null);
  await app.execute("document.getElementById('narrow-view')?.remove()");
}

/**
 * Removes a test's home. WebKit's helper processes may still be writing their caches there
 * for a moment after the app has gone, so a folder that is not empty yet is tried again.
 */
export async function removeHome(dir) {
  for (let attempt = 0; ; attempt++) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt >= 60 || (error.code !== "ENOTEMPTY" && error.code !== "EBUSY")) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
}

/** Starts the portal stand-in listening on loopback; its address. */
export async function servePortal(portal) {
  await new Promise((resolve) => portal.server.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${portal.server.address().port}`;
}

/** Signs in from the sign-in card as `account` through the portal at `portalUrl`, and waits for the notice that it worked. */
export async function signIn(app, portalUrl, account) {
  await waitForNotice(app, "Sign in with your Mirovane ID to connect this device");
  await type(app, "Mirovane cloud URL", portalUrl);
  await type(app, "Mirovane ID", account.email);
  await type(app, "Password", account.password);
  await click(app, button("Connect this device"));
  await waitForNotice(app, "Mirovane ID connected to this offline workspace");
}

/**
 * Ends what a test file started, each part only if it was started: the app's session, the
 * driver, and the portal stand-in with its open connections.
 */
export async function stopAll({ app, driver, portal }) {
  await app?.delete();
  await driver?.stop();
  if (portal) {
    portal.server.closeAllConnections();
    await new Promise((resolve) => portal.server.close(resolve));
  }
}
