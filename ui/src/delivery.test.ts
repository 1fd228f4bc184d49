import { describe, expect, it } from "vitest";
import { emptyMailDraft, mailDraftDiffers, mailInput, securityChange, sessionSubmission } from "./delivery";
import { storedSession } from "./testing/fakes";
import type { DeliverySettings, MailServer } from "./types";

const stored: MailServer = {
  host: "smtp.mirovane.example",
  port: 587,
  security: "starttls",
  username: "user",
  from: "",
  caFile: "",
  passwordStored: true,
};
const settings: DeliverySettings = { mail: stored, files: null };
const draft = { host: "smtp.mirovane.example", port: "587", security: "starttls" as const, username: "user", password: "", from: "", caFile: "" };

describe("the mail server draft", () => {
  it("is what is stored until a field or the password changes", () => {
    expect(mailDraftDiffers(draft, settings)).toBe(false);
    expect(mailDraftDiffers({ ...draft, port: " 587 " }, settings)).toBe(false);
    expect(mailDraftDiffers({ ...draft, port: "465" }, settings)).toBe(true);
    expect(mailDraftDiffers({ ...draft, from: "team@mirovane.example" }, settings)).toBe(true);
    expect(mailDraftDiffers({ ...draft, password: "x" }, settings)).toBe(true);
    expect(mailDraftDiffers({ ...draft, port: "" }, settings)).toBe(true);
  });

  it("with no server stored, differs once a server is named", () => {
    const none: DeliverySettings = { mail: null, files: null };
    expect(mailDraftDiffers(emptyMailDraft, none)).toBe(false);
    expect(mailDraftDiffers(emptyMailDraft, null)).toBe(false);
    expect(mailDraftDiffers(draft, none)).toBe(true);
    expect(mailDraftDiffers({ ...draft, host: "  " }, settings)).toBe(true);
  });

  it("is stored with its port as a number and its password only when typed", () => {
    expect(mailInput(draft)).toEqual({
      mail: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "user", from: "", caFile: "" },
    });
    expect(mailInput({ ...draft, password: " p " })).toMatchObject({ mail: { password: " p " } });
    expect(mailInput({ ...draft, host: "" })).toEqual({ mail: null });
    expect(mailInput({ ...draft, port: "65536" })).toEqual({ problem: "The mail server's port must be between 1 and 65535" });
    expect(mailInput({ ...draft, port: "1e3" })).toEqual({ problem: "The mail server's port must be between 1 and 65535" });
  });

  it("moves the port with the security while it is the usual one", () => {
    expect(securityChange(draft, "tls")).toEqual({ security: "tls", port: "465" });
    expect(securityChange({ ...draft, security: "tls", port: "465" }, "none")).toEqual({ security: "none", port: "25" });
    expect(securityChange({ ...draft, port: "2587" }, "tls")).toEqual({ security: "tls" });
  });
});

describe("the session's submission server", () => {
  const withServices = (services: unknown) => ({ ...storedSession, services });

  it("is read from services.mail.submission", () => {
    const submission = { host: "127.0.0.1", port: 2587, security: "starttls", username: "demo@mirovane.example" };
    expect(sessionSubmission(withServices({ mail: { status: "active", submission } }))).toEqual(submission);
    expect(sessionSubmission(withServices({ mail: { submission: { ...submission, username: 5 } } }))).toEqual({
      ...submission,
      username: "",
    });
  });

  it.each([
    ["no session", null],
    ["null services", withServices(null)],
    ["a mail service without a server", withServices({ mail: { status: "active" } })],
    ["a mail service that is no object", withServices({ mail: true })],
    ["a port that is text", withServices({ mail: { submission: { host: "h", port: "25", security: "none" } } })],
    ["a port of 0", withServices({ mail: { submission: { host: "h", port: 0, security: "none" } } })],
    ["a security it does not know", withServices({ mail: { submission: { host: "h", port: 25, security: "ssl" } } })],
  ])("is none for %s", (_, session) => {
    expect(sessionSubmission(session)).toBeNull();
  });
});
