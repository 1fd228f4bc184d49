// Long lists drawn so that a view opens at once and stays quick: the first screenful in the
// first frame, more rows only as the reader nears the end of what is drawn, and rows that did
// not change skipped on a redraw.
import { Component, type ComponentChildren, type VNode } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

/** Rows drawn in the first frame: more than the tallest window shows. */
export const firstRows = 60;
/** Rows added each time the reader nears the end of the drawn rows. */
export const rowsPerChunk = 200;
/** A row's height and the list's gap, for the rows not drawn while none can be measured. */
const estimatedPitch = 64 + 11;

/**
 * How many of `total` items to draw now, and the element that goes after the drawn rows (null
 * once the list is whole). A short list is drawn whole. A long one starts with `firstRows`, and
 * that element stands in for the rows not drawn yet, as tall as they are estimated to be, so
 * the scrollbar tells the whole list's length; when it comes within a screen of the viewport
 * (scrolling, focus moving down, a drag of the scrollbar) `rowsPerChunk` more rows are drawn,
 * frame after frame while it stays that near. A list that changes length (a refresh) keeps
 * what it had drawn and draws no more than it holds.
 */
export function useDrawnRows(total: number): [number, VNode | null] {
  const [wanted, setWanted] = useState(firstRows);
  const drawn = Math.min(total, Math.max(wanted, firstRows));
  const left = total - drawn;
  const rest = useRef<HTMLDivElement>(null);

  // Before the page is painted: the rows not drawn take the drawn rows' average pitch (rows
  // off screen count as their last drawn height, or 64 pixels before they were first shown).
  useLayoutEffect(() => {
    const spacer = rest.current;
    const first = spacer?.parentElement?.firstElementChild;
    if (!spacer || !first || first === spacer) return;
    const measured = (spacer.getBoundingClientRect().top - first.getBoundingClientRect().top) / drawn;
    spacer.style.height = `${Math.round(left * (measured > 0 ? measured : estimatedPitch))}px`;
  }, [drawn, left]);

  // An observer reports once when it starts to observe and then only on a change, so each
  // growth starts a new one. Started before the paint, it reports on this frame: while the end
  // stays near, the next chunk comes on the next frame.
  useLayoutEffect(() => {
    const spacer = rest.current;
    if (!spacer) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        observer.disconnect();
        setWanted((count) => Math.min(total, Math.max(count, firstRows) + rowsPerChunk));
      },
      { rootMargin: "100% 0px" },
    );
    observer.observe(spacer);
    return () => observer.disconnect();
  }, [drawn, total]);

  return [drawn, left > 0 ? <div class="list-rest" aria-hidden="true" ref={rest} /> : null];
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
