// Client of the Mirovane cloud portal: request bodies, answers and the session built from them.
import { appVersion } from "./settings";
import type {
  CloudSession,
  DeviceIdentity,
  SupportSeverity,
  SupportType,
  WorkspaceSnapshot,
} from "./types";

/** A cloud URL without its trailing slashes. */
export function trimTrailingSlashes(url: string): string {
  let end = url.length;
  while (end > 0 && url[end - 1] === "/") end -= 1;
  return url.slice(0, end);
}

/** The portal's API base for a cloud URL. */
export function portalApiBase(cloudUrl: string): string {
  return `${trimTrailingSlashes(cloudUrl)}/api/portal`;
}

/** The text of a failed answer: its JSON `error` when it has one, else the HTTP status text. */
export async function readErrorText(response: Response): Promise<string> {
  try {
    const body: unknown = await response.json();
    if (body !== null && typeof body === "object" && !Array.isArray(body)) {
      const error = (body as { error?: unknown }).error;
      if (typeof error === "string" && error !== "") return error;
    }
  } catch {
    // Not JSON: the status text stands for the failure.
  }
  return response.statusText;
}

/** The text form of a failure, as the status notice shows it. */
export function failureText(failure: unknown): string {
  return String(failure);
}

/** The web view's platform string, or "desktop" when it gives none. */
export function platformName(): string {
  return navigator.platform || "desktop";
}

/** Fields of a sign-in or status answer that the client reads. */
export interface PortalAnswer {
  offlineToken?: unknown;
  user?: unknown;
  account?: unknown;
  device?: unknown;
  mailAccounts?: unknown;
  services?: unknown;
  [key: string]: unknown;
}

function supplied<T>(value: unknown, earlier: T | undefined, fallback: () => T): T {
  if (value !== undefined && value !== null) return value as T;
  if (earlier !== undefined && earlier !== null) return earlier;
  return fallback();
}

/** The session to store after a sign-in or status answer, merged field by field. */
export function buildSession(
  cloudUrl: string,
  token: string,
  answer: PortalAnswer,
  earlier: CloudSession | null,
  nowMs: number = Date.now(),
): CloudSession {
  return {
    baseUrl: trimTrailingSlashes(cloudUrl),
    offlineToken: token,
    user: supplied(answer.user, earlier?.user, () => ({ id: "", email: "", name: "" })),
    account: supplied(answer.account, earlier?.account, () => ({ mirovaneEmail: "" })),
    device: supplied(answer.device, earlier?.device, () => ({})),
    mailAccounts: supplied(answer.mailAccounts, earlier?.mailAccounts, () => []),
    services: supplied(answer.services, earlier?.services, () => ({})),
    savedAt: Math.floor(nowMs / 1000),
  };
}

/** The address of the session's first mail account, or "" when there is none. */
export function primaryMailAddress(session: CloudSession | null): string {
  const address = session?.mailAccounts?.[0]?.address;
  return typeof address === "string" ? address : "";
}

/** The account's Mirovane ID, or the user's e-mail when the account names none. */
export function accountEmail(session: CloudSession): string {
  return session.account?.mirovaneEmail || session.user?.email || "";
}

export function signInBody(email: string, password: string, identity: DeviceIdentity, platform: string) {
  return {
    email,
    password,
    deviceId: identity.deviceId,
    deviceName: identity.deviceName,
    devicePublicKey: identity.devicePublicKey,
    platform,
    appVersion,
  };
}

export interface SupportFields {
  supportType: SupportType;
  supportSeverity: SupportSeverity;
  supportTitle: string;
  supportDescription: string;
  supportSteps: string;
  supportExpected: string;
  supportActual: string;
}

export function ticketBody(fields: SupportFields, snapshot: WorkspaceSnapshot, online: boolean, platform: string) {
  return {
    issueType: fields.supportType,
    severity: fields.supportSeverity,
    title: fields.supportTitle,
    description: fields.supportDescription,
    reproductionSteps: fields.supportSteps,
    expectedBehavior: fields.supportExpected,
    actualBehavior: fields.supportActual,
    environment: {
      appVersion,
      platform,
      online,
      rootDir: snapshot.root_dir,
      officeAdapter: snapshot.status.office_adapter,
      mailAdapter: snapshot.status.mail_adapter,
      syncAdapter: snapshot.status.sync_adapter,
    },
    tags: ["offline-workspace", fields.supportType],
  };
}

async function answerOf(response: Response): Promise<unknown> {
  if (!response.ok) throw new Error(await readErrorText(response));
  return response.json();
}

export async function requestSignIn(cloudUrl: string, body: ReturnType<typeof signInBody>): Promise<PortalAnswer> {
  const response = await fetch(`${portalApiBase(cloudUrl)}/offline/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return (await answerOf(response)) as PortalAnswer;
}

export async function requestAccountStatus(session: CloudSession): Promise<PortalAnswer> {
  const response = await fetch(`${portalApiBase(session.baseUrl)}/offline/status`, {
    headers: { Authorization: `Bearer ${session.offlineToken}` },
  });
  return (await answerOf(response)) as PortalAnswer;
}

export interface TicketAnswer {
  ticket?: { ticketKey?: unknown } | null;
}

export async function requestSupportTicket(
  session: CloudSession,
  body: ReturnType<typeof ticketBody>,
): Promise<TicketAnswer> {
  const response = await fetch(`${portalApiBase(session.baseUrl)}/offline/support/tickets`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${session.offlineToken}` },
    body: JSON.stringify(body),
  });
  return (await answerOf(response)) as TicketAnswer;
}

/** The status text after an accepted ticket. */
export function ticketSubmittedText(answer: TicketAnswer | null | undefined): string {
  const key = answer?.ticket?.ticketKey;
  return `${typeof key === "string" && key !== "" ? key : "Support ticket"} submitted to Mirovane support`;
}
