// The web process runs in WebKit's bubblewrap sandbox: other mount, PID and network
// namespaces than the app (and another user namespace for a user who is not root), no view
// of the user's home, and automation still works. Where the sandbox cannot start, the app
// refuses to start unless it is allowed to run without it. Run inside tests/with-session.sh
// under xvfb-run, as root (the unprivileged case runs the app as the user "nobody").
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Driver, appBinary, waitFor } from "./lib/webdriver.mjs";
import { makeOwnHome, recordingBinary, requireThrowawaySession } from "./lib/desktop.mjs";
import { removeHome } from "./lib/ui.mjs";
import { processInfo, webProcessesOf } from "./lib/procfs.mjs";

requireThrowawaySession();

const home = makeOwnHome("mirovane-sandbox-home-");
const secretFile = path.join(home, "private-notes.txt");
fs.writeFileSync(secretFile, "only the user may read this\n");

const namespace = (pid, kind) => fs.readlinkSync(`/proc/${pid}/ns/${kind}`);
/** What a process sees at `file` in its own mount namespace: the text, or the error code. */
function seenBy(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/root${file}`, "utf8");
  } catch (error) {
    return error.code;
  }
}
/** Every process below `pid`. */
function descendants(pid) {
  const all = fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number);
  const found = [];
  const pending = [pid];
  while (pending.length > 0) {
    const parent = pending.pop();
    for (const p of all) if (processInfo(p)?.ppid === parent) (found.push(p), pending.push(p));
  }
  return found;
}
const effectiveCapabilities = (pid) => fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^CapEff:\s+(\w+)$/m)[1];

describe("the web process's sandbox", { timeout: 300_000 }, () => {
  let driver;
  let app;
  let recorder;

  before(async () => {
    recorder = recordingBinary();
    driver = await Driver.start();
    app = await driver.newSession({ binary: recorder.binary });
    await app.waitForLoad();
    await app.setTimeouts({ script: 60_000 });
  });

  after(async () => {
    await app?.delete();
    await driver?.stop();
    await recorder?.stop();
    await removeHome(home);
    if (recorder) fs.rmSync(path.dirname(recorder.binary), { recursive: true, force: true });
  });

  test("the web process has namespaces of its own and cannot see the home, and automation drives it", async (t) => {
    const appPid = await recorder.pid();
    const [webPid] = await waitFor(() => webProcessesOf(appPid).length > 0 && webProcessesOf(appPid), { what: "the web process" });
    assert.notEqual(processInfo(webPid).ppid, appPid, "the web process is started through bubblewrap");
    for (const kind of ["mnt", "pid", "net", "uts"]) {
      assert.notEqual(namespace(webPid, kind), namespace(appPid, kind), `${kind} namespace`);
    }
    // Run as root, bubblewrap needs no user namespace and makes none; the case of an ordinary
    // user is the next test.
    t.diagnostic(`user namespace: app ${namespace(appPid, "user")}, web process ${namespace(webPid, "user")}`);
    // The app sees the file; the web process's file system has no such path at all.
    assert.equal(seenBy(appPid, secretFile), "only the user may read this\n");
    assert.equal(seenBy(webPid, secretFile), "ENOENT");
    assert.equal(seenBy(webPid, path.join(home, "Documents")), "ENOENT");
    assert.notEqual(seenBy(webPid, "/etc/hostname"), "ENOENT", "the web process sees the system's files");

    // Automation, the app's scheme and the bridge all work from inside the sandbox.
    assert.equal(await app.url(), "mirovane://localhost/index.html");
    const identity = await app.run(() => window.mirovaneBridge.invoke("get_device_identity", {}));
    assert.match(identity.deviceId, /^mow-/);
  });

  test("without a GPU render node, neither the app nor its web process draws with software GL", async (t) => {
    const renderNode = fs.existsSync("/dev/dri") && fs.readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
    if (renderNode) return t.skip("this machine has a GPU: WebKit composites on it");
    const appPid = await recorder.pid();
    const [webPid] = await waitFor(() => webProcessesOf(appPid).length > 0 && webProcessesOf(appPid), { what: "the web process" });
    // The page has painted by the time the bridge answers. Software GL draws on threads of
    // its own ("llvmpipe-0"...), started with its first context.
    await app.run(() => window.mirovaneBridge.invoke("get_device_identity", {}));
    const threads = (pid) => fs.readdirSync(`/proc/${pid}/task`).map((task) => fs.readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim());
    for (const [label, pid] of [["app", appPid], ["web process", webPid]]) {
      assert.deepEqual(threads(pid).filter((name) => name.startsWith("llvmpipe")), [], `${label}: software GL threads`);
    }
  });

  test("run by an ordinary user, the web process is in another user namespace without capabilities", async () => {
    // The app as "nobody", with a home, a runtime folder and a session bus of its own and the
    // display's cookie.
    const userHome = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-sandbox-user-"));
    for (const dir of [".config", "Documents", "run"]) fs.mkdirSync(path.join(userHome, dir), { mode: 0o700 });
    fs.writeFileSync(path.join(userHome, ".config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    fs.writeFileSync(path.join(userHome, "private-notes.txt"), "nobody's notes\n");
    const env = { HOME: userHome, DISPLAY: process.env.DISPLAY, PATH: "/usr/bin:/bin", XDG_RUNTIME_DIR: path.join(userHome, "run") };
    if (process.env.XAUTHORITY) {
      fs.copyFileSync(process.env.XAUTHORITY, path.join(userHome, ".Xauthority"));
      env.XAUTHORITY = path.join(userHome, ".Xauthority");
    }
    spawnSync("chown", ["-R", "nobody:nogroup", userHome]);
    const shot = path.join(userHome, "shot.png");
    const child = spawn(
      "setpriv",
      ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "dbus-run-session", "--", appBinary(), `--screenshot=${shot}`],
      { env, stdio: ["ignore", "ignore", "pipe"], detached: true },
    );
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    try {
      // A hang limit: the page is painted within seconds even on a loaded machine.
      await waitFor(() => fs.existsSync(shot) || child.exitCode !== null, { what: "the page to load", timeout: 60_000 });
      assert.equal(child.exitCode, null, `the app ended: ${stderr}`);
      const pid = descendants(child.pid).find((p) => processInfo(p)?.name.startsWith("mirovane-offli"));
      assert.ok(pid, "the app's process");
      const [webPid] = webProcessesOf(pid);
      assert.ok(webPid, "a web process");
      for (const kind of ["user", "mnt", "pid", "net"]) {
        assert.notEqual(namespace(webPid, kind), namespace(pid, kind), `${kind} namespace`);
      }
      assert.equal(effectiveCapabilities(webPid), "0000000000000000");
      assert.equal(seenBy(pid, path.join(userHome, "private-notes.txt")), "nobody's notes\n");
      assert.equal(seenBy(webPid, path.join(userHome, "private-notes.txt")), "ENOENT");
    } finally {
      // The whole group: setpriv became dbus-run-session, which does not pass signals on.
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {}
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      fs.rmSync(userHome, { recursive: true, force: true });
    }
  });

  test("where bubblewrap cannot make namespaces the app refuses to start, unless allowed", async () => {
    // As an ordinary user inside a user namespace that may make no further ones, bubblewrap
    // fails as it does on a system without unprivileged user namespaces. The session bus would
    // not know that user (its credentials say root), so there is none: the window needs none.
    // Nor an accessibility bus: without a session bus GTK looks for one through the display,
    // where the app of the test before may have left the address of a bus that is gone.
    const noBus = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/mirovane-no-bus", NO_AT_BRIDGE: "1" };
    const confined = (extraEnv, args = []) =>
      spawnSync("bwrap", ["--unshare-user", "--uid", "65534", "--gid", "65534", "--disable-userns", "--die-with-parent", "--dev-bind", "/", "/", "--", appBinary(), ...args], {
        env: { ...process.env, ...noBus, ...extraEnv },
        encoding: "utf8",
        timeout: 120_000,
      });
    const refused = confined({});
    assert.equal(refused.status, 101, refused.stderr);
    const lines = refused.stderr.split("\n").filter(Boolean);
    assert.equal(lines.length, 1, refused.stderr);
    assert.match(lines[0], /the web view's sandbox cannot start \(.*\); pass --allow-unsandboxed or set MIROVANE_ALLOW_UNSANDBOXED=1/);

    for (const [label, extraEnv, args] of [
      ["the variable", { MIROVANE_ALLOW_UNSANDBOXED: "1" }, []],
      ["the option", {}, ["--allow-unsandboxed"]],
    ]) {
      const shot = path.join(home, `unsandboxed-${label.replace(" ", "-")}.png`);
      const child = spawn(
        "bwrap",
        ["--unshare-user", "--uid", "65534", "--gid", "65534", "--disable-userns", "--die-with-parent", "--dev-bind", "/", "/", "--", appBinary(), `--screenshot=${shot}`, ...args],
        { env: { ...process.env, ...noBus, ...extraEnv }, stdio: ["ignore", "ignore", "pipe"] },
      );
      let stderr = "";
      child.stderr.on("data", (chunk) => (stderr += chunk));
      try {
        // A hang limit: the page is painted within seconds even on a loaded machine.
        await waitFor(() => fs.existsSync(shot) || child.exitCode !== null, { what: `the page (${label})`, timeout: 60_000 });
        assert.equal(child.exitCode, null, `${label}: the app ended: ${stderr}`);
        assert.match(stderr, /the web view's sandbox cannot start \(.*\); running without it as allowed\n/, label);
      } finally {
        child.kill("SIGTERM");
        await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      }
    }
  });
});
