import { describe, expect, it } from "vitest";
import { documentSyncState, formatModified, formatSize, mailboxIcon } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [1024 * 1024 * 2.25, "2.3 MB"],
    [5 * 1024 * 1024 * 1024, "5120.0 MB"],
  ])("%d bytes -> %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatModified", () => {
  it.each([0, undefined, null])("%s is new", (value) => {
    expect(formatModified(value)).toBe("new");
  });

  // The test run's local time zone is Asia/Manila (UTC+8, no daylight saving).
  it.each([
    [1_700_000_000, "Nov 15, 06:13 AM"],
    [1_704_110_400, "Jan 1, 08:00 PM"],
    [1, "Jan 1, 08:00 AM"],
  ])("%d is written in local time without year or seconds", (seconds, text) => {
    expect(formatModified(seconds)).toBe(text);
  });
});

describe("documentSyncState", () => {
  it.each([
    ["local_pending", "local pending"],
    ["synced", "synced"],
    ["uploading", "uploading"],
    ["a_b_c", "a b_c"],
    ["queued", "queued"],
    ["_x", " x"],
    ["", ""],
  ])("%j -> %j", (state, text) => {
    expect(documentSyncState(state)).toBe(text);
  });
});

describe("mailboxIcon", () => {
  it.each([
    ["Inbox", "inbox"],
    ["Sent", "send"],
    ["Drafts", "pen-line"],
    ["Archive", "archive"],
    ["Trash", "archive"],
    ["Outbox", "send"],
    ["inbox", "mail"],
    ["OUTBOX", "mail"],
    ["Spam", "mail"],
    ["constructor", "mail"],
    ["", "mail"],
  ])("%j -> %s", (name, icon) => {
    expect(mailboxIcon(name)).toBe(icon);
  });
});
