// A stand-in for the desktop shell's command bridge and for the cloud portal, for component tests.
import { vi } from "vitest";
import type {
  CloudSession,
  DeliverySettings,
  DeliverySettingsInput,
  DeviceIdentity,
  FileStorage,
  FileStorageInput,
  LocalDocument,
  MailMessage,
  MailServer,
  MailServerInput,
  SyncJob,
  SyncJobRecord,
  WorkspaceSnapshot,
} from "../types";

export const identity: DeviceIdentity = {
  deviceId: "mow-0b7c1e52-1a0e-4c1b-9d61-3f0f6a2b8c11",
  deviceName: "test-host",
  devicePublicKey: "mirovane-device-key-5e0a4f43-9b9f-4b5c-8f61-0b1e2d3c4a5b",
};

/** A session as a sign-in stored it: a Mirovane Mail address, no Mirovane ID e-mail yet. */
export const storedSession: CloudSession = {
  baseUrl: "http://127.0.0.1:9",
  offlineToken: "stored-token",
  user: { email: "user@mirovane.example", id: "u1", name: "User" },
  account: { mirovaneEmail: "" },
  device: {},
  mailAccounts: [{ address: "user@mirovane.example", provider: "Mirovane Mail" }],
  services: {},
  savedAt: 1,
};

function mirovaneIdOf(session: CloudSession): string {
  const email = (session.account as { mirovaneEmail?: unknown } | null)?.mirovaneEmail;
  return typeof email === "string" ? email : "Mirovane ID";
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export const workspaceRoot = "/home/test/Documents/Mirovane Offline Workspace";

/** A document of the workspace's Documents folder, not uploaded yet (with `change` over it). */
export function localDocument(name: string, change: Partial<LocalDocument> = {}): LocalDocument {
  return {
    name,
    kind: "document",
    path: `${workspaceRoot}/Documents/${name}`,
    size_bytes: 1000,
    modified_at: 1_700_000_000,
    sync_state: "local_pending",
    ...change,
  };
}

/** A message of Drafts (or, with `mailbox` and `state`, of the Outbox), its body whole. */
export function mailMessage(subject: string, change: Partial<MailMessage> = {}): MailMessage {
  const mailbox = change.mailbox ?? "Drafts";
  const body = change.body ?? `About ${subject}.\nMore below.`;
  return {
    path: `${workspaceRoot}/Mail/${mailbox}/${subject.replace(/[^A-Za-z0-9]+/g, "-") || "message"}.eml`,
    mailbox,
    to: "colleague@example.org",
    subject,
    preview: body.split("\n").find((line) => line.trim() !== "")?.slice(0, 120) ?? "",
    modified_at: 1_700_000_000,
    state: mailbox === "Drafts" ? "draft" : "queued",
    body,
    ...change,
  };
}

/** A file name's extension with its dot, or "". */
function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot) : "";
}

/** The native side as the page sees it: the commands over an in-memory workspace. */
export class FakeNative {
  calls: Call[] = [];
  session: CloudSession | null = null;
  documents: LocalDocument[] = [];
  jobs: SyncJob[] = [];
  /** Drafts and the Outbox, bodies whole; an outbox message's state is its job's (by `jobOf`). */
  messages: MailMessage[] = [];
  /** The job of each outbox message, by the message's path. */
  jobOf = new Map<string, string>();
  /** What is in the Trash, by the path it had. */
  trash = new Map<string, { document?: LocalDocument; message?: MailMessage; job?: SyncJob }>();
  /** A delivery pass runs: the outbox cannot be changed. */
  passRunning = false;
  failures = new Map<string, string>();
  /** Commands whose answers wait until `release` is called. */
  held = new Set<string>();
  private waiting: { command: string; resume: () => void }[] = [];
  clock = 1_700_000_000;
  /** The delivery settings as stored; the passwords apart, as the keyring keeps them. */
  delivery: DeliverySettings = { mail: null, files: null };
  passwords = new Map<string, string>();
  /** What check_delivery_settings answers for a part, whatever it is given: null (accepted) or the failure text. */
  checkAnswers = new Map<string, string | null>();
  /** The password each part's server takes; a check that tries another (or none) is refused. */
  serverPasswords = new Map<string, string>();
  /** What each check tried: the part as the form held it, and the password it went with. */
  checked: { part: string; settings: MailServerInput | FileStorageInput; password: string | undefined }[] = [];

  /**
   * The stored password a check may use when none was typed: only for the server and user name
   * stored, so that a stored password never goes to a server the user has just typed.
   */
  private storedPasswordFor(part: "mail" | "files", settings: MailServerInput | FileStorageInput): string | undefined {
    const stored = this.delivery[part];
    if (stored === null || stored.username !== settings.username) return undefined;
    const host = (value: MailServerInput | FileStorageInput | MailServer | FileStorage) => {
      if ("host" in value) return value.host.toLowerCase();
      try {
        return new URL(value.url).hostname;
      } catch {
        return null;
      }
    };
    return host(stored) !== null && host(stored) === host(settings) ? this.passwords.get(part) : undefined;
  }

  /** Stores a mail server as save_delivery_settings does, refusing what it would refuse. */
  private storeMail(input: MailServerInput | null): MailServer | null {
    if (input === null) {
      this.passwords.delete("mail");
      return null;
    }
    if (input.host === "") throw "The mail server's name must not be empty";
    if (!Number.isInteger(input.port) || input.port < 1 || input.port > 65535) {
      throw "The mail server's port must be between 1 and 65535";
    }
    if (!["starttls", "tls", "none"].includes(input.security)) throw "The mail server's security must be starttls, tls or none";
    // A stored password stays only for its own host and user, as the native side keeps it.
    if (input.password === undefined && this.storedPasswordFor("mail", input) === undefined) this.passwords.delete("mail");
    if (input.password !== undefined) this.passwords.set("mail", input.password);
    const { host, port, security, username, from, caFile } = input;
    return { host, port, security, username, from, caFile, passwordStored: this.passwords.has("mail") };
  }

  /**
   * Stores a WebDAV folder as save_delivery_settings does, refusing an address that is not
   * https (http only on this computer), with a text naming the field.
   */
  private storeFiles(input: FileStorageInput | null): FileStorage | null {
    if (input === null) {
      this.passwords.delete("files");
      return null;
    }
    let url: URL;
    try {
      url = new URL(input.url);
    } catch {
      throw "The storage's folder address is not a URL";
    }
    const local = url.hostname === "localhost" || url.hostname.startsWith("127.") || url.hostname === "[::1]";
    if (url.protocol !== "https:" && !(url.protocol === "http:" && local)) {
      throw "The storage's folder address must be an https address (http only on this computer)";
    }
    if (input.password === undefined && this.storedPasswordFor("files", input) === undefined) this.passwords.delete("files");
    if (input.password !== undefined) this.passwords.set("files", input.password);
    const { username, caFile } = input;
    return { url: input.url, username, caFile, passwordStored: this.passwords.has("files") };
  }

  get outbox(): number {
    return this.messages.filter((message) => message.mailbox === "Outbox").length;
  }

  /** A message as listed: its state from its job, its body left out. */
  private listed(message: MailMessage, withBody: boolean): MailMessage {
    const jobId = this.jobOf.get(message.path);
    const job = this.jobs.find((candidate) => candidate.id === jobId);
    const state = message.mailbox === "Drafts" ? "draft" : (job?.state ?? "queued");
    return { ...message, state, body: withBody ? message.body : "" };
  }

  private message(path: unknown): MailMessage {
    const found = this.messages.find((message) => message.path === path);
    if (!found) throw `No message at ${path}`;
    return found;
  }

  private nameTaken(path: string): boolean {
    return this.documents.some((document) => document.path === path) || this.messages.some((message) => message.path === path);
  }

  private queue(to: string, subject: string, body: string): SyncJob {
    const job: SyncJob = { id: `job-${this.jobs.length + 1}`, title: `Send ${subject}`, detail: `To ${to}`, state: "queued" };
    this.jobs.unshift(job);
    let path = `${workspaceRoot}/Mail/Outbox/message-${this.jobs.length}.eml`;
    while (this.nameTaken(path)) path = path.replace(/\.eml$/, "-1.eml");
    this.messages.push(mailMessage(subject, { mailbox: "Outbox", to, body, path, modified_at: this.clock }));
    this.jobOf.set(path, job.id);
    return job;
  }

  /** What the jobs' whole records add to their six keys, by id (the rest is the record's default). */
  records = new Map<string, Partial<SyncJobRecord>>();

  /** A job's whole record as list_sync_jobs gives it. */
  record(job: SyncJob): SyncJobRecord {
    return {
      kind: "mail_send",
      created_at: this.clock,
      stage: "",
      attempts: 0,
      next_attempt_at: 0,
      changed_at: this.clock,
      failure: "",
      failure_text: "",
      result: "",
      message: "",
      sent_copy: "",
      sent_at: 0,
      document: "",
      remote_name: "",
      conflict_copy: "",
      uploaded_at: 0,
      ...job,
      ...this.records.get(job.id),
    } as SyncJobRecord;
  }

  snapshot(): WorkspaceSnapshot {
    const root = "/home/test/Documents/Mirovane Offline Workspace";
    return {
      root_dir: root,
      folders: ["Documents", "Templates", "Shared", "Mail", "SyncQueue"].map((name) => ({
        name,
        path: `${root}/${name}`,
        item_count: name === "Documents" ? this.documents.length : name === "SyncQueue" ? this.jobs.length : 0,
      })),
      documents: [...this.documents],
      mailboxes: ["Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox"].map((name) => ({
        name,
        count:
          name === "Outbox" ? this.outbox : name === "Drafts" ? this.messages.filter((m) => m.mailbox === "Drafts").length : 0,
        unread: 0,
        sync_state: name === "Outbox" && this.outbox > 0 ? "queued" : "local",
      })),
      sync_queue: [...this.jobs],
      status: {
        initialized: true,
        encryption_status: "planned: SQLCipher/keychain envelope",
        // As the native side words it: the account's Mirovane ID, when the session names one.
        identity_status: this.session ? `signed in as ${mirovaneIdOf(this.session)}` : "Mirovane ID required",
        office_adapter: "OpenDocument editing available",
        mail_adapter: "Mirovane Mail account connected and locked as primary",
        sync_adapter: "ready for Mirovane Files and Mail sync adapters",
      },
      cloud_session: this.session,
    };
  }

  release(command: string) {
    this.held.delete(command);
    const resumed = this.waiting.filter((entry) => entry.command === command);
    this.waiting = this.waiting.filter((entry) => entry.command !== command);
    resumed.forEach((entry) => entry.resume());
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  invoke = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ command, args: structuredClone(args) });
    if (this.held.has(command)) {
      await new Promise<void>((resume) => this.waiting.push({ command, resume }));
    }
    const failure = this.failures.get(command);
    if (failure !== undefined) throw failure;
    switch (command) {
      case "get_device_identity":
        return identity;
      case "load_cloud_session":
        return this.session;
      case "initialize_workspace":
      case "get_workspace_snapshot":
        return this.snapshot();
      case "save_cloud_session": {
        const session = structuredClone(args.session) as CloudSession;
        this.clock += 1;
        session.savedAt = this.clock;
        this.session = session;
        return session;
      }
      case "clear_cloud_session":
        this.session = null;
        return null;
      case "create_office_document": {
        const extension = { spreadsheet: "ods", presentation: "odp" }[args.kind as string] ?? "odt";
        const name = `${(args.title as string) || "Untitled"}.${extension}`;
        const document: LocalDocument = {
          name,
          kind: args.kind as string,
          path: `/home/test/Documents/Mirovane Offline Workspace/Documents/${name}`,
          size_bytes: 8700,
          modified_at: this.clock,
          sync_state: "local_pending",
        };
        this.documents.unshift(document);
        this.jobs.unshift({ id: `job-${this.jobs.length + 1}`, title: `Upload ${name}`, detail: document.path, state: "queued" });
        return document;
      }
      case "open_workspace_file":
      case "show_in_file_manager":
        return null;
      case "get_delivery_settings":
        return structuredClone(this.delivery);
      case "save_delivery_settings": {
        const settings = args.settings as DeliverySettingsInput;
        const mail = settings.mail === undefined ? this.delivery.mail : this.storeMail(settings.mail);
        const files = settings.files === undefined ? this.delivery.files : this.storeFiles(settings.files);
        this.delivery = { mail, files };
        return structuredClone(this.delivery);
      }
      case "check_delivery_settings": {
        const part = args.part as string;
        if (part !== "mail" && part !== "files") throw `Unknown delivery part ${part}`;
        const settings = args.settings as MailServerInput | FileStorageInput | undefined;
        if (settings === undefined || settings === null || typeof settings !== "object") {
          throw "invalid args `settings` for command `check_delivery_settings`: command check_delivery_settings missing required key settings";
        }
        const password = settings.password ?? this.storedPasswordFor(part, settings);
        this.checked.push({ part, settings: structuredClone(settings), password });
        const answer = this.checkAnswers.get(part);
        if (answer !== undefined) return answer;
        const wanted = this.serverPasswords.get(part);
        if (wanted !== undefined && password !== wanted) {
          return part === "mail" ? "The mail server refused the user name or password" : "The storage refused the user name or password";
        }
        return null;
      }
      case "start_sync":
        return null;
      case "list_sync_jobs":
        return this.jobs.map((job) => this.record(job));
      case "remove_sync_job": {
        const job = this.jobs.find((candidate) => candidate.id === args.id);
        if (!job) throw `No sync job ${args.id}`;
        if (job.state !== "failed") throw `The sync job ${job.title} is ${job.state}, not failed`;
        this.jobs = this.jobs.filter((candidate) => candidate.id !== args.id);
        return null;
      }
      case "retry_sync_job":
      case "mark_sync_job_sent": {
        if (!this.jobs.some((job) => job.id === args.id)) throw `No sync job ${args.id}`;
        // A new record, as a new snapshot would read it from its file.
        const change = command === "retry_sync_job" ? { state: "queued", detail: "Queued again" } : { state: "sent", detail: "Marked as sent" };
        this.jobs = this.jobs.map((job) => (job.id === args.id ? { ...job, ...change } : job));
        return null;
      }
      case "queue_outbox_message":
        return this.queue(args.to as string, args.subject as string, args.body as string);
      case "rename_workspace_file": {
        const document = this.documents.find((candidate) => candidate.path === args.path);
        if (!document) throw `No document at ${args.path}`;
        const extension = extensionOf(document.name);
        let stem = (args.name as string).trim();
        if (extension !== "" && stem.toLowerCase().endsWith(extension.toLowerCase())) stem = stem.slice(0, -extension.length);
        const name = `${stem || "Untitled"}${extension}`;
        const path = `${document.path.slice(0, document.path.lastIndexOf("/"))}/${name}`;
        if (name === document.name) return document;
        if (this.nameTaken(path)) throw `A file named ${name} already exists`;
        const renamed = { ...document, name, path };
        this.documents = this.documents.map((candidate) => (candidate === document ? renamed : candidate));
        return renamed;
      }
      case "trash_workspace_file": {
        const document = this.documents.find((candidate) => candidate.path === args.path);
        if (!document) throw `No document at ${args.path}`;
        this.documents = this.documents.filter((candidate) => candidate !== document);
        this.trash.set(document.path, { document });
        return document.path;
      }
      case "restore_workspace_file": {
        const path = args.path as string;
        const item = this.trash.get(path);
        if (!item) throw `Nothing in the Trash came from ${path}`;
        if (this.nameTaken(path)) throw `A file named ${path.slice(path.lastIndexOf("/") + 1)} already exists`;
        this.trash.delete(path);
        if (item.document) this.documents.unshift(item.document);
        if (item.message) this.messages.push(item.message);
        return null;
      }
      case "list_mail_messages":
        return [
          ...this.messages.filter((message) => message.mailbox === "Drafts"),
          ...this.messages.filter((message) => message.mailbox === "Outbox"),
        ].map((message) => this.listed(message, false));
      case "read_mail_message":
        return this.listed(this.message(args.path), true);
      case "save_draft": {
        const { to, subject, body } = args as { to: string; subject: string; body: string };
        this.clock += 1;
        if (args.path !== "") {
          const draft = this.message(args.path);
          if (draft.mailbox !== "Drafts") throw "Only a draft can be saved";
          const saved = mailMessage(subject, { path: draft.path, to, body, modified_at: this.clock });
          this.messages = this.messages.map((message) => (message === draft ? saved : message));
          return saved;
        }
        let path = `${workspaceRoot}/Mail/Drafts/draft-${this.clock}.eml`;
        while (this.nameTaken(path)) path = path.replace(/\.eml$/, "-1.eml");
        const saved = mailMessage(subject, { path, to, body, modified_at: this.clock });
        this.messages.push(saved);
        return saved;
      }
      case "queue_draft": {
        if (args.path !== "") {
          const draft = this.message(args.path);
          this.messages = this.messages.filter((message) => message !== draft);
        }
        return this.queue(args.to as string, args.subject as string, args.body as string);
      }
      case "unqueue_message": {
        if (this.passRunning) throw "A delivery pass is running; try again when it ends";
        const queued = this.message(args.path);
        if (queued.mailbox !== "Outbox") throw "Only a queued message can be taken back";
        const listed = this.listed(queued, true);
        if (listed.state === "sending") throw `${queued.path.slice(queued.path.lastIndexOf("/") + 1)} is being sent right now`;
        const jobId = this.jobOf.get(queued.path);
        this.jobs = this.jobs.filter((job) => job.id !== jobId);
        this.jobOf.delete(queued.path);
        const draft = { ...listed, mailbox: "Drafts" as const, state: "draft", path: queued.path.replace("/Outbox/", "/Drafts/") };
        this.messages = this.messages.map((message) => (message === queued ? draft : message));
        return draft;
      }
      case "discard_mail_message": {
        const message = this.message(args.path);
        if (message.mailbox === "Outbox") {
          if (this.passRunning) throw "A delivery pass is running; try again when it ends";
          if (this.listed(message, false).state === "sending") throw "The message is being sent right now";
          const jobId = this.jobOf.get(message.path);
          this.jobs = this.jobs.filter((job) => job.id !== jobId);
          this.jobOf.delete(message.path);
        }
        this.messages = this.messages.filter((candidate) => candidate !== message);
        this.trash.set(message.path, { message: { ...message, state: message.mailbox === "Drafts" ? "draft" : "queued" } });
        return message.path;
      }
      default:
        throw `Command ${command} not found`;
    }
  };

  install() {
    window.mirovaneBridge = { invoke: this.invoke };
  }
}

export interface PortalRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

/**
 * A scripted answer: a status with a body (a string is sent as it is, anything else as JSON),
 * a network failure, or "hang" for a portal that takes the request and never answers (the
 * request ends only when the client aborts it). `bytes` sends a body of that many bytes in
 * chunks of 64 KiB, without a length header, as a portal streaming a huge answer would. `raw`
 * sends those bytes as they are, whether they are UTF-8 or not.
 * `redirect` answers with that status and a Location header, handled as the web view's `fetch`
 * does for the request's `redirect` mode: "follow" (the default) sends the request on to the
 * Location and gives that answer; "manual" gives an opaque redirect, its Location unreadable
 * (or, with `readableRedirects`, the redirect itself, as `fetch` outside a browser does);
 * "error" fails as a network error.
 */
type Reply =
  | { status: number; statusText?: string; body: unknown; headers?: Record<string, string> }
  | { status: number; bytes: number }
  | { status: number; raw: Uint8Array<ArrayBuffer> }
  | { redirect: number; location: string }
  | Error
  | "hang";

/** The answer `fetch` gives in "manual" mode for a redirect in a browser: type "opaqueredirect", status 0. */
function opaqueRedirect(): Response {
  const response = new Response(null, { status: 200 });
  Object.defineProperties(response, {
    type: { value: "opaqueredirect" },
    status: { value: 0 },
    ok: { value: false },
    statusText: { value: "" },
  });
  return response;
}

/** A scripted cloud portal behind `fetch`. */
export class FakePortal {
  requests: PortalRequest[] = [];
  replies = new Map<string, Reply>();

  constructor() {
    this.replies.set("/offline/auth/login", {
      status: 200,
      body: {
        offlineToken: "token-1",
        user: { id: "u1", email: "demo@mirovane.example", name: "Demo" },
        account: { mirovaneEmail: "demo@mirovane.example" },
        device: { id: identity.deviceId },
        mailAccounts: [{ address: "demo@mirovane.example", provider: "Mirovane Mail" }],
        services: { mail: true },
      },
    });
    this.replies.set("/offline/status", {
      status: 200,
      body: { offlineToken: "rotated", account: { mirovaneEmail: "demo@mirovane.example", plan: "team" } },
    });
    this.replies.set("/offline/support/tickets", { status: 201, body: { ticket: { ticketKey: "MOW-1001" } } });
  }

  paths(): string[] {
    return this.requests.map((request) => `${request.method} ${request.url}`);
  }

  /** With "manual" redirects, give the redirect itself (Location readable), not an opaque one. */
  readableRedirects = false;

  fetch = vi.fn((url: string, init: RequestInit = {}): Promise<Response> => this.answer(url, init, 0));

  private async answer(url: string, init: RequestInit, hops: number): Promise<Response> {
    const headers = { ...((init.headers as Record<string, string>) ?? {}) };
    this.requests.push({
      url,
      method: init.method ?? "GET",
      headers,
      body: init.body === undefined || init.body === null ? undefined : JSON.parse(init.body as string),
    });
    const path = Object.keys(Object.fromEntries(this.replies)).find((suffix) => url.endsWith(suffix));
    const reply = path === undefined ? { status: 404, statusText: "Not Found", body: "" } : this.replies.get(path)!;
    if (reply instanceof Error) throw reply;
    if (typeof reply === "object" && "redirect" in reply) {
      const mode = init.redirect ?? "follow";
      if (mode === "error" || hops >= 20) throw new TypeError("Load failed");
      if (mode === "manual") {
        return this.readableRedirects
          ? new Response(null, { status: reply.redirect, headers: { Location: reply.location } })
          : opaqueRedirect();
      }
      // As browsers follow: 303, and 301 or 302 after a POST, go on as a GET without a body.
      const asGet = reply.redirect === 303 || ((reply.redirect === 301 || reply.redirect === 302) && init.method === "POST");
      const next = asGet ? { ...init, method: "GET", body: undefined } : init;
      return this.answer(new URL(reply.location, url).href, next, hops + 1);
    }
    const signal = init.signal ?? undefined;
    if (reply === "hang") {
      return new Promise<Response>((_, reject) => {
        signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
      });
    }
    if ("bytes" in reply) {
      const chunk = new Uint8Array(64 * 1024).fill(0x20);
      let left = reply.bytes;
      this.streamed = 0;
      const stream = new ReadableStream<Uint8Array>({
        pull: (controller) => {
          if (left <= 0 || signal?.aborted) return controller.close();
          const piece = chunk.subarray(0, Math.min(left, chunk.length));
          left -= piece.length;
          this.streamed += piece.length;
          controller.enqueue(piece);
        },
        cancel: () => {
          this.cancelled = true;
        },
      });
      return new Response(stream, { status: reply.status });
    }
    if ("raw" in reply) return new Response(reply.raw, { status: reply.status });
    const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
    return new Response(text, { status: reply.status, statusText: reply.statusText ?? "", headers: reply.headers });
  }

  /** Bytes of the last streamed body handed to the client, and whether it stopped reading. */
  streamed = 0;
  cancelled = false;

  install() {
    vi.stubGlobal("fetch", this.fetch);
  }
}
