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

/** The ids of the WebKit web processes whose parent is `pid`, lowest first. */
export function webProcessesOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const info = processInfo(Number(entry));
    if (info && info.ppid === pid && info.name.startsWith("WebKitWebProces")) found.push(Number(entry));
  }
  return found.sort((a, b) => a - b);
}
