// Full-window layers behave as dialogs: focus moves in when one opens, Tab stays inside it, Escape
// closes it where that is allowed, everything outside is inert meanwhile, and focus goes back to the
// control that opened it when it closes.
import { useLayoutEffect, useRef } from "preact/hooks";
import type { RefObject } from "preact";

// The next position of a Tab walk over count stops, wrapping at both ends; -1 when there is none.
export function wrapIndex(current: number, count: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

const FOCUSABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, video[controls], [tabindex], [contenteditable="true"]';

// Shown on screen: laid out, not hidden, not fully transparent, not inert, not disabled.
export function isShown(el: Element): boolean {
  if ((el as HTMLButtonElement).disabled || el.closest("[inert]")) return false;
  if (el.getClientRects().length === 0) return false;
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.visibility === "hidden" || style.display === "none" || Number(style.opacity) === 0) return false;
  }
  return true;
}

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && isShown(el),
  );
}

// Makes every sibling of the layer and of its ancestors inert; the returned function undoes only that.
function inertOutside(root: HTMLElement): () => void {
  const marked: HTMLElement[] = [];
  for (let node: HTMLElement = root; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue;
      sibling.inert = true;
      marked.push(sibling);
    }
  }
  return () => {
    for (const el of marked) el.inert = false;
  };
}

const RETURN_WAIT_MS = 3000;

// The opener may be drawn anew once the studio has moved on (the Archives screen after the Retro TV),
// so it is looked up again by its test id for a while.
function returnFocus(leaving: HTMLElement, opener: HTMLElement | null, key: string | undefined): void {
  if (opener?.isConnected && isShown(opener)) {
    opener.focus();
    return;
  }
  if (!key) return;
  const end = Date.now() + RETURN_WAIT_MS;
  const tick = () => {
    // Focus still in the dialog on its way out, or on nothing, is not the user's choice.
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected && !leaving.contains(active)) return;
    const again = document.querySelector<HTMLElement>(`[data-testid="${CSS.escape(key)}"]`);
    if (again && isShown(again)) again.focus();
    else if (Date.now() < end) window.setTimeout(tick, 50);
  };
  tick();
}

// The control focused last: a dialog that replaces the screen it was opened from (the Retro TV over
// the Archives) mounts after that control is gone, so the focus no longer says who opened it.
let lastFocused: HTMLElement | null = null;
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      if (event.target instanceof HTMLElement) lastFocused = event.target;
    },
    true,
  );
}

interface Entry {
  root: HTMLElement;
}
// Open dialogs, innermost last; only the innermost takes keys.
const open: Entry[] = [];

export interface DialogOptions {
  // Escape calls this; without it Escape does nothing here.
  onEscape?: () => void;
  // What takes the focus when the dialog opens; else the dialog itself, so Tab starts at its first control.
  initial?: RefObject<HTMLElement>;
}

export interface DialogLayerProps {
  ref: RefObject<HTMLDivElement>;
  role: "dialog";
  "aria-modal": "true";
  "aria-label": string;
  tabIndex: number;
}

// Spread the returned props on the dialog's outermost element (the full-window layer).
export function useDialogFocus(label: string, options: DialogOptions = {}): DialogLayerProps {
  const ref = useRef<HTMLDivElement>(null);
  const latest = useRef(options);
  latest.current = options;

  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : lastFocused;
    const openerKey = opener?.dataset.testid;
    const entry: Entry = { root };
    open.push(entry);
    const release = inertOutside(root);
    (latest.current.initial?.current ?? root).focus();

    const onKey = (event: KeyboardEvent) => {
      if (open[open.length - 1] !== entry) return;
      if (event.key === "Tab") {
        event.preventDefault();
        const stops = focusableIn(root);
        const next = wrapIndex(stops.indexOf(document.activeElement as HTMLElement), stops.length, event.shiftKey);
        (next >= 0 ? stops[next] : root).focus();
      } else if (event.key === "Escape" && latest.current.onEscape) {
        event.preventDefault();
        // Layers underneath must not take the same key as their own close.
        event.stopImmediatePropagation();
        latest.current.onEscape();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      open.splice(open.indexOf(entry), 1);
      release();
      const inside = root.contains(document.activeElement);
      if (inside || document.activeElement === document.body || !document.activeElement) {
        returnFocus(root, opener, openerKey);
      }
    };
  }, []);

  return { ref, role: "dialog", "aria-modal": "true", "aria-label": label, tabIndex: -1 };
}
