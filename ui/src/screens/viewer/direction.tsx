// The direction panel: the next plot point with @-mentions of the world, the dream switch, and submit.
import { useEffect, useRef, useState } from "preact/hooks";
import { ops } from "../../api";
import { detectMention, insertMention, matchingEntities, mentionKey, type MentionState } from "../../lib/mentions";
import type { Entity } from "../../types";

interface Props {
  entities: Entity[];
  adding: boolean;
  dreaming: boolean;
  dreamPrompt: string;
  // Called once a direction has gone out, so the viewer can move to where its scene will land.
  onSubmitted: () => void;
}

export function DirectionPanel({ entities, adding, dreaming, dreamPrompt, onSubmitted }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [mention, setMention] = useState<MentionState>({ open: false });
  const [highlight, setHighlight] = useState(0);

  const matches = mention.open ? matchingEntities(entities, mention.filter) : [];
  const listShown = mention.open && matches.length > 0 && !dreaming;
  const highlighted = Math.min(highlight, matches.length - 1);

  useEffect(() => {
    if (listShown) document.getElementById(optionId(highlighted))?.scrollIntoView({ block: "nearest" });
  }, [listShown, highlighted]);

  const onInput = (e: Event) => {
    const el = e.currentTarget as HTMLInputElement;
    setText(el.value);
    if (dreaming) return;
    setMention(detectMention(el.value, el.selectionStart ?? el.value.length));
    setHighlight(0);
  };

  // With the list open, the arrows pick an entry and Enter or Tab inserts it; Enter submits only
  // when the list is closed.
  const onKeyDown = (e: KeyboardEvent) => {
    if (!listShown) return;
    const action = mentionKey(e.key, highlighted, matches.length);
    if (!action) return;
    e.preventDefault();
    if (action.kind === "highlight") setHighlight(action.index);
    else if (action.kind === "choose") choose(matches[action.index]);
    else setMention({ open: false });
  };

  const choose = (entity: Entity) => {
    if (!mention.open) return;
    const next = insertMention(text, mention.start, entity.name);
    setText(next.text);
    setMention({ open: false });
    const el = input.current;
    if (el) {
      el.value = next.text;
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    }
  };

  const onSubmit = (e: Event) => {
    e.preventDefault();
    const trimmed = text.trim();
    if (!trimmed || adding || dreaming) return;
    void ops.addScene(trimmed);
    setText("");
    setMention({ open: false });
    onSubmitted();
  };

  const submitDisabled = adding || dreaming || text.trim() === "";
  // Controls that are busy say so rather than being disabled: a disabled control drops the focus
  // to the page just after the user used it.
  const dreamBusy = adding && !dreaming;
  return (
    <div
      class={
        "mt-8 border-2 bg-panel p-8 transition-colors duration-500 " +
        (dreaming ? "border-[#a855f7] shadow-[8px_8px_0_0_#a855f7]" : "border-rule shadow-[8px_8px_0_0_#fff]")
      }
      data-testid="direction-panel"
    >
      <form onSubmit={onSubmit}>
        <div class="mb-4 flex justify-between gap-4 text-xs font-black tracking-[0.3em] text-muted uppercase">
          <span id="direction-label">{dreaming ? "DREAM MODE ACTIVE" : "Add Script Direction"}</span>
          <span class="text-accent">{dreaming ? "AI GENERATING NARRATIVE..." : "TYPE @ TO INCLUDE ENTITY"}</span>
        </div>
        <div class="relative flex gap-4">
          {listShown && (
            <div class="absolute bottom-full left-0 z-50 mb-2 max-h-64 w-72 overflow-y-auto border-2 border-accent bg-black" data-testid="mention-list">
              <div class="bg-accent px-3 py-1 text-[10px] text-white uppercase" id="mention-heading">Select World Entity</div>
              <div role="listbox" id="mention-listbox" aria-labelledby="mention-heading">
                {matches.map((entity, i) => (
                  <div
                    role="option"
                    id={optionId(i)}
                    aria-selected={i === highlighted}
                    key={entity.id ?? `${entity.name}-${i}`}
                    data-testid="mention-entry"
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => choose(entity)}
                    class={
                      "block w-full cursor-pointer px-3 py-2 text-left hover:bg-white hover:text-black " +
                      (i === highlighted ? "bg-white text-black" : "text-white")
                    }
                  >
                    <span class="flex items-center justify-between gap-2">
                      <span class="text-sm font-bold">@{entity.name}</span>
                      <span class="bg-rule px-1 text-[10px] text-white uppercase">{entity.type}</span>
                    </span>
                    <span class="block truncate font-sans text-xs opacity-70">{entity.description}</span>
                  </div>
                ))}
              </div>
            </div>
          )}

          <input
            ref={input}
            type="text"
            autocomplete="off"
            role="combobox"
            aria-labelledby="direction-label"
            aria-autocomplete="list"
            aria-expanded={listShown}
            aria-controls={listShown ? "mention-listbox" : undefined}
            aria-activedescendant={listShown ? optionId(highlighted) : undefined}
            onKeyDown={onKeyDown}
            data-testid="direction-input"
            value={dreaming ? dreamPrompt : text}
            readOnly={dreaming || adding}
            aria-disabled={dreamBusy || undefined}
            placeholder={dreaming ? "Dreaming of next plot twist..." : "PROMPT NEXT PLOT POINT..."}
            onInput={onInput}
            class={
              "min-w-0 flex-1 border-2 bg-black px-4 py-3 font-black uppercase outline-none aria-disabled:opacity-50 " +
              (dreaming ? "border-[#a855f7] text-purple-200" : "border-rule text-white focus:border-primary")
            }
          />
          <button
            type="button"
            onClick={() => {
              if (!dreamBusy) void ops.toggleDream();
            }}
            aria-disabled={dreamBusy || undefined}
            data-testid="dream-button"
            class={
              "flex min-w-[100px] cursor-pointer flex-col items-center justify-center px-3 py-1 text-xs leading-tight font-black text-white aria-disabled:cursor-not-allowed aria-disabled:opacity-50 " +
              (dreaming ? "bg-danger" : "bg-[#9333ea]")
            }
          >
            <span class={dreaming ? "animate-pulse" : ""}>{dreaming ? "STOP" : "AUTO"}</span>
            <span>DREAM</span>
          </button>
          <button
            type="submit"
            aria-disabled={submitDisabled || undefined}
            data-testid="submit-direction"
            class="cursor-pointer bg-primary px-6 py-3 font-black text-white uppercase hover:bg-accent aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
          >
            {adding ? "SYNT..." : "GENERATE"}
          </button>
        </div>
      </form>
    </div>
  );
}

const optionId = (i: number) => `mention-option-${i}`;
