// A clone's title ends in " (Copy)" (once per generation of cloning). A card cuts long titles
// short, so the suffix is kept apart and always shown: it is what tells a copy from its original.
const COPY_SUFFIX = " (Copy)";

export function splitCopySuffix(title: string): { base: string; suffix: string } {
  let end = title.length;
  while (end >= COPY_SUFFIX.length && title.slice(end - COPY_SUFFIX.length, end) === COPY_SUFFIX) {
    end -= COPY_SUFFIX.length;
  }
  // A title that is nothing but suffixes keeps one as its base.
  if (end === 0 && title.length > 0) end = COPY_SUFFIX.length;
  return { base: title.slice(0, end), suffix: title.slice(end) };
}
