// Client of the Mirovane cloud portal: request bodies, answers and the session built from them.
import { nameText } from "./nameText";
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

/** How long one portal request may take, its answer body included. */
export const portalTimeLimitMs = 15_000;
/** The largest answer body the client reads; a longer one is refused and nothing of it kept. */
export const portalAnswerLimitBytes = 1024 * 1024;

export const cloudUrlHint = "Enter the cloud URL, starting with https://";
export const timeLimitText = "The cloud portal did not answer within 15 seconds";
export const answerTooLargeText = "The cloud portal sent an answer larger than 1 MiB";
export const notJsonText = (status: number) => `The cloud portal sent an answer that is not JSON (HTTP ${status})`;
export const unreachableText = (host: string, failure: unknown) =>
  `Could not reach ${host}: ${failure instanceof Error ? failure.message : String(failure)}`;
/** A redirect refused; `to` names where it pointed when that can be read and is not the portal. */
export const redirectedText = (to?: string | null) =>
  `The cloud portal redirected to another address${to ? ` (${to})` : ""}; nothing was sent there`;

/**
 * The cloud URL as an absolute http or https address with a host, or null for anything else
 * (a bare word would otherwise be resolved against the page's own address).
 */
export function parseCloudUrl(cloudUrl: string): URL | null {
  let url: URL;
  try {
    url = new URL(trimTrailingSlashes(cloudUrl));
    new URL(portalApiBase(cloudUrl));
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  if (url.host === "" || url.username !== "" || url.password !== "") return null;
  if (!/^\s*https?:\/\//i.test(cloudUrl)) return null;
  return url;
}

/**
 * How a portal call failed: it never reached the portal ("unreachable", also when the portal
 * did not answer in time), the portal refused the device's sign-in token (HTTP 401), or the
 * portal answered with something else the client cannot use.
 */
export type PortalFailureKind = "unreachable" | "tokenRefused" | "answer";

/**
 * A failed portal call, its message the text the user is shown. Its name stays "Error", so it
 * reads "Error: " and the message as text, as every portal failure does.
 */
export class PortalFailure extends Error {
  constructor(
    message: string,
    readonly kind: PortalFailureKind,
  ) {
    super(message);
  }
}

/** How `failure` failed, when it is a portal call's failure; null for any other. */
export function portalFailureKind(failure: unknown): PortalFailureKind | null {
  return failure instanceof PortalFailure ? failure.kind : null;
}

class AnswerTooLarge extends Error {
  constructor() {
    super(answerTooLargeText);
  }
}

/** The answer's body as text, refused past `limit` bytes without reading the rest. */
async function boundedText(response: Response, limit: number): Promise<string> {
  const declared = Number(response.headers.get("Content-Length") ?? "");
  if (Number.isFinite(declared) && declared > limit) throw new AnswerTooLarge();
  if (response.body === null) return "";
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      void reader.cancel().catch(() => {});
      throw new AnswerTooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

/** The text of a failed answer body: its JSON `error` when it has one, else the status text. */
function errorTextOf(body: string, statusText: string): string {
  try {
    const value: unknown = JSON.parse(body);
    if (value !== null && typeof value === "object" && !Array.isArray(value)) {
      const error = (value as { error?: unknown }).error;
      if (typeof error === "string" && error !== "") return error;
    }
  } catch {
    // Not JSON: the status text stands for the failure.
  }
  return statusText;
}

/** The text of a failed answer: its JSON `error` when it has one, else the HTTP status text. */
export async function readErrorText(response: Response, limit = portalAnswerLimitBytes): Promise<string> {
  try {
    return errorTextOf(await boundedText(response, limit), response.statusText);
  } catch (failure) {
    if (failure instanceof AnswerTooLarge) return response.statusText;
    throw failure;
  }
}

/** The statuses `fetch` follows as redirects. */
const redirectStatuses = new Set([301, 302, 303, 307, 308]);

/** Whether the answer is a redirect, unfollowed: opaque in the web view, readable elsewhere. */
function isRedirect(response: Response): boolean {
  return response.type === "opaqueredirect" || redirectStatuses.has(response.status);
}

/**
 * Where a refused redirect pointed, for its text: the host when its Location can be read and
 * leaves the portal's host, the origin when only the scheme or port differs, else null.
 */
function redirectTarget(response: Response, requested: string): string | null {
  const location = response.type === "opaqueredirect" ? null : response.headers.get("Location");
  if (location === null) return null;
  let target: URL;
  try {
    target = new URL(location, requested);
  } catch {
    return null;
  }
  const portal = new URL(requested);
  if (target.host !== portal.host) return target.host;
  return target.origin !== portal.origin ? target.origin : null;
}

/** Limits of one request; tests shorten them. */
export const portalLimits = { timeMs: portalTimeLimitMs, answerBytes: portalAnswerLimitBytes };

/**
 * One call to the portal: the answer's JSON on a status in 200 to 299. Fails with an Error
 * whose message is the portal's `error` or status text, or one of the texts above when the
 * cloud URL is not usable, the portal cannot be reached, does not answer within the time
 * limit, redirects, or sends an answer too large or not JSON. Nothing is retried, and no redirect
 * is followed, to another origin or the same one: the request, its body and its token go to the
 * portal's own address or nowhere.
 */
export async function portalRequest(cloudUrl: string, path: string, init: RequestInit): Promise<unknown> {
  const url = parseCloudUrl(cloudUrl);
  if (url === null) throw new PortalFailure(cloudUrlHint, "answer");
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, portalLimits.timeMs);
  try {
    const requested = `${portalApiBase(cloudUrl)}${path}`;
    let response: Response;
    try {
      // "manual": a redirect comes back unfollowed (opaque), so nothing goes on to it; "follow" would already have sent it.
      response = await fetch(requested, { ...init, redirect: "manual", signal: controller.signal });
    } catch (failure) {
      throw timedOut ? failure : new PortalFailure(unreachableText(url.host, failure), "unreachable");
    }
    if (isRedirect(response)) {
      void response.body?.cancel().catch(() => {});
      throw new PortalFailure(redirectedText(redirectTarget(response, requested)), "answer");
    }
    if (!response.ok) {
      const kind = response.status === 401 ? "tokenRefused" : "answer";
      throw new PortalFailure(await readErrorText(response, portalLimits.answerBytes), kind);
    }
    const text = await boundedText(response, portalLimits.answerBytes);
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw new PortalFailure(notJsonText(response.status), "answer");
    }
  } catch (failure) {
    // A portal that takes the request and never answers cannot be reached, as far as the user goes.
    if (timedOut) throw new PortalFailure(timeLimitText, "unreachable");
    if (failure instanceof AnswerTooLarge) {
      controller.abort();
      throw new PortalFailure(failure.message, "answer");
    }
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The text form of a failure, as the status notice shows it. It often names a file or comes
 * from the portal, so it is shown by the rule for names.
 */
export function failureText(failure: unknown): string {
  return nameText(String(failure));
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

/** A sign-in answer whose token can be stored and sent back. */
export interface SignInAnswer extends PortalAnswer {
  offlineToken: string;
}

/** The longest sign-in token kept, in UTF-8 bytes. */
export const tokenLimitBytes = 8 * 1024;
export const unusableTokenText = "The cloud portal's answer has no usable sign-in token";
export const unreadableAccountText = "The cloud portal's answer has a user or account that is not a JSON object";
export const notAnObjectText = "The cloud portal sent an answer that is not a JSON object";

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Whether `text` holds half of a surrogate pair without the other half. */
function hasLoneSurrogate(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xdc00 && unit <= 0xdfff) return true;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return true;
      i += 1;
    }
  }
  return false;
}

// C0 and C1 controls and DEL; and U+FFFD, which is what bytes that are not UTF-8 decode to.
const notInToken = /[\u0000-\u001F\u007F-\u009F\uFFFD]/;

/**
 * Whether a sign-in token can be stored and sent back: a non-empty string of at most 8 KiB in
 * UTF-8, without lone surrogates, control characters, or bytes that were not UTF-8.
 */
export function isUsableToken(token: unknown): token is string {
  // Each UTF-16 unit takes at least one UTF-8 byte: a longer string is too long without encoding it.
  if (typeof token !== "string" || token === "" || token.length > tokenLimitBytes) return false;
  if (hasLoneSurrogate(token) || notInToken.test(token)) return false;
  return new TextEncoder().encode(token).length <= tokenLimitBytes;
}

/** The answer's user and account, where it gives them, are objects; else it fails. */
function checkRecords(answer: Record<string, unknown>): void {
  for (const value of [answer.user, answer.account]) {
    if (value !== undefined && value !== null && !isRecord(value)) throw new Error(unreadableAccountText);
  }
}

/** A sign-in answer with a usable token and readable user and account, or an Error saying why not. */
export function checkSignInAnswer(answer: unknown): SignInAnswer {
  if (!isRecord(answer) || !isUsableToken(answer.offlineToken)) throw new Error(unusableTokenText);
  checkRecords(answer);
  return answer as SignInAnswer;
}

/**
 * A status answer with a readable user and account, or an Error saying why not. Its token, if
 * it sends one, is never stored (see `buildSession`), so it is not looked at.
 */
export function checkStatusAnswer(answer: unknown): PortalAnswer {
  if (!isRecord(answer)) throw new Error(notAnObjectText);
  checkRecords(answer);
  return answer;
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

/** What a ticket carries about the app and the workspace, besides the form's fields. */
export function ticketEnvironment(snapshot: WorkspaceSnapshot, online: boolean, platform: string) {
  return {
    appVersion,
    platform,
    online,
    rootDir: snapshot.root_dir,
    officeAdapter: snapshot.status.office_adapter,
    mailAdapter: snapshot.status.mail_adapter,
    syncAdapter: snapshot.status.sync_adapter,
  };
}

export type TicketEnvironment = ReturnType<typeof ticketEnvironment>;

/** The labels a ticket carries: the app's own and the request's type. */
export const ticketTags = (type: SupportType) => ["offline-workspace", type];

/** How the "What gets attached" panel names each field of the environment a ticket carries. */
export const environmentNames: Record<keyof TicketEnvironment, string> = {
  appVersion: "Application",
  platform: "Device",
  online: "Connection",
  rootDir: "Workspace folder",
  officeAdapter: "Office",
  mailAdapter: "Mail",
  syncAdapter: "Sync",
};

export function ticketBody(fields: SupportFields, snapshot: WorkspaceSnapshot, online: boolean, platform: string) {
  return {
    issueType: fields.supportType,
    severity: fields.supportSeverity,
    title: fields.supportTitle,
    description: fields.supportDescription,
    reproductionSteps: fields.supportSteps,
    expectedBehavior: fields.supportExpected,
    actualBehavior: fields.supportActual,
    environment: ticketEnvironment(snapshot, online, platform),
    tags: ticketTags(fields.supportType),
  };
}

/** Signs in; fails unless the answer holds a usable token (see `checkSignInAnswer`). */
export async function requestSignIn(cloudUrl: string, body: ReturnType<typeof signInBody>): Promise<SignInAnswer> {
  return checkSignInAnswer(
    await portalRequest(cloudUrl, "/offline/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }),
  );
}

/** The account status; fails unless the answer can be merged into the session (see `checkStatusAnswer`). */
export async function requestAccountStatus(session: CloudSession): Promise<PortalAnswer> {
  return checkStatusAnswer(
    await portalRequest(session.baseUrl, "/offline/status", {
      headers: { Authorization: `Bearer ${session.offlineToken}` },
    }),
  );
}

export interface TicketAnswer {
  ticket?: { ticketKey?: unknown } | null;
}

export async function requestSupportTicket(
  session: CloudSession,
  body: ReturnType<typeof ticketBody>,
): Promise<TicketAnswer> {
  return (await portalRequest(session.baseUrl, "/offline/support/tickets", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${session.offlineToken}` },
    body: JSON.stringify(body),
  })) as TicketAnswer;
}

/** The status text after an accepted ticket. */
export function ticketSubmittedText(answer: TicketAnswer | null | undefined): string {
  const key = answer?.ticket?.ticketKey;
  return `${typeof key === "string" && key !== "" ? nameText(key) : "Support ticket"} submitted to Mirovane support`;
}
