// The desktop around the app in a throwaway session: its windows as the X server and window
// manager see them, a stand-in default handler for web and mail links, and the app started
// directly (without the driver).
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { appBinary, waitFor } from "./webdriver.mjs";
import { isAlive } from "./procfs.mjs";

const run = promisify(execFile);

/** Refuses to touch a real home: the tests write desktop settings into $HOME. */
/**
 * Makes a home of the calling file's own (a user-dirs file naming $HOME/Documents, XDG folders
 * inside it) and points this process's environment, and so the app it starts, at it.
 */
export function makeOwnHome(prefix) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const dir of [".config", ".local/share", ".cache", "Documents"]) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  Object.assign(process.env, {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
  });
  return home;
}

export function requireThrowawaySession() {
  if (process.env.MIROVANE_IN_SESSION !== "1") {
    throw new Error("run the end-to-end tests through tests/with-session.sh (a throwaway HOME and session bus)");
  }
  if (!process.env.DISPLAY) throw new Error("the end-to-end tests need an X display (run them under xvfb-run)");
}

/** The process id of the connection that owns `name` on the session bus, or undefined. */
export async function nameOwnerPid(name) {
  try {
    const { stdout } = await run("gdbus", [
      "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name,
    ]);
    return Number(stdout.match(/\(uint32 (\d+),\)/)?.[1]) || undefined;
  } catch {
    return undefined;
  }
}

/** The X id of the first top-level window with this title, or undefined. */
export async function findWindow(title) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  for (const line of stdout.split("\n")) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (match && match[2] === title && Number(match[3]) > 10) return match[1];
  }
  return undefined;
}

/** Title, size, minimum size, role, class and icon sizes of a window, from X properties. */
export async function windowFacts(id) {
  const [{ stdout: info }, { stdout: props }] = await Promise.all([
    run("xwininfo", ["-id", id]),
    run("xprop", ["-id", id]),
  ]);
  const number = (re, text) => {
    const m = text.match(re);
    return m ? Number(m[1]) : undefined;
  };
  const min = props.match(/program specified minimum size: (\d+) by (\d+)/);
  const title = props.match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m);
  const role = props.match(/^WM_WINDOW_ROLE\(STRING\) = "(.*)"$/m);
  const icons = [...props.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
  return {
    title: title?.[1],
    width: number(/Width: (\d+)/, info),
    height: number(/Height: (\d+)/, info),
    minWidth: min ? Number(min[1]) : undefined,
    minHeight: min ? Number(min[2]) : undefined,
    role: role?.[1],
    icons,
  };
}

/**
 * Installs a default handler for http, https, mailto and tel links that only writes each
 * address it is given to a file. Call before the app starts (the desktop's handler choice is
 * read when the app first opens a link).
 */
export function installLinkRecorder() {
  requireThrowawaySession();
  const home = os.homedir();
  const dataHome = process.env.XDG_DATA_HOME ?? path.join(home, ".local/share");
  const configHome = process.env.XDG_CONFIG_HOME ?? path.join(home, ".config");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-links-"));
  const log = path.join(dir, "opened.txt");
  const script = path.join(dir, "record-link.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dataHome, "applications"), { recursive: true });
  const schemes = ["http", "https", "mailto", "tel"];
  fs.writeFileSync(
    path.join(dataHome, "applications", "mirovane-link-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Link recorder",
      `Exec=${script} %u`,
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s}`).join(";")};`,
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  fs.mkdirSync(configHome, { recursive: true });
  fs.writeFileSync(
    path.join(configHome, "mimeapps.list"),
    ["[Default Applications]", ...schemes.map((s) => `x-scheme-handler/${s}=mirovane-link-recorder.desktop`), ""].join(
      "\n",
    ),
  );
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
  return {
    /** The addresses opened so far, in order. */
    opened,
    /**
     * Waits until `address` has been opened and every launch of the recorder has ended, and
     * returns the addresses opened. The app starts the handler for each link it lets through
     * in the order it decides them, so once a link opened last is recorded and no recorder is
     * left running, every link decided before it has been recorded too, if it was let through.
     */
    async through(address) {
      await waitFor(() => opened().includes(address), { what: `the link handler given ${address}` });
      await waitFor(() => !runningScript(script), { what: "the link handler's launches to end" });
      return opened();
    },
  };
}

/** Whether a process runs the script at `file` (its command line names it). */
export function runningScript(file) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
    } catch {
      continue; // gone
    }
    if (cmdline.split("\0").includes(file)) return true;
  }
  return false;
}

/**
 * Starts the app directly with these arguments and environment changes (a value of
 * undefined removes a variable). Resolves `exited` with { code, signal, stderr }.
 */
export function startApp(args = [], envChanges = {}) {
  const env = { ...process.env };
  for (const [key, value] of Object.entries(envChanges)) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  const child = spawn(appBinary(), args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", (chunk) => (stdout += chunk));
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve({ code, signal, stderr, stdout })),
  );
  return {
    child,
    exited,
    /** What the app has written so far. */
    output: () => ({ stdout, stderr }),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

/**
 * An executable that runs the app with its arguments and records the app's process id and
 * exit status, for a driver that starts the binary itself. Returns
 * { binary, pid(), status(), stop() }: stop() ends an app the driver left behind.
 */
export function recordingBinary() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirovane-app-"));
  const statusFile = path.join(dir, "status");
  const pidFile = path.join(dir, "pid");
  const binary = path.join(dir, "mirovane-offline-workspace");
  fs.writeFileSync(
    binary,
    [
      "#!/bin/sh",
      `'${appBinary()}' "$@" &`,
      "pid=$!",
      `echo $pid > '${pidFile}'`,
      // A driver that stops this wrapper stops the app with it.
      "trap 'kill $pid 2>/dev/null' TERM INT",
      "wait $pid; status=$?",
      "while kill -0 $pid 2>/dev/null; do wait $pid; status=$?; done",
      `echo $status > '${statusFile}'`,
      "",
    ].join("\n"),
    { mode: 0o755 },
  );
  const read = (file) => fs.existsSync(file) && fs.readFileSync(file, "utf8").trim();
  return {
    binary,
    pid: () => waitFor(() => Number(read(pidFile)) || undefined, { what: "the app's start" }),
    status: () => waitFor(() => read(statusFile), { what: "the app's exit" }),
    async stop() {
      const pid = Number(read(pidFile));
      if (!pid || !isAlive(pid)) return;
      process.kill(pid, "SIGTERM");
      // The wrapper may be gone already (a driver kills it): watch the app itself.
      await waitFor(() => !isAlive(pid), { what: "the app's exit" });
    },
  };
}

/**
 * Watches `folders` as the app's workspace watch does (tests/e2e/lib/inotify_mirror.py):
 * resolves once they are watched, with { events, stop() }; `events` grows with one
 * { folder, name, mask } per event, in the order the kernel queued them.
 */
export async function watchFolders(folders) {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const child = spawn("/usr/bin/python3", [path.join(here, "inotify_mirror.py"), ...folders], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  const events = [];
  let ready = false;
  let buffered = "";
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    const lines = buffered.split("\n");
    buffered = lines.pop();
    for (const line of lines) {
      if (line === "ready") ready = true;
      else events.push(JSON.parse(line));
    }
  });
  await waitFor(
    () => {
      if (child.exitCode !== null) throw new Error(`the folder watch ended: ${stderr}`);
      return ready;
    },
    { what: "the folder watch" },
  );
  return {
    events,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await exited;
    },
  };
}
