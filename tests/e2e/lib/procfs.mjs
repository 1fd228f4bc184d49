// Processes as /proc shows them: the resident size of a process and the WebKit web processes
// that the app started. Linux only.
import fs from "node:fs";

/** { rss, hwm } of a process in KiB (VmRSS and VmHWM of /proc/PID/status). */
export function processMemory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => {
    const match = status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, "m"));
    if (!match) throw new Error(`no ${name} for process ${pid}`);
    return Number(match[1]);
  };
  return { rss: field("VmRSS"), hwm: field("VmHWM") };
}

/** The parent id and the command name of a process, or undefined when it is gone. */
export function processInfo(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    // The name is in parentheses and may hold spaces or parentheses itself.
    const open = stat.indexOf("(");
    const close = stat.lastIndexOf(")");
    const rest = stat.slice(close + 2).split(" ");
    return { name: stat.slice(open + 1, close), ppid: Number(rest[1]) };
  } catch {
    return undefined;
  }
}

/**
 * The ids of the WebKit web processes that `pid` started, lowest first: its children, or
 * deeper descendants where the web process runs in its bubblewrap sandbox.
 */
export function webProcessesOf(pid) {
  const children = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const info = processInfo(Number(entry));
    if (!info) continue;
    names.set(Number(entry), info.name);
    if (!children.has(info.ppid)) children.set(info.ppid, []);
    children.get(info.ppid).push(Number(entry));
  }
  const found = [];
  const pending = [...(children.get(pid) ?? [])];
  while (pending.length > 0) {
    const next = pending.pop();
    if (names.get(next).startsWith("WebKitWebProces")) found.push(next);
    pending.push(...(children.get(next) ?? []));
  }
  return found.sort((a, b) => a - b);
}

/** Whether a process of this id is running (or a zombie not yet reaped). */
export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
