// The delivery slice: where queued work goes (the Delivery panel's mail server and file storage)
// and the passes that take it there, with each job's whole record. A check tries the part as the
// form holds it and stores nothing; only Save stores, and only the parts the user typed in.
// Which answer wins: reads and saves of the settings are numbered as they are asked for, and a
// read answered after a later read or a save was asked is dropped; a check's answer is kept
// only while its part still holds what was checked.
import type { Notice } from "../announce";
import { invokeCommand } from "../bridge";
import {
  checkFailedText,
  type DeliveryDraft,
  deliveryInput,
  type DeliveryPart,
  deliveryParts,
  deliverySavedText,
  emptyDeliveryDraft,
  filesInput,
  loadFailedText,
  mailAcceptedText,
  mailInput,
  mailRefusedText,
  nothingTypedText,
  partDiffers,
  partDraftFor,
  partNames,
  saveFailedText,
  savedWithoutPasswordText,
  storageAcceptedText,
  storageCheckFailedText,
  storageRefusedText,
} from "../delivery";
import { failureText } from "../portal";
import {
  markedSentText,
  markFailedText,
  outcomeNotice,
  readJobRecord,
  readOutcome,
  removedText,
  removeFailedText,
  retriedText,
  retryFailedText,
  startFailedText,
} from "../sync";
import type { DeliverySettings, SyncJob, SyncJobRecord } from "../types";
import { type Core, counting } from "./core";
import { written } from "./documents";
import { error, info, success, warning } from "./notices";
import type { Parts } from "./parts";

/** A part's "Check connection": the part as it was checked, and what the check found (null while it runs). */
export interface PartCheck {
  checked: DeliveryDraft[DeliveryPart];
  result: Notice | null;
}

export interface DeliveryState {
  /** The settings as stored; null until they have been read. */
  stored: DeliverySettings | null;
  draft: DeliveryDraft;
  /** The parts as the store last filled them in: a part whose draft is another object was typed in since. */
  filled: DeliveryDraft;
  /** The user typed in a part since it was last filled in. */
  edited: boolean;
  /** The number given to the last read or save asked for. */
  asked: number;
  /** Saves and checks under way: one at a time. */
  working: number;
  checks: Record<DeliveryPart, PartCheck | null>;
  /** A delivery pass runs: from "Sync now" or the desktop's sync-started until sync-finished. */
  syncing: boolean;
  /** How many passes the desktop reported started. */
  passesStarted: number;
  /** The jobs changed since the last pass ended, as the desktop told them: what the next end's notice names. */
  passJobs: Readonly<Record<string, SyncJobRecord>>;
  /** The sync jobs whose action (retry, mark as sent, remove) is under way, by id. */
  busyJobs: readonly string[];
  /** Each job's whole record as last listed or told by a pass, by id. */
  jobRecords: Readonly<Record<string, SyncJobRecord>>;
}

const noChecks: Record<DeliveryPart, PartCheck | null> = { mail: null, files: null };

export const initialDelivery: DeliveryState = {
  stored: null,
  draft: emptyDeliveryDraft,
  filled: emptyDeliveryDraft,
  edited: false,
  asked: 0,
  working: 0,
  checks: noChecks,
  syncing: false,
  passesStarted: 0,
  passJobs: {},
  busyJobs: [],
  jobRecords: {},
};

const checkTexts: Record<DeliveryPart, { accepted: string; refused: (failure: string) => string; failed: (failure: string) => string }> = {
  mail: { accepted: mailAcceptedText, refused: mailRefusedText, failed: checkFailedText },
  files: { accepted: storageAcceptedText, refused: storageRefusedText, failed: storageCheckFailedText },
};

/** The parts typed in since they were last filled in. */
const typedParts = (state: Pick<DeliveryState, "draft" | "filled">) => deliveryParts.filter((part) => state.draft[part] !== state.filled[part]);

export interface DeliveryParts {
  /** Sign-out: the panel is read again when shown; a password typed there is not kept. */
  forget(): void;
  edit(change: Partial<DeliveryDraft>): void;
  loadDeliverySettings(): Promise<void>;
  saveDeliverySettings(): Promise<void>;
  checkPart(part: DeliveryPart): Promise<void>;
  syncNow(): Promise<void>;
  syncStarted(): void;
  syncFinished(detail: unknown): void;
  jobChanged(detail: unknown): void;
  loadJobRecords(): Promise<void>;
  jobAction(job: SyncJob, command: "retry_sync_job" | "mark_sync_job_sent" | "remove_sync_job"): Promise<void>;
}

export function createDelivery(core: Core, parts: Parts): DeliveryParts {
  const delivery = () => core.get().delivery;
  const update = (change: Partial<DeliveryState>) => core.update("delivery", change);

  /**
   * Sets the panel's draft: `filled` are parts filled in by the store, `typed` parts that stay
   * as the user's; a part changed loses its check's answer; `change` goes with it.
   */
  function setDraft(filled: Partial<DeliveryDraft>, typed: Partial<DeliveryDraft> = {}, change: Partial<DeliveryState> = {}): void {
    const now = delivery();
    const nowFilled = { ...now.filled, ...filled };
    const draft = { ...now.draft, ...filled, ...typed };
    const checks = { ...now.checks };
    for (const part of deliveryParts) if (draft[part] !== now.draft[part]) checks[part] = null;
    const edited = deliveryParts.some((part) => draft[part] !== nowFilled[part]);
    update({ ...change, draft, filled: nowFilled, edited, checks });
  }

  /**
   * Stores the parts the user typed in (those that differ from what is stored: see
   * `deliveryInput`); says why when it cannot. Each part saved is filled in from what was
   * stored, its password emptied, and left empty when none is stored (the session's server is
   * not offered again right after the user cleared it), unless the user changed it meanwhile:
   * then only the password sent is emptied. A part the user did not type in is filled in again
   * from what is stored, or from what the session names.
   */
  async function store(): Promise<DeliverySettings | null> {
    const sent = delivery().draft;
    const typed = typedParts(delivery());
    const input = deliveryInput(sent, delivery().stored, typed);
    if ("problem" in input) {
      parts.notices.tell(error(saveFailedText(input.problem)));
      return null;
    }
    let saved: DeliverySettings;
    try {
      saved = await invokeCommand("save_delivery_settings", { settings: input.settings });
    } catch (failure) {
      parts.notices.tell(error(saveFailedText(failureText(failure))));
      return null;
    }
    const now = delivery().draft;
    const filled: Partial<DeliveryDraft> = {};
    const kept: Partial<DeliveryDraft> = {};
    const afterSave = <P extends DeliveryPart>(part: P) => {
      if (!typed.includes(part)) {
        // Not typed in, then or since: it shows what is stored, or what the session names.
        if (now[part] === delivery().filled[part]) filled[part] = partDraftFor(part, saved, core.get().session.current);
      } else if (now[part] === sent[part]) filled[part] = partDraftFor(part, saved, null);
      else if (now[part].password === sent[part].password) kept[part] = { ...now[part], password: "" };
    };
    deliveryParts.forEach(afterSave);
    setDraft(filled, kept, { stored: saved, asked: delivery().asked + 1 });
    return saved;
  }

  /** The parts typed in and saved with a user name but no password: their server will refuse them. */
  function withoutPassword(saved: DeliverySettings, typed: readonly DeliveryPart[]): DeliveryPart[] {
    return typed.filter((part) => {
      const stored = saved[part];
      return stored !== null && stored.username.trim() !== "" && !stored.passwordStored;
    });
  }

  return {
    forget() {
      update({ asked: delivery().asked + 1, stored: null, draft: emptyDeliveryDraft, filled: emptyDeliveryDraft, edited: false, checks: noChecks });
    },

    edit(change) {
      setDraft({}, change);
    },

    /**
     * Reads the stored delivery settings (as the Settings view opens). Each part of the panel the
     * user has not changed is filled in from them, or from what the session names when the part
     * is not stored (its submission server, its WebDAV folder).
     */
    async loadDeliverySettings() {
      const number = delivery().asked + 1;
      update({ asked: number });
      let settings: DeliverySettings;
      try {
        settings = await invokeCommand("get_delivery_settings");
      } catch (failure) {
        if (number === delivery().asked) parts.notices.tell(error(loadFailedText(failureText(failure))));
        return;
      }
      if (number !== delivery().asked) return;
      const { draft, filled } = delivery();
      const refilled: Partial<DeliveryDraft> = {};
      const refill = <P extends DeliveryPart>(part: P) => {
        if (draft[part] === filled[part]) refilled[part] = partDraftFor(part, settings, core.get().session.current);
      };
      deliveryParts.forEach(refill);
      setDraft(refilled, {}, { stored: settings });
    },

    /**
     * The panel's "Save": stores the parts the user typed in, a password only when one was
     * typed; says so at once when a part saved has a user name and no password.
     */
    async saveDeliverySettings() {
      if (delivery().working > 0) return;
      await counting(core, "delivery", "working", async () => {
        const typed = typedParts(delivery());
        // What the account offers is stored only once typed in: saying "saved" would mislead.
        const { draft, stored } = delivery();
        if (typed.length === 0 && deliveryParts.some((part) => partDiffers(part, draft, stored))) {
          parts.notices.tell(info(nothingTypedText));
          return;
        }
        const saved = await store();
        if (!saved) return;
        const missing = withoutPassword(saved, typed);
        parts.notices.tell(missing.length === 0 ? success(deliverySavedText) : warning(savedWithoutPasswordText(partNames(missing))));
      });
    },

    /**
     * A part's "Check connection": the desktop tries the part as the form holds it (a password
     * only when one was typed) and stores nothing; the answer shows beside the part's button.
     */
    async checkPart(part) {
      if (delivery().working > 0) return;
      const checked = delivery().draft[part];
      const texts = checkTexts[part];
      const input = part === "mail" ? mailInput(delivery().draft.mail) : filesInput(delivery().draft.files);
      const setResult = (result: Notice | null) => {
        if (delivery().draft[part] === checked) update({ checks: { ...delivery().checks, [part]: { checked, result } } });
      };
      if ("problem" in input) {
        setResult(error(input.problem));
        return;
      }
      const settings = "mail" in input ? input.mail : input.files;
      if (settings === null) return; // Nothing named to try: the button waits for a server.
      setResult(null);
      await counting(core, "delivery", "working", async () => {
        let refusal: string | null;
        try {
          refusal = await invokeCommand("check_delivery_settings", { part, settings });
        } catch (failure) {
          setResult(error(texts.failed(failureText(failure))));
          return;
        }
        setResult(refusal === null ? success(texts.accepted) : error(texts.refused(failureText(refusal))));
      });
    },

    /** "Sync now": asks the desktop for a delivery pass; the button waits for its end. */
    async syncNow() {
      if (delivery().syncing) return;
      const seen = delivery().passesStarted;
      update({ syncing: true });
      try {
        await invokeCommand("start_sync");
      } catch (failure) {
        update({ syncing: delivery().passesStarted !== seen && delivery().syncing });
        parts.notices.tell(error(startFailedText(failureText(failure))));
      }
    },

    /** The desktop started a delivery pass (the page's or its own). */
    syncStarted() {
      update({ passesStarted: delivery().passesStarted + 1, syncing: true });
    },

    /** The desktop ended a delivery pass: the notice says what it did, naming the jobs it told of. */
    syncFinished(detail) {
      const notice = outcomeNotice(readOutcome(detail), Object.values(delivery().passJobs));
      update({ syncing: false, passJobs: {} });
      parts.notices.tell(notice);
      // The Outbox's messages may have moved on: Edit and Discard follow their jobs.
      parts.mail.listIfShown();
    },

    /** A pass changed a job: its record as the pass told it. */
    jobChanged(detail) {
      const record = readJobRecord(detail);
      if (record === null) return;
      const { jobRecords, passJobs } = delivery();
      update({ jobRecords: { ...jobRecords, [record.id]: record }, passJobs: { ...passJobs, [record.id]: record } });
      parts.mail.jobChanged(record);
    },

    /** Reads every job's whole record (for the Sync view); what cannot be read keeps what was there. */
    async loadJobRecords() {
      let listed: unknown;
      try {
        listed = await invokeCommand("list_sync_jobs");
      } catch {
        return;
      }
      if (!Array.isArray(listed)) return;
      const records: Record<string, SyncJobRecord> = {};
      for (const value of listed) {
        const record = readJobRecord(value);
        if (record !== null) records[record.id] = record;
      }
      update({ jobRecords: records });
    },

    /**
     * Runs a sync job's action; the job's buttons are disabled until the snapshot after it shows
     * the job's new state.
     */
    async jobAction(job, command) {
      const texts = {
        retry_sync_job: [retriedText, retryFailedText],
        mark_sync_job_sent: [markedSentText, markFailedText],
        remove_sync_job: [removedText, removeFailedText],
      } as const;
      const [doneText, failedText] = texts[command];
      if (delivery().busyJobs.includes(job.id)) return;
      update({ busyJobs: [...delivery().busyJobs, job.id] });
      try {
        try {
          await invokeCommand(command, { id: job.id });
        } catch (failure) {
          parts.notices.tell(error(failedText(job.title, failureText(failure))));
          return;
        }
        const done = parts.notices.happening();
        const problems = await parts.documents.snapshotAfterWrite();
        parts.notices.tellFor(done, written(doneText(job.title), problems));
      } finally {
        update({ busyJobs: delivery().busyJobs.filter((id) => id !== job.id) });
      }
    },
  };
}
