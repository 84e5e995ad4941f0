// One segment per scene; click (or Enter) to jump, drag onto another segment to move the scene there,
// or Ctrl+ArrowLeft / Ctrl+ArrowRight on a focused segment to move its scene one place. The strip is
// one Tab stop: ArrowLeft / ArrowRight, Home and End move between its segments.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { segmentTone, segmentTooltip } from "../../lib/scene_controls";
import { MOVE_KEYS, segmentFocusTarget, segmentMoveTarget } from "../../lib/stepping";
import type { Scene } from "../../types";

interface Props {
  scenes: Scene[];
  index: number;
  dragged: number | null;
  canDrag: boolean;
  onSelect: (index: number) => void;
  onDragStart: (index: number) => void;
  onDrop: (index: number) => void;
  onDragEnd: () => void;
  onMove: (from: number, to: number) => void;
}

const toneClass = { current: "bg-white", earlier: "bg-[#312e81]", later: "bg-rule" } as const;

export function Timeline({ scenes, index, dragged, canDrag, onSelect, onDragStart, onDrop, onDragEnd, onMove }: Props) {
  const strip = useRef<HTMLDivElement>(null);
  // A moved segment's node is moved in the page, which drops its focus; it gets it back here.
  // Several renders may follow one move (the held order, then the studio's), so the segment is
  // followed by its scene's id until the user takes focus elsewhere.
  const refocus = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (refocus.current === null) return;
    const wanted = [...(strip.current?.children ?? [])].find(
      (child) => child.getAttribute("data-scene-id") === refocus.current,
    ) as HTMLElement | undefined;
    if (wanted && document.activeElement !== wanted) wanted.focus();
  });

  // The one segment Tab reaches: the last one focused, else the current scene's.
  const [roving, setRoving] = useState<string | null>(null);
  const rovingAt = roving === null ? -1 : scenes.findIndex((scene) => String(scene.id) === roving);
  const tabStop = rovingAt >= 0 ? rovingAt : Math.min(index, scenes.length - 1);

  const onKeyDown = (e: KeyboardEvent, i: number) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onSelect(i);
      return;
    }
    const focusTo = segmentFocusTarget(e, i, scenes.length);
    if (focusTo !== null) {
      e.preventDefault();
      setRoving(String(scenes[focusTo].id));
      (strip.current?.children[focusTo] as HTMLElement | undefined)?.focus();
      return;
    }
    const to = segmentMoveTarget(e, i, scenes.length);
    if (to === null) return;
    e.preventDefault();
    if (!canDrag) return;
    refocus.current = String(scenes[i].id);
    onMove(i, to);
  };

  return (
    <div
      ref={strip}
      role="toolbar"
      aria-label="Timeline"
      class="mt-8 flex min-h-8 gap-2 rounded border-2 border-dashed border-rule bg-panel/50 p-2"
      data-testid="timeline"
    >
      {scenes.map((scene, i) => (
        <div
          key={String(scene.id)}
          role="button"
          tabIndex={i === tabStop ? 0 : -1}
          aria-label={`Scene ${i + 1}: ${scene.title ?? ""}`}
          aria-current={i === index ? "true" : undefined}
          aria-keyshortcuts={canDrag ? MOVE_KEYS : undefined}
          onKeyDown={(e) => onKeyDown(e, i)}
          class="group relative flex-1 outline-offset-4 focus-visible:outline-2 focus-visible:outline-white"
          data-testid="segment"
          data-scene-id={String(scene.id)}
          draggable={canDrag}
          onDragStart={(e) => {
            if (!canDrag) return;
            e.dataTransfer?.setData("text/plain", String(i));
            if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
            onDragStart(i);
          }}
          onDragOver={(e) => {
            // The dragged index may not have re-rendered yet when the first dragover arrives.
            if (canDrag) e.preventDefault();
          }}
          onDrop={(e) => {
            e.preventDefault();
            onDrop(i);
          }}
          onDragEnd={onDragEnd}
          onClick={() => onSelect(i)}
          onFocus={() => setRoving(String(scene.id))}
          onBlur={(e) => {
            // A node moved in the page blurs with nowhere to go; the user's own move names a target.
            if (e.relatedTarget) refocus.current = null;
          }}
        >
          <div
            class={
              "relative h-4 cursor-pointer overflow-hidden transition-all group-hover:h-5 group-focus-visible:h-5 " +
              toneClass[segmentTone(i, index)] +
              (dragged === i ? " opacity-20" : "")
            }
          >
            {scene.videoStatus === "processing" && <div class="absolute inset-0 animate-pulse bg-batch/50" />}
            {scene.videoStatus === "failed" && <div class="absolute inset-0 bg-danger/50" />}
          </div>
          <div class="pointer-events-none absolute bottom-full left-1/2 z-40 mb-2 hidden w-32 -translate-x-1/2 border border-white bg-black p-2 text-[9px] text-white uppercase group-hover:block group-focus-visible:block" aria-hidden="true">
            <div>{segmentTooltip(i, scene.title)}</div>
            <div class="text-muted">[DRAG TO MOVE]</div>
          </div>
        </div>
      ))}
    </div>
  );
}
