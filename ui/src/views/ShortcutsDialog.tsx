import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { keysText, localKeys, shortcuts } from "../shortcuts";
import "./shortcuts.css";

/** Every element of `scope` that Tab stops at, in order. */
function tabStops(scope: HTMLElement): HTMLElement[] {
  const candidates = scope.querySelectorAll<HTMLElement>("button, [href], input, select, textarea, [tabindex]");
  return [...candidates].filter((element) => !element.hasAttribute("disabled") && element.tabIndex >= 0);
}

function Keys({ keys }: { keys: string[][] }) {
  return (
    <>
      {keys.map((combination, i) => (
        <span class="shortcut-keys" key={keysText(combination)}>
          {i > 0 && <span class="shortcut-or"> or </span>}
          {combination.map((name, j) => (
            <Fragment key={name}>
              {j > 0 && "+"}
              <kbd>{name}</kbd>
            </Fragment>
          ))}
        </span>
      ))}
    </>
  );
}

/**
 * The "Keyboard shortcuts" dialog, modal: the focus moves to its Close button as it opens,
 * Tab and Shift+Tab go round inside it, and Escape or Close closes it; the focus then returns
 * to where it was (see WorkspaceApp).
 */
export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => close.current?.focus(), []);
  // A focus that leaves the dialog by other means (a click outside) is brought back.
  useEffect(() => {
    const keep = (event: FocusEvent) => {
      if (dialog.current && event.target instanceof Node && !dialog.current.contains(event.target)) close.current?.focus();
    };
    document.addEventListener("focusin", keep);
    return () => document.removeEventListener("focusin", keep);
  }, []);

  function onKeyDown(event: KeyboardEvent) {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Tab" && dialog.current) {
      const stops = tabStops(dialog.current);
      const first = stops[0];
      const last = stops[stops.length - 1];
      const at = document.activeElement;
      if (event.shiftKey ? at === first || !dialog.current.contains(at) : at === last || !dialog.current.contains(at)) {
        event.preventDefault();
        (event.shiftKey ? last : first)?.focus();
      }
    }
  }

  return (
    <div class="dialog-backdrop">
      <div
        ref={dialog}
        class="shortcuts-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        onKeyDown={onKeyDown}
      >
        <h2 id="shortcuts-title">Keyboard shortcuts</h2>
        <dl class="shortcut-list">
          {[...shortcuts, ...localKeys].map((shortcut) => (
            <div class="shortcut-row" key={shortcut.description}>
              <dt>
                <Keys keys={shortcut.keys} />
              </dt>
              <dd>{shortcut.description}</dd>
            </div>
          ))}
        </dl>
        <button ref={close} class="secondary-button dialog-close" type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
