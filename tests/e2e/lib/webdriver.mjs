// A small WebDriver client over fetch for WebKitWebDriver, and helpers that start the app
// under automation. Everything here is reusable by any end-to-end test of the app.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");

/** The app under test: $MIROVANE_APP, or the executable of $MIROVANE_BUILD_DIR (default build). */
export function appBinary() {
  if (process.env.MIROVANE_APP) return path.resolve(process.env.MIROVANE_APP);
  const buildDir = path.resolve(repoRoot, process.env.MIROVANE_BUILD_DIR ?? "build");
  return path.join(buildDir, "mirovane-offline-workspace");
}

/** A TCP port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Time limits here only tell a hang from slowness: what they wait for takes well under a
// second on an idle machine, and a shared two-core machine under a full build has been seen
// to take several seconds for a page load or an app start. Each limit is ten times that or
// more; they bound nothing a test checks.
const WAIT_LIMIT_MS = 30_000;

/** Polls `probe` until it returns a value other than undefined/false, or throws on timeout. */
export async function waitFor(probe, { timeout = WAIT_LIMIT_MS, interval = 25, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await sleep(interval);
  }
}

/** WebDriver key codes. */
export const Keys = {
  tab: "\uE004",
  enter: "\uE007",
  shift: "\uE008",
  control: "\uE009",
  alt: "\uE00A",
  escape: "\uE00C",
  space: "\uE00D",
  down: "\uE015",
  meta: "\uE03D",
};
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.status = status;
    this.error = value?.error;
  }
}

/** A running WebKitWebDriver. */
export class Driver {
  /**
   * `env` is the environment of the driver and so of the app it starts (default: this one's).
   * Without a GPU the app paints without compositing, and then WebKit's driver never answers a
   * request for a screenshot; a test that takes screenshots asks for `composited` windows.
   */
  static async start({ port, env, composited = false } = {}) {
    const chosen = port ?? (await freePort());
    const childEnv = { ...(env ?? process.env) };
    if (composited) childEnv.WEBKIT_DISABLE_COMPOSITING_MODE = "0";
    const child = spawn("WebKitWebDriver", [`--port=${chosen}`], { stdio: ["ignore", "ignore", "pipe"], env: childEnv });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const driver = new Driver(child, `http://127.0.0.1:${chosen}`, composited);
    await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${stderr}`);
        const response = await fetch(`${driver.url}/status`);
        return response.ok;
      },
      { what: "WebKitWebDriver", timeout: WAIT_LIMIT_MS },
    );
    return driver;
  }

  constructor(child, url, composited) {
    this.child = child;
    this.url = url;
    this.composited = composited;
  }

  async request(method, route, body) {
    const response = await fetch(`${this.url}${route}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    return payload.value;
  }

  /**
   * Starts the app under automation and returns its session. `args` are extra command-line
   * arguments; "--automation" comes first unless `automation` is false. `binary` defaults to
   * appBinary(). Fails after `timeout` ms without a session, or when `signal` aborts.
   */
  async newSession({ binary = appBinary(), args = [], automation = true, timeout = 2 * WAIT_LIMIT_MS, signal } = {}) {
    const capabilities = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: automation ? ["--automation", ...args] : args },
        },
      },
    };
    const controller = signal ? AbortSignal.any([signal, AbortSignal.timeout(timeout)]) : AbortSignal.timeout(timeout);
    const response = await fetch(`${this.url}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(capabilities),
      signal: controller,
    });
    const payload = await response.json();
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    return new Session(this, payload.value.sessionId, payload.value.capabilities);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGTERM");
      await exited;
    }
    // An app the driver started may outlive it holding the driver's stderr open.
    this.child.stderr.destroy();
  }
}

/** One WebDriver session: the app's window and its web view. */
export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  request(method, route, body) {
    return this.driver.request(method, `/session/${this.id}${route}`, body);
  }

  /** Runs a script body in the page; `arguments` holds args. */
  execute(script, args = []) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  /**
   * Runs an async script body: its last argument is the callback that ends it. With a
   * function, its source is called with args and its promise awaited, so that
   * `session.run(async (a) => ...)` reads naturally.
   */
  executeAsync(script, args = []) {
    return this.request("POST", "/execute/async", { script, args });
  }

  run(fn, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: value === undefined ? null : value }),
              (error) => done({ thrown: String(error && error.stack ? error.stack : error) }));`;
    return this.executeAsync(body, args).then((result) => {
      if (result && "thrown" in result) throw new Error(`page script failed: ${result.thrown}`);
      return result?.ok;
    });
  }

  setTimeouts(timeouts) {
    return this.request("POST", "/timeouts", timeouts);
  }

  url() {
    return this.request("GET", "/url");
  }

  title() {
    return this.request("GET", "/title");
  }

  navigate(url) {
    return this.request("POST", "/url", { url });
  }

  /** The page's screenshot as PNG bytes. */
  async screenshot() {
    if (!this.driver.composited) throw new Error("a screenshot needs a driver started with { composited: true }");
    return Buffer.from(await this.request("GET", "/screenshot"), "base64");
  }

  windowRect() {
    return this.request("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.request("POST", "/window/rect", rect);
  }

  async findElement(selector) {
    const value = await this.request("POST", "/element", { using: "css selector", value: selector });
    return Object.values(value)[0];
  }

  /**
   * Clicks the element as soon as it can take a click. An element the page has just added may
   * not be drawn yet (rows off screen skip their layout until the next frame), and the driver
   * calls it not interactable until then; a user could not click it before either.
   */
  async click(elementId) {
    const deadline = Date.now() + 10_000;
    for (;;) {
      try {
        return await this.request("POST", `/element/${elementId}/click`, {});
      } catch (error) {
        if (error.error !== "element not interactable" || Date.now() > deadline) throw error;
        await sleep(50);
      }
    }
  }

  /** Types into an element (WebDriver key codes such as Keys.enter included). */
  sendKeys(elementId, text) {
    return this.request("POST", `/element/${elementId}/value`, { text });
  }

  /**
   * A real mouse click in the element's centre with keys held (Keys.control...), by the
   * given button (0 primary, 1 middle, 2 secondary).
   */
  async clickWithKeys(elementId, keys = [], button = 0) {
    const hold = keys.map((value) => ({ type: "keyDown", value }));
    const release = keys.map((value) => ({ type: "keyUp", value })).reverse();
    const pauses = (n) => Array.from({ length: n }, () => ({ type: "pause" }));
    await this.performActions([
      { type: "key", id: "keyboard", actions: [...hold, ...pauses(3), ...release] },
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          ...pauses(hold.length),
          { type: "pointerMove", origin: { [ELEMENT]: elementId }, x: 0, y: 0 },
          { type: "pointerDown", button },
          { type: "pointerUp", button },
          ...pauses(release.length),
        ],
      },
    ]);
    await this.releaseActions();
  }

  /** Makes the frame element `elementId` the context of later commands; null returns to the top page. */
  switchToFrame(elementId) {
    return this.request("POST", "/frame", { id: elementId === null ? null : { [ELEMENT]: elementId } });
  }

  /** Presses and releases each key in turn (WebDriver key codes such as Keys.tab included). */
  pressKeys(...keys) {
    const actions = keys.flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    return this.performActions([{ type: "key", id: "keyboard", actions }]);
  }

  performActions(actions) {
    return this.request("POST", "/actions", { actions });
  }

  releaseActions() {
    return this.request("DELETE", "/actions");
  }

  /**
   * Waits until the app's own page has loaded (document complete). A new window holds an
   * empty page, already complete, until the app's page replaces it.
   */
  waitForLoad({ timeout = WAIT_LIMIT_MS } = {}) {
    return waitFor(
      () => this.execute("return location.href.startsWith('mirovane://localhost/') && document.readyState === 'complete'"),
      { timeout, what: "the app's page to load" },
    );
  }

  closeWindow() {
    return this.request("DELETE", "/window");
  }

  async delete() {
    try {
      await this.driver.request("DELETE", `/session/${this.id}`);
    } catch {
      // The app may already be gone (its window closed); the driver forgets the session anyway.
    }
  }
}

/**
 * Starts WebKitWebDriver and one app session, runs `body(session, driver)`, and always ends
 * both. Use in tests: `await withApp(async (app) => { ... })`.
 */
export async function withApp(body, options = {}) {
  const driver = await Driver.start();
  let session;
  try {
    session = await driver.newSession(options);
    await session.waitForLoad();
    return await body(session, driver);
  } finally {
    if (session) await session.delete();
    await driver.stop();
  }
}
