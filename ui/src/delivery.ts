// The delivery settings as the Settings view edits them: the mail server queued messages are
// submitted to (and, later, the storage documents are uploaded to). The draft holds what the
// user types; the stored settings never hold a password, only whether one is stored.
import type { CloudSession, DeliverySettings, MailSecurity, MailServer, MailServerInput } from "./types";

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

export const passwordStoredPlaceholder = "Stored \u2014 type to replace";
export const portRangeText = "The mail server's port must be between 1 and 65535";
export const deliverySavedText = "Delivery settings saved";
export const saveFailedText = (failure: string) => `Could not save the delivery settings: ${failure}`;
export const loadFailedText = (failure: string) => `Could not read the delivery settings: ${failure}`;
export const mailAcceptedText = "The mail server accepted the connection";
export const mailRefusedText = (failure: string) => `The mail server refused: ${failure}`;
export const checkFailedText = (failure: string) => `Could not check the mail server: ${failure}`;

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
