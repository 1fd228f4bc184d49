import { describe, expect, it } from "vitest";
import {
  buildSession,
  portalApiBase,
  readErrorText,
  signInBody,
  ticketBody,
  ticketSubmittedText,
  trimTrailingSlashes,
} from "./portal";
import type { CloudSession, WorkspaceSnapshot } from "./types";
import { emptySnapshot } from "./workspace";

describe("portalApiBase", () => {
  it.each([
    ["https://portal.mirovane.example", "https://portal.mirovane.example/api/portal"],
    ["https://portal.mirovane.example/", "https://portal.mirovane.example/api/portal"],
    ["https://portal.mirovane.example///", "https://portal.mirovane.example/api/portal"],
    ["https://host.example/tenant/eu/", "https://host.example/tenant/eu/api/portal"],
    [" https://host.example ", " https://host.example /api/portal"],
    ["http://127.0.0.1:8787", "http://127.0.0.1:8787/api/portal"],
    ["", "/api/portal"],
    ["///", "/api/portal"],
  ])("%j -> %j", (url, base) => {
    expect(portalApiBase(url)).toBe(base);
  });

  it("keeps inner slashes", () => {
    expect(trimTrailingSlashes("https://a.example//b//")).toBe("https://a.example//b");
  });
});

describe("readErrorText", () => {
  const answer = (body: string, status: number, statusText: string) => new Response(body, { status, statusText });

  it.each([
    ['{"error":"Invalid Mirovane ID or password"}', 401, "Unauthorized", "Invalid Mirovane ID or password"],
    ['{"error":""}', 401, "Unauthorized", "Unauthorized"],
    ['{"error":42}', 400, "Bad Request", "Bad Request"],
    ['{"message":"no"}', 500, "Internal Server Error", "Internal Server Error"],
    ['["error"]', 500, "Internal Server Error", "Internal Server Error"],
    ["null", 502, "Bad Gateway", "Bad Gateway"],
    ["<html><body>Gateway timeout</body></html>", 504, "Gateway Timeout", "Gateway Timeout"],
    ["", 503, "", ""],
  ])("body %j with %d %j gives %j", async (body, status, statusText, text) => {
    expect(await readErrorText(answer(body, status, statusText))).toBe(text);
  });
});

const earlier: CloudSession = {
  baseUrl: "https://portal.mirovane.example",
  offlineToken: "old-token",
  user: { email: "ana@mirovane.example", id: "u1", name: "Ana" },
  account: { mirovaneEmail: "ana@mirovane.example" },
  device: { id: "d1" },
  mailAccounts: [{ address: "ana@mirovane.example", provider: "Mirovane Mail" }],
  services: { mail: true },
  savedAt: 100,
};

describe("buildSession", () => {
  const now = 1_700_000_000_999;

  it("builds a fresh session with empty defaults and the trimmed URL", () => {
    const session = buildSession("https://portal.mirovane.example///", "tok", {}, null, now);
    expect(session).toEqual({
      baseUrl: "https://portal.mirovane.example",
      offlineToken: "tok",
      user: { id: "", email: "", name: "" },
      account: { mirovaneEmail: "" },
      device: {},
      mailAccounts: [],
      services: {},
      savedAt: 1_700_000_000,
    });
    expect(Object.keys(session)).toEqual([
      "baseUrl", "offlineToken", "user", "account", "device", "mailAccounts", "services", "savedAt",
    ]);
  });

  it("keeps earlier fields the answer leaves out or sends as null", () => {
    const session = buildSession(earlier.baseUrl, earlier.offlineToken, { user: null, services: undefined }, earlier, now);
    expect(session.user).toEqual(earlier.user);
    expect(session.account).toEqual(earlier.account);
    expect(session.device).toEqual(earlier.device);
    expect(session.mailAccounts).toEqual(earlier.mailAccounts);
    expect(session.services).toEqual(earlier.services);
  });

  it("lets supplied fields replace earlier ones, empty ones included", () => {
    const session = buildSession(
      earlier.baseUrl,
      earlier.offlineToken,
      { mailAccounts: [], services: {}, account: { mirovaneEmail: "new@mirovane.example" } },
      earlier,
      now,
    );
    expect(session.mailAccounts).toEqual([]);
    expect(session.services).toEqual({});
    expect(session.account).toEqual({ mirovaneEmail: "new@mirovane.example" });
    expect(session.user).toEqual(earlier.user);
  });

  it("never takes a token from the answer", () => {
    const session = buildSession(earlier.baseUrl, earlier.offlineToken, { offlineToken: "other" }, earlier, now);
    expect(session.offlineToken).toBe("old-token");
  });

  it("stamps whole seconds, rounded down", () => {
    expect(buildSession("u", "t", {}, null, 1999).savedAt).toBe(1);
  });
});

describe("request bodies", () => {
  const identity = {
    deviceId: "mow-11111111-2222-4333-8444-555555555555",
    deviceName: "workstation",
    devicePublicKey: "mirovane-device-key-66666666-7777-4888-9999-000000000000",
  };

  it("sends the sign-in fields in order, as typed", () => {
    const body = signInBody(" Ana@Mirovane.example ", "p@ss word", identity, "Linux x86_64");
    expect(JSON.stringify(body)).toBe(
      JSON.stringify({
        email: " Ana@Mirovane.example ",
        password: "p@ss word",
        deviceId: identity.deviceId,
        deviceName: "workstation",
        devicePublicKey: identity.devicePublicKey,
        platform: "Linux x86_64",
        appVersion: "0.1.0",
      }),
    );
  });

  it("sends the ticket with its environment and tags", () => {
    const snapshot: WorkspaceSnapshot = {
      ...emptySnapshot,
      root_dir: "/home/ana/Documents/Mirovane Offline Workspace",
      status: {
        ...emptySnapshot.status,
        office_adapter: "office ready",
        mail_adapter: "mail ready",
        sync_adapter: "sync ready",
      },
    };
    const body = ticketBody(
      {
        supportType: "feature",
        supportSeverity: "high",
        supportTitle: "Dark mode",
        supportDescription: "Please add a dark theme.",
        supportSteps: "",
        supportExpected: "dark",
        supportActual: "",
      },
      snapshot,
      false,
      "desktop",
    );
    expect(JSON.stringify(body)).toBe(
      JSON.stringify({
        issueType: "feature",
        severity: "high",
        title: "Dark mode",
        description: "Please add a dark theme.",
        reproductionSteps: "",
        expectedBehavior: "dark",
        actualBehavior: "",
        environment: {
          appVersion: "0.1.0",
          platform: "desktop",
          online: false,
          rootDir: "/home/ana/Documents/Mirovane Offline Workspace",
          officeAdapter: "office ready",
          mailAdapter: "mail ready",
          syncAdapter: "sync ready",
        },
        tags: ["offline-workspace", "feature"],
      }),
    );
  });

  it.each([
    [{ ticket: { ticketKey: "MOW-1042" } }, "MOW-1042 submitted to Mirovane support"],
    [{ ticket: {} }, "Support ticket submitted to Mirovane support"],
    [{}, "Support ticket submitted to Mirovane support"],
    [{ ticket: null }, "Support ticket submitted to Mirovane support"],
    [null, "Support ticket submitted to Mirovane support"],
  ])("ticket answer %j reads %j", (answer, text) => {
    expect(ticketSubmittedText(answer)).toBe(text);
  });
});
