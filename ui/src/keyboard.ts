// Enter submits a form from any of its fields. The browser already does so from text inputs;
// this adds selections (Enter there) and text areas (Ctrl+Enter, as Enter starts a new line).

/** Whether this key press in `target` should submit the form it belongs to. */
export function submitsForm(
  key: { key: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean; isComposing?: boolean },
  target: EventTarget | null,
): boolean {
  if (key.key !== "Enter" || key.isComposing || key.altKey || key.shiftKey || key.metaKey) return false;
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === "SELECT") return !key.ctrlKey;
  if (tag === "TEXTAREA") return key.ctrlKey;
  return false;
}

/** A form's keydown handler: submits it (with its constraint checks) as its submit button would. */
export function submitOnEnter(event: KeyboardEvent): void {
  const form = event.currentTarget as HTMLFormElement;
  if (!submitsForm(event, event.target)) return;
  event.preventDefault();
  const submitter = form.querySelector<HTMLButtonElement>('button[type="submit"]');
  if (submitter?.disabled) return;
  form.requestSubmit(submitter ?? undefined);
}
