// The "World Model Database" dialog: edits a private copy of the open show's entities until committed.
import { useEffect, useRef, useState } from "preact/hooks";
import { operate, ops, query } from "../../api";
import {
  INVENT_FAILED,
  addBlank,
  applyInvented,
  badgeColors,
  blankEntity,
  chooseType,
  commitList,
  deleteSelected,
  editDescription,
  editName,
  editingId,
  openLab,
  parseInvented,
  refreshFromShow,
  select,
  selectedItem,
  workingEntities,
  writeBack,
  type LabItem,
  type LabState,
} from "../../lib/entity_lab";
import type { Sitcom } from "../../types";
import { EntityEditor } from "./entity_editor";
import { useDialogFocus } from "../../lib/dialog_focus";

export function EntityLab({ show }: { show: Sitcom }) {
  const [lab, setLabState] = useState<LabState>(() => openLab(show.entities));
  const [inventing, setInventing] = useState(false);
  const [committing, setCommitting] = useState(false);
  // Handlers read the newest working copy, which may not have re-rendered yet after a blur.
  const labRef = useRef(lab);
  const setLab = (change: (state: LabState) => LabState) => {
    labRef.current = change(labRef.current);
    setLabState(labRef.current);
  };
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  // Every snapshot brings a new show object; only a different entity list copies the list again.
  const entitiesKey = JSON.stringify(show.entities ?? []);
  const seenKey = useRef(entitiesKey);
  useEffect(() => {
    if (seenKey.current === entitiesKey) return;
    seenKey.current = entitiesKey;
    setLab((state) => refreshFromShow(state, show.entities));
  }, [entitiesKey]);

  const close = () => void ops.view("closeLab");

  const dialog = useDialogFocus("World Model Database", { onEscape: close });

  const randomize = async () => {
    const target = labRef.current.selected;
    if (target === null || inventing) return;
    setInventing(true);
    try {
      const reply = await query<unknown>("/api/entity/generate", {
        existingEntities: workingEntities(labRef.current),
      });
      const invented = parseInvented(reply);
      if (open.current) setLab((state) => applyInvented(state, target, invented));
    } catch (error) {
      console.error("Failed to generate entity", error);
      window.alert(INVENT_FAILED);
    } finally {
      if (open.current) setInventing(false);
    }
  };

  // A refused commit keeps the lab open, so the edits are not lost with it.
  const commit = async () => {
    if (committing) return;
    setCommitting(true);
    const stored = await operate("/api/entities/replace", { entities: commitList(labRef.current) });
    if (stored) await ops.view("closeLab");
    if (open.current) setCommitting(false);
  };

  const current = selectedItem(lab);

  return (
    <div
      {...dialog}
      class="fixed inset-0 z-[200] flex overflow-y-auto bg-ink/90 p-4 outline-none backdrop-blur-sm"
      data-testid="entity-lab"
    >
      <div class="rw-dialog m-auto flex max-h-[80vh] w-full max-w-[896px] flex-col overflow-hidden">
        <header class="flex items-center justify-between gap-4 border-b-4 border-rule bg-ink p-6">
          <div>
            <h2 class="text-[30px] leading-none font-black text-white uppercase italic">World Model Database</h2>
            <p class="mt-2 text-xs font-bold tracking-widest text-accent-text uppercase">Entity Management System v1.1</p>
          </div>
          <button
            type="button"
            onClick={close}
            data-testid="lab-close"
            class="cursor-pointer border-2 border-transparent px-3 py-2 text-xs font-black text-muted uppercase hover:border-white hover:text-white"
          >
            Close [ESC]
          </button>
        </header>

        <div class="flex min-h-0 flex-1">
          <div class="flex w-1/3 min-w-0 flex-col border-r-4 border-rule">
            <button
              type="button"
              onClick={() => setLab((state) => addBlank(state, blankEntity()))}
              data-testid="new-entity"
              class="w-full shrink-0 cursor-pointer bg-primary py-3 text-sm font-black text-white uppercase hover:bg-accent"
            >
              + New Entity
            </button>
            <div class="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-4" data-testid="entity-list">
              {lab.items.length === 0 ? (
                <p class="p-4 text-center font-mono text-xs text-faint uppercase" data-testid="lab-empty">
                  No Data Records Found
                </p>
              ) : (
                lab.items.map((item) => (
                  <EntityItem
                    key={item.key}
                    item={item}
                    selected={item.key === lab.selected}
                    onSelect={() => setLab((state) => select(state, item.key))}
                  />
                ))
              )}
            </div>
          </div>

          <div class="min-w-0 flex-1 overflow-y-auto p-8">
            {current ? (
              <EntityEditor
                editor={lab.editor}
                idShown={editingId(current.entity)}
                inventing={inventing}
                onRandomize={() => void randomize()}
                onDelete={() => setLab(deleteSelected)}
                onName={(name) => setLab((state) => editName(state, name))}
                onDescription={(description) => setLab((state) => editDescription(state, description))}
                onType={(type) => setLab((state) => chooseType(state, type))}
                onLeaveField={() => setLab(writeBack)}
              />
            ) : (
              <div class="flex h-full min-h-64 flex-col items-center justify-center gap-4" data-testid="lab-placeholder">
                <div class="text-[60px] opacity-20" aria-hidden="true">
                  📂
                </div>
                <p class="font-black tracking-widest text-rule-strong uppercase">Select an Entity to Modify</p>
              </div>
            )}
          </div>
        </div>

        <footer class="flex items-center justify-end gap-6 border-t-4 border-rule bg-ink p-6">
          <button
            type="button"
            onClick={close}
            data-testid="lab-cancel"
            class="cursor-pointer font-black text-muted uppercase hover:text-white"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={() => void commit()}
            disabled={committing}
            data-testid="commit"
            class="cursor-pointer bg-primary px-6 py-3 font-black text-white uppercase shadow-[4px_4px_0_0_#fff] hover:bg-accent disabled:opacity-50"
          >
            Commit Updates
          </button>
        </footer>
      </div>
    </div>
  );
}

function EntityItem({ item, selected, onSelect }: { item: LabItem; selected: boolean; onSelect: () => void }) {
  const badge = badgeColors(item.entity.type);
  return (
    <button
      type="button"
      onClick={onSelect}
      aria-pressed={selected}
      data-testid="entity-item"
      data-selected={selected ? "true" : "false"}
      class={`w-full cursor-pointer border-2 p-3 text-left ${
        selected ? "border-white bg-white text-black" : "border-rule bg-panel text-white hover:border-faint"
      }`}
    >
      <span class="flex items-center justify-between gap-2">
        <span class="truncate text-sm font-black" data-testid="entity-name">
          {String(item.entity.name ?? "")}
        </span>
        <span
          class="shrink-0 px-1.5 py-0.5 text-[9px] font-bold uppercase"
          style={{ background: badge.background, color: badge.color }}
          data-testid="entity-badge"
        >
          {String(item.entity.type ?? "")}
        </span>
      </span>
      <span class={`mt-1 block truncate text-xs ${selected ? "text-black/60" : "text-muted"}`}>
        {String(item.entity.description ?? "")}
      </span>
    </button>
  );
}
