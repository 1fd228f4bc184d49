import { describe, expect, it } from "vitest";
import {
  deliveryInput,
  emptyFilesDraft,
  emptyMailDraft,
  filesDraftDiffers,
  filesInput,
  mailDraftDiffers,
  mailInput,
  securityChange,
  sessionSubmission,
  sessionWebdav,
} from "./delivery";
import { storedSession } from "./testing/fakes";
import type { DeliverySettings, FileStorage, MailServer } from "./types";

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

const folder: FileStorage = {
  url: "https://cloud.mirovane.example/remote.php/dav/files/user/",
  username: "user",
  caFile: "",
  passwordStored: true,
};
const filesDraft = { url: folder.url, username: "user", password: "", caFile: "" };

describe("the file storage draft", () => {
  it("is stored with its address trimmed and its password only when typed", () => {
    expect(filesInput(filesDraft)).toEqual({ files: { url: folder.url, username: "user", caFile: "" } });
    expect(filesInput({ ...filesDraft, url: ` ${folder.url} ` })).toEqual({ files: { url: folder.url, username: "user", caFile: "" } });
    expect(filesInput({ ...filesDraft, password: " p " })).toMatchObject({ files: { password: " p " } });
    expect(filesInput({ ...filesDraft, url: "  " })).toEqual({ files: null });
  });

  it("is what is stored until a field or the password changes", () => {
    const stored: DeliverySettings = { mail: null, files: folder };
    expect(filesDraftDiffers(filesDraft, stored)).toBe(false);
    expect(filesDraftDiffers({ ...filesDraft, url: `${folder.url} ` }, stored)).toBe(false);
    expect(filesDraftDiffers({ ...filesDraft, url: "https://other.example/dav/" }, stored)).toBe(true);
    expect(filesDraftDiffers({ ...filesDraft, username: "someone" }, stored)).toBe(true);
    expect(filesDraftDiffers({ ...filesDraft, caFile: "/etc/ssl/ca.pem" }, stored)).toBe(true);
    expect(filesDraftDiffers({ ...filesDraft, password: "x" }, stored)).toBe(true);
    expect(filesDraftDiffers({ ...filesDraft, url: "" }, stored)).toBe(true);
  });

  it("with no storage stored, differs once an address is given", () => {
    const none: DeliverySettings = { mail: null, files: null };
    expect(filesDraftDiffers(emptyFilesDraft, none)).toBe(false);
    expect(filesDraftDiffers(emptyFilesDraft, null)).toBe(false);
    expect(filesDraftDiffers({ ...emptyFilesDraft, username: "u", password: "p" }, none)).toBe(false);
    expect(filesDraftDiffers(filesDraft, none)).toBe(true);
    expect(filesDraftDiffers(filesDraft, null)).toBe(true);
  });
});

describe("what a save sends", () => {
  const both: DeliverySettings = { mail: stored, files: folder };
  const as = { mail: draft, files: filesDraft };

  it("leaves out the parts as stored", () => {
    expect(deliveryInput(as, both)).toEqual({ settings: {} });
    expect(deliveryInput({ ...as, files: { ...filesDraft, password: "p" } }, both)).toEqual({
      settings: { files: { url: folder.url, username: "user", caFile: "", password: "p" } },
    });
  });

  it("sends every part while nothing stored is known, but not an empty one", () => {
    expect(deliveryInput(as, null)).toEqual({
      settings: {
        mail: { host: "smtp.mirovane.example", port: 587, security: "starttls", username: "user", from: "", caFile: "" },
        files: { url: folder.url, username: "user", caFile: "" },
      },
    });
    expect(deliveryInput({ mail: emptyMailDraft, files: emptyFilesDraft }, null)).toEqual({ settings: {} });
  });

  it("removes a stored part whose server or address is cleared", () => {
    expect(deliveryInput({ ...as, files: { ...filesDraft, url: "" } }, both)).toEqual({ settings: { files: null } });
    expect(deliveryInput({ mail: { ...draft, host: "" }, files: { ...filesDraft, url: "" } }, both)).toEqual({
      settings: { mail: null, files: null },
    });
  });

  it("sends only the parts asked for", () => {
    const changed = { mail: { ...draft, port: "465" }, files: { ...filesDraft, username: "someone" } };
    expect(deliveryInput(changed, both, ["files"])).toEqual({ settings: { files: { url: folder.url, username: "someone", caFile: "" } } });
    expect(Object.keys((deliveryInput(changed, both, ["mail"]) as { settings: object }).settings)).toEqual(["mail"]);
  });

  it("says what keeps a part asked for from being saved", () => {
    const badPort = { ...as, mail: { ...draft, port: "0" } };
    expect(deliveryInput(badPort, both)).toEqual({ problem: "The mail server's port must be between 1 and 65535" });
    expect(deliveryInput(badPort, both, ["files"])).toEqual({ settings: {} });
  });
});

describe("the session's WebDAV folder", () => {
  const withServices = (services: unknown) => ({ ...storedSession, services });
  const webdav = { url: "https://files.mirovane.example/dav/demo/", username: "demo@mirovane.example" };

  it("is read from services.files.webdav", () => {
    expect(sessionWebdav(withServices({ files: { status: "active", webdav } }))).toEqual(webdav);
    expect(sessionWebdav(withServices({ files: { webdav: { url: webdav.url } } }))).toEqual({ url: webdav.url, username: "" });
  });

  it.each([
    ["no session", null],
    ["null services", withServices(null)],
    ["a files service without a folder", withServices({ files: { status: "active" } })],
    ["a files service that is no object", withServices({ files: "active" })],
    ["an address that is no text", withServices({ files: { webdav: { url: 5, username: "u" } } })],
    ["an empty address", withServices({ files: { webdav: { url: "", username: "u" } } })],
  ])("is none for %s", (_, session) => {
    expect(sessionWebdav(session)).toBeNull();
  });
});
