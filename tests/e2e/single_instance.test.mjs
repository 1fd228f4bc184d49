// One window per session, and the window as the desktop sees it: a second launch presents the
// open window and ends with status 0; the window's class matches the launcher; with the
// installed icons the window uses the theme's icon; a desktop's D-Bus activation starts the
// window's executable through the D-Bus service. Run inside tests/with-session.sh under
// xvfb-run (scripts/test.sh does).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { appBinary, repoRoot, waitFor } from "./lib/webdriver.mjs";
import { nameOwnerPid, requireThrowawaySession, startApp, windowFacts } from "./lib/desktop.mjs";
import { isAlive, webProcessesOf } from "./lib/procfs.mjs";

requireThrowawaySession();

const run = promisify(execFile);
const TITLE = "Mirovane Offline Workspace";
const buildDir = path.dirname(appBinary());

// The launcher the build generated: its name is the app id.
function launcher() {
  const dir = path.join(buildDir, "data");
  const name = fs.readdirSync(dir).find((file) => file.endsWith(".desktop"));
  assert.ok(name, `no launcher in ${dir}`);
  const text = fs.readFileSync(path.join(dir, name), "utf8");
  const entry = (key) => text.match(new RegExp(`^${key}=(.*)$`, "m"))?.[1];
  return { appId: name.slice(0, -".desktop".length), startupWmClass: entry("StartupWMClass"), icon: entry("Icon") };
}

/** The mapped top-level windows with the app's title. */
async function appWindows() {
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  const ids = [];
  for (const line of stdout.split("\n")) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(/);
    if (match && match[2] === TITLE) ids.push(match[1]);
  }
  // Only mapped windows count (GTK keeps unmapped helper windows).
  const mapped = [];
  for (const id of ids) {
    const { stdout: info } = await run("xwininfo", ["-id", id]);
    if (/Map State: IsViewable/.test(info)) mapped.push(id);
  }
  return mapped;
}

/**
 * The window of `app` once mapped. An app that ends first fails at once with its status and
 * output; one that shows no window in time fails with the windows there are and its output.
 */
async function windowOf(app, what) {
  const ended = () => app.child.exitCode !== null || app.child.signalCode !== null;
  let found;
  try {
    found = await waitFor(async () => (ended() ? "ended" : (await appWindows())[0]), { timeout: 30_000, what });
  } catch (error) {
    const { stdout } = await run("xwininfo", ["-root", "-children"]).catch(() => ({ stdout: "" }));
    const titles = [...stdout.matchAll(/^\s*0x[0-9a-f]+ (".*?"|\(has no name\))/gm)].map((m) => m[1]);
    throw new Error(`${error.message}; windows: ${titles.join(", ")}; app output: ${JSON.stringify(app.output())}`);
  }
  if (found === "ended") {
    const { exitCode, signalCode } = app.child;
    throw new Error(`the app ended before ${what}: status ${exitCode}, signal ${signalCode}, output ${JSON.stringify(app.output())}`);
  }
  return found;
}

/** Top-level window ids, topmost first (the order xwininfo lists them in). */
async function stackingOrder() {
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  return [...stdout.matchAll(/^\s*(0x[0-9a-f]+) /gm)].map((m) => m[1]);
}

/** The bus reads its service folders again. */
async function reloadBus() {
  await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.ReloadConfig"]);
}

/**
 * How a later launch ended: { code, stdout, stderr }, or "still running" (then stopped) when it
 * had not ended after 30 s. Generous: a later launch takes well under a second, but the machine
 * may be loaded.
 */
async function endOf(launch) {
  const result = await Promise.race([
    launch.exited,
    new Promise((resolve) => setTimeout(() => resolve("still running"), 30_000)),
  ]);
  if (result === "still running") {
    await launch.stop();
    return result;
  }
  return { code: result.code, stdout: result.stdout, stderr: result.stderr };
}

async function xprop(id, property) {
  const { stdout } = await run("xprop", ["-id", id, property]);
  return stdout.trim();
}

describe("one window per session", () => {
  let first;
  let window;

  before(async () => {
    first = startApp([]);
    window = await windowOf(first, "the first window");
    await waitFor(() => webProcessesOf(first.child.pid).length > 0 || undefined, { what: "the web process" });
  });

  after(async () => {
    await first?.stop();
  });

  test("a second launch presents the open window and ends with status 0", async () => {
    // Another window over the app's, so that presenting shows as a raise in the stacking order.
    const cover = spawn("xmessage", ["-geometry", "1400x900+0+0", "covering window"], { stdio: "ignore" });
    try {
      const coverId = await waitFor(async () => {
        const { stdout } = await run("xwininfo", ["-root", "-children"]);
        return stdout.match(/^\s*(0x[0-9a-f]+) "xmessage"/m)?.[1];
      }, { what: "the covering window" });
      await waitFor(async () => {
        const order = await stackingOrder();
        return order.indexOf(coverId) < order.indexOf(window) || undefined;
      }, { what: "the covering window on top" });
      const webProcesses = webProcessesOf(first.child.pid);

      assert.deepEqual(await endOf(startApp([])), { code: 0, stdout: "", stderr: "" });

      await waitFor(async () => {
        const order = await stackingOrder();
        return order.indexOf(window) < order.indexOf(coverId) || undefined;
      }, { what: "the app's window raised over the covering window" });
      assert.deepEqual(await appWindows(), [window], "exactly one window of the app");
      assert.equal(first.child.exitCode, null, "the first app keeps running");
      assert.deepEqual(webProcessesOf(first.child.pid), webProcesses, "no second web view");
    } finally {
      cover.kill();
    }
  });

  test("a second launch hands its start-up notification id to the open window", async () => {
    const id = "mirovane-second-launch_TIME4242";
    const ended = await endOf(startApp([], { DESKTOP_STARTUP_ID: id }));
    assert.equal(ended.code ?? ended, 0);
    // GTK gives the id to the window manager on the client leader window of the open window,
    // which presents itself with the id's time.
    const leader = (await xprop(window, "WM_CLIENT_LEADER")).match(/window id # (0x[0-9a-f]+)/)?.[1];
    assert.ok(leader, "the window names its client leader");
    await waitFor(async () => (await xprop(leader, "_NET_STARTUP_ID")) === `_NET_STARTUP_ID(UTF8_STRING) = "${id}"` || undefined,
      { what: "the start-up notification id on the open window's leader" });
  });

  test("--version, --help and invoke answer themselves while the window is open", async () => {
    const version = await run(appBinary(), ["--version"]);
    assert.match(version.stdout, /^\d+\.\d+\.\d+\n$/);
    const help = await run(appBinary(), ["--help"]);
    assert.match(help.stdout, /invoke COMMAND/);
    const identity = await run(appBinary(), ["invoke", "get_device_identity"]);
    assert.match(identity.stdout, /^\{"deviceId":/);
    assert.deepEqual(await appWindows(), [window]);
  });

  test("an automation run is independent of the open window", async () => {
    const automated = startApp(["--automation"]);
    try {
      const both = await waitFor(async () => {
        const windows = await appWindows();
        return windows.length === 2 ? windows : undefined;
      }, { timeout: 30_000, what: "a second window from the automation run" });
      assert.ok(both.includes(window));
      assert.equal(automated.child.exitCode, null);
    } finally {
      await automated.stop();
    }
  });

  test("the window's class, application id and icon name are the app id", async () => {
    const { appId, startupWmClass, icon } = launcher();
    assert.equal(startupWmClass, appId);
    assert.equal(icon, appId);
    assert.equal(await xprop(window, "WM_CLASS"), `WM_CLASS(STRING) = "${appId}", "${appId}"`);
    assert.equal(await xprop(window, "_GTK_APPLICATION_ID"), `_GTK_APPLICATION_ID(UTF8_STRING) = "${appId}"`);
    // No theme icon is installed in this session: the built-in one.
    assert.deepEqual((await windowFacts(window)).icons, ["32x32"]);
  });
});

test("with the icons installed, the window takes its icon from the theme", async () => {
  const dest = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-icons-"));
  let app;
  try {
    await run("cmake", ["--install", buildDir, "--prefix", "/usr"], { env: { ...process.env, DESTDIR: dest } });
    const share = path.join(dest, "usr", "share");
    app = startApp([], { XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share` });
    const id = await windowOf(app, "the window");
    // GTK gives the window the theme icon at 32 and 64 pixels; the built-in one has 32 only.
    const icons = await waitFor(async () => {
      const found = (await windowFacts(id)).icons;
      return found.length > 1 ? found : undefined;
    }, { what: "the theme's icons on the window" });
    assert.ok(icons.includes("32x32") && icons.includes("64x64"), `icons: ${icons}`);
  } finally {
    await app?.stop();
    fs.rmSync(dest, { recursive: true, force: true });
  }
});

test("a D-Bus activation starts the window's executable as the service, and a later launch presents its window", async () => {
  const { appId } = launcher();
  // The service as the installation writes it, for the build's window executable, in the folder
  // of services that this session's bus reads.
  const windowExecutable = path.join(buildDir, "mirovane-offline-workspace-window");
  const services = path.join(process.env.XDG_DATA_HOME, "dbus-1", "services");
  const service = path.join(services, `${appId}.service`);
  const template = fs.readFileSync(path.join(repoRoot, "data", "dbus-service.in"), "utf8");
  fs.mkdirSync(services, { recursive: true });
  fs.writeFileSync(service, template.replaceAll("@MIROVANE_APP_ID@", appId).replaceAll("@MIROVANE_WINDOW_EXECUTABLE@", windowExecutable));
  let pid;
  try {
    await reloadBus();
    // As a desktop session tells its bus, the services it starts get this display.
    await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.UpdateActivationEnvironment", `{'DISPLAY': '${process.env.DISPLAY}'}`]);
    assert.equal(await nameOwnerPid(appId), undefined, "nobody holds the app id before the activation");
    // What a desktop sends for the D-Bus activatable launcher: the bus starts the service, which
    // answers once its window is open.
    const objectPath = `/${appId.replaceAll(".", "/").replaceAll("-", "_")}`;
    await run("gdbus", ["call", "--session", "--dest", appId, "--object-path", objectPath,
      "--method", "org.freedesktop.Application.Activate", "{}"]);
    pid = await nameOwnerPid(appId);
    assert.ok(pid > 0, "the activated service holds the app id");
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), windowExecutable);
    assert.ok(fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes("--gapplication-service"));
    const window = await waitFor(async () => (await appWindows())[0], { timeout: 30_000, what: "the activated service's window" });
    assert.equal(await xprop(window, "_NET_WM_PID"), `_NET_WM_PID(CARDINAL) = ${pid}`);

    assert.deepEqual(await endOf(startApp([])), { code: 0, stdout: "", stderr: "" });
    assert.deepEqual(await appWindows(), [window], "exactly one window of the app");
    assert.ok(isAlive(pid), "the service keeps running");
  } finally {
    if (pid && isAlive(pid)) {
      process.kill(pid, "SIGTERM");
      await waitFor(() => !isAlive(pid), { what: "the activated service's end" });
    }
    fs.rmSync(service, { force: true });
    await reloadBus();
  }
});
