// The studio frame: header, the screen for the view state, footer, and the full-window layers above them.
import { ops, useConnectionFailed, useSnapshot } from "../api";
import { mainScreen, progressCounts, showsChrome } from "../lib/frame";
import { isProgressState } from "../lib/progress";
import { Header } from "./header";
import { Footer } from "./footer";
import { UndoToast } from "./undo_toast";
import { GeneratePilot } from "../screens/generate_pilot";
import { ProgressScreen } from "../screens/progress";
import { ErrorView } from "../screens/error_view";
import { Archives } from "../screens/archives";
import { SceneViewer } from "../screens/viewer/viewer";
import { CommandCenter } from "../screens/command_center/command_center";
import { EntityLab } from "../screens/entity_lab/entity_lab";
import { RetroTv } from "../screens/retro_tv/retro_tv";

export function Frame() {
  const snapshot = useSnapshot();
  const failed = useConnectionFailed();
  if (!snapshot) {
    return (
      <div class="flex min-h-screen items-center justify-center font-mono text-xs font-black tracking-widest text-muted uppercase">
        {failed ? "No signal from the studio" : "Tuning in..."}
      </div>
    );
  }
  const state = snapshot.viewState;
  const show = snapshot.currentShow;
  const screen = mainScreen(state, Boolean(show));
  const chrome = showsChrome(state);
  const counts = progressCounts(state, snapshot.sceneCounter);
  const viewerShown = screen === "viewer" || screen === "progressAndViewer";

  return (
    <div class="relative flex min-h-screen flex-col overflow-hidden font-mono" data-view-state={state}>
      <div class="scanline" />
      <div class="mx-auto flex w-full max-w-5xl flex-1 flex-col p-4 md:p-8">
        {chrome && <Header state={state} />}
        {chrome && snapshot.notice && (
          <div
            role="status"
            data-testid="notice"
            data-tone={snapshot.noticeTone ?? "error"}
            class={`mb-6 flex items-center justify-between gap-4 border-2 px-4 py-2 text-xs ${
              snapshot.noticeTone === "info" ? "border-rule-strong bg-panel text-[#cbd5e1]" : "border-danger-soft bg-red-950/40 text-red-200"
            }`}
          >
            <span class="font-sans">{snapshot.notice}</span>
            <button type="button" class="cursor-pointer font-black uppercase hover:text-white" onClick={() => ops.dismissNotice()}>
              Dismiss
            </button>
          </div>
        )}
        <main class="flex flex-1 flex-col">
          {screen === "pilot" && <GeneratePilot settings={snapshot.settings} fallbacks={snapshot.fallbacks} />}
          {(screen === "progress" || screen === "progressAndViewer") && isProgressState(state) && (
            <ProgressScreen
              state={state}
              scene={counts.number}
              total={counts.total}
              batchItem={snapshot.batch?.item ?? 0}
              batchSize={snapshot.batch?.size ?? 0}
              stageSince={snapshot.stageSince ?? 0}
            />
          )}
          {viewerShown && show && (
            <SceneViewer
              key={String(show.id)}
              show={show}
              adding={state === "ADDING_SCENE"}
              dreaming={snapshot.dreamMode}
              dreamPrompt={snapshot.dreamPrompt}
              reshootingSceneId={snapshot.reshootingSceneId}
            />
          )}
          {screen === "archives" && <Archives library={snapshot.library} work={snapshot.work ?? null} />}
          {screen === "error" && <ErrorView message={snapshot.errorMessage ?? ""} />}
        </main>
        {chrome && <Footer />}
      </div>
      {chrome && <UndoToast offer={snapshot.undo} />}
      {state === "RETRO_TV" && <RetroTv library={snapshot.library} />}
      {state === "SETTINGS" && <CommandCenter />}
      {snapshot.entityLabOpen && show && <EntityLab show={show} />}
    </div>
  );
}
