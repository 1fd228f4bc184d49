// The delivery settings as the Settings view edits them: the mail server queued messages are
// submitted to and the storage (a WebDAV folder) documents are uploaded to. The draft holds what
// the user types; the stored settings never hold a password, only whether one is stored.
import type {
  CloudSession,
  DeliverySettings,
  DeliverySettingsInput,
  FileStorage,
  FileStorageInput,
  MailSecurity,
  MailServer,
  MailServerInput,
} from "./types";

/** The mail part of the Delivery panel, as typed. The port is the field's text. */
export interface MailServerDraft {
  host: string;
  port: string;
  security: MailSecurity;
  username: string;
  /** Write-only: never filled in from what is stored; "" keeps the stored password. */
  password: string;
  from: string;
  /** Not shown; kept as stored so that a save does not drop it. */
  caFile: string;
}

/** The file storage part of the Delivery panel, as typed. */
export interface FileStorageDraft {
  /** The WebDAV folder's address. */
  url: string;
  username: string;
  /** Write-only: never filled in from what is stored; "" keeps the stored password. */
  password: string;
  /** Not shown; kept as stored so that a save does not drop it. */
  caFile: string;
}

/** The Delivery panel's parts, as typed. */
export interface DeliveryDraft {
  mail: MailServerDraft;
  files: FileStorageDraft;
}

export type DeliveryPart = keyof DeliveryDraft;
export const deliveryParts: readonly DeliveryPart[] = ["mail", "files"];

export const securityChoices: readonly { value: MailSecurity; label: string }[] = [
  { value: "starttls", label: "STARTTLS" },
  { value: "tls", label: "TLS" },
  { value: "none", label: "None (this computer only)" },
];

/** The usual submission port of each kind of security. */
export const standardPorts: Record<MailSecurity, number> = { starttls: 587, tls: 465, none: 25 };

export const emptyMailDraft: MailServerDraft = {
  host: "",
  port: String(standardPorts.starttls),
  security: "starttls",
  username: "",
  password: "",
  from: "",
  caFile: "",
};

export const emptyFilesDraft: FileStorageDraft = { url: "", username: "", password: "", caFile: "" };

export const emptyDeliveryDraft: DeliveryDraft = { mail: emptyMailDraft, files: emptyFilesDraft };

export const folderAddressPlaceholder = "https://cloud.example/remote.php/dav/files/you/";
export const passwordStoredPlaceholder = "Stored \u2014 type to replace";
export const portRangeText = "The mail server's port must be between 1 and 65535";
export const deliverySavedText = "Delivery settings saved";
export const saveFailedText = (failure: string) => `Could not save the delivery settings: ${failure}`;
export const loadFailedText = (failure: string) => `Could not read the delivery settings: ${failure}`;
export const mailAcceptedText = "The mail server accepted the connection";
export const mailRefusedText = (failure: string) => `The mail server refused: ${failure}`;
export const checkFailedText = (failure: string) => `Could not check the mail server: ${failure}`;
export const storageAcceptedText = "The storage accepted the connection";
export const storageRefusedText = (failure: string) => `The storage refused: ${failure}`;
export const storageCheckFailedText = (failure: string) => `Could not check the storage: ${failure}`;

/** A Save with no part typed in: nothing is stored, not even what the account offers. */
export const nothingTypedText = "Nothing saved: type in a part (its password, say) to store it";

/** How a notice names each part of the panel. */
export const partName: Record<DeliveryPart, string> = { mail: "the mail server", files: "the file storage" };
export const partNames = (parts: readonly DeliveryPart[]) => parts.map((part) => partName[part]);

/** A save that stored a part with a user name and no password: its server will refuse it until one is typed. */
export const savedWithoutPasswordText = (names: readonly string[]) =>
  `Delivery settings saved, but ${names.join(" and ")} ${names.length === 1 ? "has" : "have"} no password: type ${
    names.length === 1 ? "it" : "them"
  } and save again`;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isSecurity(value: unknown): value is MailSecurity {
  return value === "starttls" || value === "tls" || value === "none";
}

/** The submission server the session's services name (`services.mail.submission`), or null. */
export function sessionSubmission(
  session: CloudSession | null,
): { host: string; port: number; security: MailSecurity; username: string } | null {
  const services = session?.services;
  const mail = isRecord(services) ? services.mail : undefined;
  const submission = isRecord(mail) ? mail.submission : undefined;
  if (!isRecord(submission)) return null;
  const { host, port, security, username } = submission;
  if (typeof host !== "string" || host === "") return null;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  if (!isSecurity(security)) return null;
  return { host, port, security, username: typeof username === "string" ? username : "" };
}

/** The WebDAV folder the session's services name (`services.files.webdav`), or null. */
export function sessionWebdav(session: CloudSession | null): { url: string; username: string } | null {
  const services = session?.services;
  const files = isRecord(services) ? services.files : undefined;
  const webdav = isRecord(files) ? files.webdav : undefined;
  if (!isRecord(webdav)) return null;
  const { url, username } = webdav;
  if (typeof url !== "string" || url.trim() === "") return null;
  return { url, username: typeof username === "string" ? username : "" };
}

/** The draft for stored settings: the stored mail server, else the session's, else an empty one. */
export function mailDraftFor(settings: DeliverySettings | null, session: CloudSession | null): MailServerDraft {
  const stored = settings?.mail;
  if (stored) {
    return {
      host: stored.host,
      port: String(stored.port),
      security: stored.security,
      username: stored.username,
      password: "",
      from: stored.from,
      caFile: stored.caFile,
    };
  }
  const offered = sessionSubmission(session);
  if (offered) return { ...emptyMailDraft, ...offered, port: String(offered.port) };
  return emptyMailDraft;
}

/** The draft for stored settings: the stored storage, else the session's folder, else an empty one. */
export function filesDraftFor(settings: DeliverySettings | null, session: CloudSession | null): FileStorageDraft {
  const stored = settings?.files;
  if (stored) return { url: stored.url, username: stored.username, password: "", caFile: stored.caFile };
  const offered = sessionWebdav(session);
  return offered ? { ...emptyFilesDraft, ...offered } : emptyFilesDraft;
}

/**
 * The Delivery panel's part for stored settings: what is stored, else what the session names
 * (none when `session` is null), else an empty part.
 */
export function partDraftFor<P extends DeliveryPart>(
  part: P,
  settings: DeliverySettings | null,
  session: CloudSession | null,
): DeliveryDraft[P] {
  return (part === "mail" ? mailDraftFor(settings, session) : filesDraftFor(settings, session)) as DeliveryDraft[P];
}

/**
 * The change of a draft when another security is chosen: the port follows it while it is the
 * usual port of the security chosen before.
 */
export function securityChange(draft: MailServerDraft, security: MailSecurity): Partial<MailServerDraft> {
  const follows = draft.port.trim() === String(standardPorts[draft.security]);
  return follows ? { security, port: String(standardPorts[security]) } : { security };
}

/** The port as typed, if it is a whole number from 1 to 65535. */
function portOf(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : null;
}

/**
 * What saving the draft stores as the mail part: the server with the password only when one
 * was typed, null (none) when the server's name is left empty; or the problem that keeps it
 * from being saved.
 */
export function mailInput(draft: MailServerDraft): { mail: MailServerInput | null } | { problem: string } {
  if (draft.host.trim() === "") return { mail: null };
  const port = portOf(draft.port);
  if (port === null) return { problem: portRangeText };
  const { host, security, username, from, caFile, password } = draft;
  return { mail: { host, port, security, username, from, caFile, ...(password === "" ? {} : { password }) } };
}

function sameServer(stored: MailServer, input: MailServerInput): boolean {
  return (
    stored.host === input.host &&
    stored.port === input.port &&
    stored.security === input.security &&
    stored.username === input.username &&
    stored.from === input.from &&
    stored.caFile === input.caFile
  );
}

/** Whether saving the draft would change the stored mail part (a typed password always does). */
export function mailDraftDiffers(draft: MailServerDraft, settings: DeliverySettings | null): boolean {
  const input = mailInput(draft);
  if ("problem" in input) return true;
  const stored = settings?.mail ?? null;
  if (input.mail === null || stored === null) return input.mail !== stored;
  return input.mail.password !== undefined || !sameServer(stored, input.mail);
}

/**
 * What saving the draft stores as the file storage part: the folder with the password only
 * when one was typed, null (none) when the folder's address is left empty. The address is
 * stored without the spaces around it; whether it is one the desktop accepts is its to say.
 */
export function filesInput(draft: FileStorageDraft): { files: FileStorageInput | null } {
  const url = draft.url.trim();
  if (url === "") return { files: null };
  const { username, caFile, password } = draft;
  return { files: { url, username, caFile, ...(password === "" ? {} : { password }) } };
}

function sameStorage(stored: FileStorage, input: FileStorageInput): boolean {
  return stored.url === input.url && stored.username === input.username && stored.caFile === input.caFile;
}

/** Whether saving the draft would change the stored storage part (a typed password always does). */
export function filesDraftDiffers(draft: FileStorageDraft, settings: DeliverySettings | null): boolean {
  const { files } = filesInput(draft);
  const stored = settings?.files ?? null;
  if (files === null || stored === null) return files !== stored;
  return files.password !== undefined || !sameStorage(stored, files);
}

/** Whether saving the part of the draft would change what is stored. */
export function partDiffers(part: DeliveryPart, draft: DeliveryDraft, settings: DeliverySettings | null): boolean {
  return part === "mail" ? mailDraftDiffers(draft.mail, settings) : filesDraftDiffers(draft.files, settings);
}

/**
 * What saving `parts` of the draft sends: each part that would change what is stored, so a part
 * as stored, or left empty with none stored, is not sent; a part whose server or folder is left
 * empty while one is stored is sent as null, which removes it. With `settings` unknown (null),
 * a part left empty is not sent: only a user who saw the stored part can clear it. Or the
 * problem that keeps the draft from being saved.
 */
export function deliveryInput(
  draft: DeliveryDraft,
  settings: DeliverySettings | null,
  parts: readonly DeliveryPart[] = deliveryParts,
): { settings: DeliverySettingsInput } | { problem: string } {
  const input: DeliverySettingsInput = {};
  if (parts.includes("mail") && mailDraftDiffers(draft.mail, settings)) {
    const mail = mailInput(draft.mail);
    if ("problem" in mail) return mail;
    input.mail = mail.mail;
  }
  if (parts.includes("files") && filesDraftDiffers(draft.files, settings)) input.files = filesInput(draft.files).files;
  return { settings: input };
}
