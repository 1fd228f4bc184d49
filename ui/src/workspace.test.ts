import { describe, expect, it } from "vitest";
import { iconNames } from "./icons";
import { emptySnapshot, navigationItems, totals, viewLabel } from "./workspace";
import type { WorkspaceSnapshot } from "./types";

describe("navigation", () => {
  it("lists the seven views in order with their icons", () => {
    expect(navigationItems.map((item) => [item.key, item.label, item.icon])).toEqual([
      ["workspace", "Workspace", "monitor-check"],
      ["mail", "Mail", "mail"],
      ["files", "Files", "folder-open"],
      ["office", "Office", "file-text"],
      ["sync", "Sync", "refresh-ccw"],
      ["support", "Support", "message-square-text"],
      ["settings", "Settings", "settings"],
    ]);
  });

  it.each([
    ["sync", "Sync"],
    ["settings", "Settings"],
    ["Settings", "Workspace"],
    ["unknown", "Workspace"],
    ["", "Workspace"],
  ])("viewLabel(%j) is %s", (key, label) => {
    expect(viewLabel(key)).toBe(label);
  });

  it("carries exactly the 42 icons of the interface", () => {
    expect([...iconNames].sort()).toEqual(
      [
        "archive", "bug", "check", "circle-alert", "circle-check", "circle-question-mark", "circle-x", "clock", "cloud",
        "cloud-off", "external-link", "file-text", "folder-open", "folder-search", "inbox", "info", "key-round", "loader-circle",
        "lock-keyhole", "log-out", "mail", "message-square-text", "monitor-check", "pen-line", "pencil",
        "plug-zap", "refresh-ccw", "rotate-cw", "save", "search", "send", "server", "settings", "shield-check",
        "square-pen", "trash", "triangle-alert", "undo-2", "user-round", "wifi", "wifi-off", "x",
      ].sort(),
    );
  });
});

describe("totals", () => {
  it("is all zero for the empty snapshot", () => {
    expect(totals(emptySnapshot)).toEqual({ folders: 0, documents: 0, mail: 0, queued: 0 });
  });

  it("counts folders, documents and jobs and sums the mailbox counts", () => {
    const snapshot: WorkspaceSnapshot = {
      ...emptySnapshot,
      folders: [
        { name: "Documents", path: "/w/Documents", item_count: 9 },
        { name: "Mail", path: "/w/Mail", item_count: 7 },
      ],
      documents: [{ name: "a.odt", kind: "document", path: "/w/Documents/a.odt", size_bytes: 1, modified_at: 1, sync_state: "local_pending" }],
      mailboxes: [
        { name: "Inbox", count: 3, unread: 3, sync_state: "local" },
        { name: "Drafts", count: 1, unread: 0, sync_state: "local" },
        { name: "Outbox", count: 2, unread: 0, sync_state: "queued" },
      ],
      sync_queue: [
        { id: "1", title: "t", detail: "d", state: "queued" },
        { id: "2", title: "t", detail: "d", state: "queued" },
      ],
    };
    expect(totals(snapshot)).toEqual({ folders: 2, documents: 1, mail: 6, queued: 2 });
  });

  it("counts as queued sync only the jobs not yet done, whatever else their state", () => {
    const states = ["queued", "sending", "sent", "retrying", "failed", "unconfirmed", "uploading", "uploaded", "paused"];
    const snapshot: WorkspaceSnapshot = {
      ...emptySnapshot,
      sync_queue: states.map((state, i) => ({ id: `${i}`, title: "t", detail: "d", state })),
    };
    // All but "sent" and "uploaded".
    expect(totals(snapshot).queued).toBe(7);
    const done = snapshot.sync_queue.filter((job) => job.state === "sent" || job.state === "uploaded");
    expect(totals({ ...emptySnapshot, sync_queue: done }).queued).toBe(0);
  });

  it("starts with every adapter waiting", () => {
    const { initialized, ...texts } = emptySnapshot.status;
    expect(initialized).toBe(false);
    expect(Object.values(texts)).toEqual(["waiting", "waiting", "waiting", "waiting", "waiting"]);
    expect(emptySnapshot.root_dir).toBe("Mirovane Offline Workspace");
  });
});
