// The right side of the lab: the selected entity's name, classification and description.
import { ENTITY_TYPES, type Editor } from "../../lib/entity_lab";

interface Props {
  editor: Editor;
  idShown: string;
  inventing: boolean;
  onRandomize: () => void;
  onDelete: () => void;
  onName: (name: string) => void;
  onDescription: (description: string) => void;
  onType: (type: string) => void;
  onLeaveField: () => void;
}

const label = "mb-2 block text-[10px] font-black tracking-widest text-muted uppercase";
const field = "w-full border-2 border-rule-strong bg-black p-3 font-mono outline-none focus:border-primary";

export function EntityEditor(props: Props) {
  const { editor, inventing } = props;
  return (
    <div class="flex flex-col gap-6" data-testid="lab-editor">
      <div class="flex flex-wrap items-center gap-4">
        <button
          type="button"
          onClick={props.onRandomize}
          disabled={inventing}
          title="Generate Random Entity fitting current context"
          data-testid="randomize"
          class={`flex cursor-pointer items-center gap-1 rounded-sm bg-[#db2777] px-2 py-1 text-[10px] font-black text-white uppercase disabled:cursor-not-allowed disabled:opacity-50 ${inventing ? "animate-pulse" : ""}`}
        >
          <span aria-hidden="true">🎲</span>
          {inventing ? "Rolling..." : "Randomize"}
        </button>
        <h3 class="min-w-0 flex-1 text-xl font-black uppercase" data-testid="editing-heading">
          <span class="text-[#94a3b8]">Editing: </span>
          <span class="text-white">{props.idShown}</span>
        </h3>
        <button
          type="button"
          onClick={props.onDelete}
          data-testid="delete-record"
          class="cursor-pointer text-xs font-black text-red-500 uppercase hover:underline"
        >
          Delete Record
        </button>
      </div>

      <div>
        <label class={label} for="rw-entity-name">
          Entity Name (Used for @Mentions)
        </label>
        <input
          id="rw-entity-name"
          type="text"
          value={editor.name}
          onInput={(e) => props.onName((e.currentTarget as HTMLInputElement).value)}
          onBlur={props.onLeaveField}
          data-testid="editor-name"
          class={`${field} font-bold text-white`}
        />
      </div>

      <div>
        <span class={label}>Entity Classification</span>
        <div class="grid grid-cols-3 gap-2" role="group" aria-label="Entity Classification">
          {ENTITY_TYPES.map((type) => {
            const chosen = editor.type === type;
            return (
              <button
                key={type}
                type="button"
                onClick={() => props.onType(type)}
                aria-pressed={chosen}
                data-testid="type-button"
                class={`cursor-pointer border-2 px-2 py-2 text-[10px] font-black uppercase ${
                  chosen ? "border-white bg-white text-black" : "border-rule-strong text-muted hover:text-white"
                }`}
              >
                {type}
              </button>
            );
          })}
        </div>
      </div>

      <div>
        <label class={label} for="rw-entity-description">
          Visual Description / Context
        </label>
        <textarea
          id="rw-entity-description"
          rows={6}
          value={editor.description}
          onInput={(e) => props.onDescription((e.currentTarget as HTMLTextAreaElement).value)}
          onBlur={props.onLeaveField}
          data-testid="editor-description"
          class={`${field} resize-none text-sm text-[#cbd5e1]`}
        />
        <p class="mt-2 text-[10px] text-faint uppercase">
          * This description informs the image generator when this entity is referenced.
        </p>
      </div>
    </div>
  );
}
