// Accessibility checks for the browser tests: axe-core (from the lock file) run in the page, Tab walks
// that fail when focus lands on anything not visible, and "can this be brought into view" checks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Colour contrast that the studio's look fixes: these elements are drawn in these text colours on the
// palette's fills (#020617 page, #0f172a panels, #1e293b rules), so axe's contrast rule (serious) is
// waived for them alone, by element (a selector the element lies in) and text colour. Any other
// contrast fault fails.
export const CONTRAST_EXCEPTIONS = [
  { rule: 'color-contrast', element: '.text-muted', fg: '#64748b', why: 'secondary text #64748b: labels, notes, notices, tagline, Close buttons, unselected header and type buttons' },
  { rule: 'color-contrast', element: '.text-faint', fg: '#475569', why: 'tertiary text #475569: footer, unselected tabs and dispositions, class names, key note' },
  { rule: 'color-contrast', element: '[data-testid=cc-classes]', fg: '#64748b', why: 'runtime class chips that are neither ready, admittable nor cloud: #64748b on #1e293b' },
  { rule: 'color-contrast', element: '.text-rule-strong', fg: '#334155', why: 'the entity lab placeholder "Select an Entity to Modify" in #334155' },
  { rule: 'color-contrast', element: '.text-accent', fg: '#6366f1', why: '"TYPE @ TO INCLUDE ENTITY" and "AI GENERATING NARRATIVE..." in indigo #6366f1 on the panel' },
  { rule: 'color-contrast', element: '.bg-accent', fg: '#ffffff', why: 'the "TAKE n" badge and the mention list heading, white on indigo #6366f1' },
  { rule: 'color-contrast', element: '[data-testid=entity-badge]', fg: '#ffffff', why: 'entity type badges, white on the type colour (emerald #059669, amber #d97706, ...)' },
  { rule: 'color-contrast', element: '[data-testid=retro-tv]', fg: '#444444', why: 'the brand plate "Reelwright Vision" in #444 on the cabinet' },
  { rule: 'color-contrast', element: '[data-testid=tv-controls]', fg: '#64748b', why: 'the key group labels "Channel", "Volume", "Captions" in #64748b on the panel #222' },
  { rule: 'color-contrast', element: '[data-testid=captions]', fg: '#6b7280', why: 'the CC key in grey while captions are off' },
];

const hexOf = (color) => String(color ?? '').toLowerCase();

// Runs axe on the page (or inside `include`) and fails on any serious or critical violation that is
// not a listed contrast exception. Returns the waived contrast findings, for the curious.
export async function expectNoSeriousViolations(page, what, { include = null, exceptions = CONTRAST_EXCEPTIONS } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  // Colours caught halfway through a transition are neither the old nor the new ones.
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
  const result = await page.evaluate(async ({ include, exceptions }) => {
    const outcome = await window.axe.run(include ? { include: [include] } : document, { resultTypes: ['violations'] });
    const failures = [];
    const waived = [];
    for (const violation of outcome.violations) {
      if (violation.impact !== 'serious' && violation.impact !== 'critical') continue;
      for (const node of violation.nodes) {
        const entry = { rule: violation.id, impact: violation.impact, target: node.target.join(' '), html: node.html.slice(0, 160) };
        if (violation.id === 'color-contrast') {
          const data = node.any.find((check) => check.data && check.data.fgColor)?.data ?? {};
          const el = document.querySelector(node.target[node.target.length - 1]);
          const fg = String(data.fgColor ?? '').toLowerCase();
          entry.colors = `${fg} on ${String(data.bgColor ?? '').toLowerCase()} (${data.contrastRatio})`;
          if (el && exceptions.some((e) => e.rule === violation.id && e.fg === fg && el.closest(e.element))) {
            waived.push(entry);
            continue;
          }
        }
        failures.push(entry);
      }
    }
    return { failures, waived };
  }, { include, exceptions: exceptions.map((e) => ({ rule: e.rule, element: e.element, fg: hexOf(e.fg) })) });
  assert.deepEqual(result.failures, [], `axe found serious or critical violations in ${what}`);
  return result.waived;
}

// What the focused element is and whether the user can see it: laid out, not transparent, not hidden,
// inside `within` (a selector) when given, and on top at its centre (not covered by another layer).
async function focusedInfo(page, within) {
  return page.evaluate((within) => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { none: true };
    el.__walkId ??= `w${Math.random().toString(36).slice(2)}`;
    const rect = el.getBoundingClientRect();
    const problems = [];
    if (rect.width === 0 || rect.height === 0) problems.push('has no size');
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (Number(style.opacity) === 0) problems.push('is transparent');
      if (style.visibility === 'hidden' || style.display === 'none') problems.push('is hidden');
    }
    if (el.closest('[inert]')) problems.push('is inert');
    if (within && !el.closest(within)) problems.push(`is outside ${within}`);
    const x = Math.min(Math.max(rect.left + rect.width / 2, 0), window.innerWidth - 1);
    const y = Math.min(Math.max(rect.top + rect.height / 2, 0), window.innerHeight - 1);
    if (rect.bottom <= 0 || rect.top >= window.innerHeight || rect.right <= 0 || rect.left >= window.innerWidth) {
      problems.push('is off screen');
    } else {
      const hit = document.elementFromPoint(x, y);
      if (hit && !el.contains(hit) && !hit.contains(el)) problems.push(`is covered by ${hit.tagName.toLowerCase()}.${hit.className}`);
    }
    const name = el.getAttribute('aria-label') || el.getAttribute('data-testid') || el.textContent?.trim().slice(0, 40) || el.tagName;
    return { id: el.__walkId, name: `${el.tagName.toLowerCase()} "${name}"`, problems };
  }, within);
}

// Presses Tab (Shift+Tab when backwards) until focus comes back to a stop already seen, failing on any
// stop the user could not see. With `within`, focus must stay inside it and the walk must wrap.
// Returns the names of the stops in order.
export async function tabWalk(page, { within = null, backwards = false, max = 120 } = {}) {
  const stops = [];
  const seen = new Set();
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab');
    const info = await focusedInfo(page, within);
    if (info.none) {
      assert.equal(within, null, `focus left ${within} for the page itself after ${stops.join(', ')}`);
      return stops;
    }
    assert.deepEqual(info.problems, [], `Tab stop ${stops.length + 1} ${info.name} cannot be seen`);
    if (seen.has(info.id)) return stops;
    seen.add(info.id);
    stops.push(info.name);
  }
  assert.fail(`Tab never came round within ${max} presses: ${stops.join(', ')}`);
}

// Whether the element can be scrolled into view and then lies wholly inside the window.
export async function expectReachable(locator, what) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  const size = locator.page().viewportSize();
  assert.ok(box, `${what} is laid out`);
  const inside = box.x >= -0.5 && box.y >= -0.5 && box.x + box.width <= size.width + 0.5 && box.y + box.height <= size.height + 0.5;
  assert.ok(inside, `${what} lies inside the ${size.width}×${size.height} window: ${JSON.stringify(box)}`);
}

export const focusedTestId = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? null);
