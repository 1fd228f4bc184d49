// A big workspace made on disk directly, in the formats the app writes: documents in
// "Documents" and job files in "SyncQueue", thousands of each in a second or two.
import fs from "node:fs";
import path from "node:path";

/** The workspace tree the app creates, under a Documents folder. */
const folders = [
  "Documents", "Templates", "Shared", "Mail/Inbox", "Mail/Sent", "Mail/Drafts", "Mail/Archive", "Mail/Trash",
  "Mail/Outbox", "Mail/Attachments", "SyncQueue", "Metadata",
];

/** A job file as the app writes it: sorted keys, two-space indent, no line feed at the end. */
function jobFile(job) {
  const keys = ["created_at", "detail", "id", "kind", "state", "title"];
  const lines = keys.map((key) => `  ${JSON.stringify(key)}: ${JSON.stringify(job[key])}`);
  return `{\n${lines.join(",\n")}\n}`;
}

/**
 * Fills the workspace at `root` with `documents` files "Report NNNNN.odt" and `jobs` upload
 * jobs, one second apart from `since` (seconds since the epoch). Returns what it made.
 */
export function fillWorkspace(root, { documents = 10_000, jobs = 10_000, since = 1_700_000_000 } = {}) {
  for (const folder of folders) fs.mkdirSync(path.join(root, folder), { recursive: true });
  const names = [];
  for (let i = 0; i < documents; i++) {
    const name = `Report ${String(i).padStart(5, "0")}.odt`;
    fs.writeFileSync(path.join(root, "Documents", name), "PK not a real package");
    names.push(name);
  }
  for (let i = 0; i < jobs; i++) {
    const created = since + i;
    const id = `file_upload-${created}`;
    const job = {
      id,
      kind: "file_upload",
      title: `Upload Report ${String(i).padStart(5, "0")}.odt`,
      detail: "Created offline and waiting for Mirovane Files sync.",
      created_at: created,
      state: "queued",
    };
    fs.writeFileSync(path.join(root, "SyncQueue", `${id}.json`), jobFile(job));
  }
  return { names };
}

/**
 * Runs in the page: clicks the button at `buttonXPath` and resolves with the milliseconds from
 * the click until the page shows the heading `heading` and an element that matches `selector`,
 * with `settles` the clicked button enabled again after it was seen disabled (the work it
 * started has ended), and with `notice` that status notice, laid out: the page's own work of
 * drawing the change, without the wait for the next frame of the compositor (on a machine
 * under load that wait alone can take seconds, whatever the page does). Also tells how many
 * elements match `selector` at that moment.
 */
export const timeToDrawn = async (buttonXPath, { heading, selector, settles = false, notice }) => {
  const button = document.evaluate(buttonXPath, document, null, 9, null).singleNodeValue;
  let sawBusy = false;
  const ready = () => {
    if (settles && button.disabled) sawBusy = true;
    return (
      document.querySelector("h1")?.textContent === heading &&
      document.querySelector(selector) !== null &&
      (!settles || (sawBusy && !button.disabled)) &&
      (notice === undefined || document.querySelector("[role=status]")?.textContent === notice)
    );
  };
  const start = performance.now();
  button.click();
  // The click's redraw runs in a microtask; a reply from the native side in a later task.
  await Promise.resolve();
  while (!ready()) await new Promise((resolve) => setTimeout(resolve, 0));
  void document.documentElement.getBoundingClientRect().height; // style and layout, now
  return { ms: performance.now() - start, drawn: document.querySelectorAll(selector).length };
};
