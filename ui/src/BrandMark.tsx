/** The Mirovane mark: a cloud with three rings over a blue, teal and amber underline. */
export function BrandMark() {
  return (
    <svg class="mirovane-mark" viewBox="0 0 128 88" role="img" aria-label="Mirovane">
      <path
        d="M35 56c-11 0-20-9-20-20s9-20 20-20c7 0 13 3 17 8 4-10 14-17 26-17 16 0 29 13 29 29S94 65 78 65c-11 0-21-7-26-16-4 4-10 7-17 7Z"
        fill="#f8fbff"
        stroke="#0a86c8"
        stroke-width="7"
      />
      <circle cx="35" cy="36" r="13" fill="none" stroke="#0276b5" stroke-width="8" />
      <circle cx="78" cy="36" r="22" fill="none" stroke="#0a86c8" stroke-width="9" />
      <circle cx="106" cy="39" r="13" fill="none" stroke="#0a86c8" stroke-width="8" />
      <path d="M22 76h40" fill="none" stroke="#0a86c8" stroke-width="5" stroke-linecap="round" />
      <path d="M70 76h27" fill="none" stroke="#008777" stroke-width="5" stroke-linecap="round" />
      <path d="M104 76h12" fill="none" stroke="#e0a72d" stroke-width="5" stroke-linecap="round" />
    </svg>
  );
}

/**
 * The mark beside the two-line brand word; `light` is the variant on the sign-in card. It is
 * one image to assistive technology, named once, instead of a mark and two loose lines.
 */
export function BrandLockup({ light = false }: { light?: boolean }) {
  return (
    <div class={light ? "brand-lockup light" : "brand-lockup"} role="img" aria-label="Mirovane Offline Workspace">
      <BrandMark />
      <div>
        <strong>Mirovane</strong>
        <span>Offline Workspace</span>
      </div>
    </div>
  );
}
