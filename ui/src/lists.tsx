// Long lists drawn so that a view opens at once: the first screenful in the first frame, the
// rest in chunks on the frames after it, and rows that did not change skipped on a redraw.
import { Component, type ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";

/** Rows drawn in the first frame: more than the tallest window shows. */
export const firstRows = 60;
/** Rows added on each later frame. */
export const rowsPerFrame = 400;

/**
 * How many of `total` items to draw now. A short list is drawn whole; a long one grows by
 * `rowsPerFrame` on each animation frame until it is whole. A list that changes length (a
 * refresh) keeps what it had drawn and goes on from there.
 */
export function useDrawnCount(total: number): number {
  const [drawn, setDrawn] = useState(() => Math.min(total, firstRows));
  useEffect(() => {
    if (drawn >= total) return;
    const frame = requestAnimationFrame(() => setDrawn((count) => Math.min(total, Math.max(count, firstRows) + rowsPerFrame)));
    return () => cancelAnimationFrame(frame);
  }, [drawn, total]);
  return Math.min(total, Math.max(drawn, firstRows));
}

/**
 * A row component that redraws only when `same` says its props changed: every snapshot is a
 * new object, while most of its rows are as they were.
 */
export function rowComponent<P>(draw: (props: P) => ComponentChildren, same: (a: P, b: P) => boolean) {
  return class Row extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !same(this.props, next);
    }
    render() {
      return draw(this.props);
    }
  };
}
