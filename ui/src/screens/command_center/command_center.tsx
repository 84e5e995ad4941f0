// The settings dialog: a private working copy of the settings, edited in four tabs, handed to the
// studio only by "Apply Config".
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { ops, useSnapshot } from "../../api";
import type { ModelInfo, RoutesAnswer, RuntimeClassInfo, Settings } from "../../lib/catalog_view";
import { customProvidersOf, EMPTY_ROUTES, runtimeOf } from "../../lib/catalog_view";
import {
  announceConnectLink,
  applyConnectLink,
  autoDetect,
  healthCheck,
  runtimeBaseUrlText,
  RuntimeFields,
  type CheckSink,
} from "../../lib/runtime_checks";
import { copySettings, removeCustomProvider, setCustomProviders } from "../../lib/settings_edit";
import { removedNotice } from "../../lib/custom_endpoints";
import type { ConnectLink } from "../../lib/runtime_link";
import { applySettings, fetchRoutes, runtimeServices, useVocabulary } from "./studio_calls";
import { RoutingTab } from "./routing_tab";
import { QuorvelTab } from "./quorvel_tab";
import { KeysTab } from "./keys_tab";
import { QuickConnect } from "../quick_connect/quick_connect";
import { useDialogFocus } from "../../lib/dialog_focus";
import { CustomEndpoints } from "../custom_endpoints/custom_endpoints";

type Tab = "Routing" | "Quorvel" | "Keys" | "Custom";
const TABS: readonly Tab[] = ["Routing", "Quorvel", "Keys", "Custom"];

export interface CommandCenterActions {
  edit(change: (settings: Settings) => Settings): void;
  setNotice(text: string | null): void;
  health(baseUrl: string): void;
  autoDetect(): void;
  connectLink(link: ConnectLink): void;
  // Base URL field: a change; Enter or leaving it (a link it holds then is applied); a paste (a link
  // is applied, other text goes where place(text) puts it).
  typeBaseUrl(text: string): void;
  commitBaseUrl(): void;
  pasteBaseUrl(text: string, place: (text: string) => string): void;
  leaveField(field: "baseUrl" | "apiKey", text: string): void;
}

export function CommandCenter() {
  const snapshot = useSnapshot();
  const [work, setWork] = useState<Settings>(() => copySettings(snapshot?.settings));
  const [tab, setTab] = useState<Tab>("Routing");
  const [modes, setModes] = useState<ModelInfo[]>([]);
  const [classes, setClasses] = useState<RuntimeClassInfo[]>([]);
  const [busyDepth, setBusyDepth] = useState(0);
  const [notice, setNoticeState] = useState<string | null>(null);
  const [keyVisible, setKeyVisible] = useState(false);
  const [quickConnectOpen, setQuickConnectOpen] = useState(false);
  const [routes, setRoutes] = useState<RoutesAnswer>(EMPTY_ROUTES);
  const vocabulary = useVocabulary();

  // Async work reads the newest copy and stops touching the screen once the dialog is gone.
  const workRef = useRef(work);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // Each notice carries the ticket of the action that wrote it: a check that answers late never
  // covers the notice of an action started after it (the opening check against a quick Test).
  const notices = useRef({ issued: 0, shown: 0 });
  const showNotice = (ticket: number, text: string | null) => {
    if (!alive.current || ticket < notices.current.shown) return;
    notices.current.shown = ticket;
    setNoticeState(text);
  };

  const sink: CheckSink = useMemo(
    () => ({
      read: () => workRef.current,
      // The copy itself follows edits made after closing: "Apply Config" saves it once the Base URL
      // field's last steps are done.
      edit: (change) => {
        workRef.current = change(workRef.current);
        if (alive.current) setWork(workRef.current);
      },
      setLists: (m, c) => {
        if (!alive.current) return;
        setModes(m);
        setClasses(c);
      },
      setNotice: (text) => showNotice(++notices.current.issued, text),
      busy: (on) => {
        if (alive.current) setBusyDepth((d) => Math.max(0, d + (on ? 1 : -1)));
      },
    }),
    [],
  );

  // The sink of one long check: all its notices carry the ticket taken when it started.
  const checkSink = (): CheckSink => {
    const ticket = ++notices.current.issued;
    return { ...sink, setNotice: (text) => showNotice(ticket, text) };
  };

  const fields = useMemo(() => new RuntimeFields(runtimeServices, sink), [sink]);

  const actions: CommandCenterActions = useMemo(() => {
    const connectLink = (link: ConnectLink) => {
      if (!alive.current) return;
      setQuickConnectOpen(false);
      void applyConnectLink(runtimeServices, checkSink(), link);
    };
    // A link the field's steps already wrote into the working copy.
    const announce = (link: ConnectLink | null) => {
      if (link && alive.current) void announceConnectLink(runtimeServices, checkSink(), link);
    };
    return {
      edit: sink.edit,
      setNotice: sink.setNotice,
      health: (baseUrl) => void healthCheck(runtimeServices, checkSink(), baseUrl),
      autoDetect: () => void autoDetect(runtimeServices, checkSink()),
      connectLink,
      typeBaseUrl: (text) => fields.typeBaseUrl(text),
      commitBaseUrl: () => void fields.commitBaseUrl().then(announce),
      pasteBaseUrl: (text, place) => void fields.pasteBaseUrl(text, place).then(announce),
      leaveField: (field, text) => void fields.leave(field, text),
    };
  }, [sink, fields]);

  // Opening with the runtime on checks the stored address as it is.
  useEffect(() => {
    const start = workRef.current;
    if (runtimeOf(start).enabled === true) void healthCheck(runtimeServices, checkSink(), runtimeBaseUrlText(start));
  }, [sink]);

  // Routes and catalog follow every change of the working copy; only the newest answer counts.
  const routeRequest = useRef(0);
  const workKey = JSON.stringify(work);
  useEffect(() => {
    const id = ++routeRequest.current;
    fetchRoutes(work)
      .then((answer) => {
        if (!alive.current || id !== routeRequest.current) return;
        setRoutes(answer);
      })
      .catch((error) => console.error("Route summary failed:", error));
  }, [workKey]);

  const close = () => {
    void ops.view("idle");
  };

  const apply = () => {
    // The dialog closes at once and does not wait for the save; a failed save leaves the studio's
    // settings as they were. A link just entered in Base URL is in the copy saved.
    close();
    fields
      .settled()
      .then(applySettings)
      .catch((error) => console.error("Settings save failed:", error));
  };

  const busy = busyDepth > 0;
  // No Escape: closing throws the edits away, so only "Close [X]" does it.
  const dialog = useDialogFocus("Command Center");

  return (
    <div
      {...dialog}
      class="fixed inset-0 z-[200] flex overflow-y-auto bg-ink p-4 outline-none"
      data-testid="command-center"
    >
      {/* Auto margins centre the panel yet let a short window scroll to its top. The panel never
          outgrows the window: its tab scrolls inside it, so "Apply Config" is always in view. */}
      <div class="rw-dialog m-auto flex max-h-full min-h-[22rem] w-full max-w-3xl flex-col p-4 sm:p-8">
        <div class="mb-4 flex items-center justify-between gap-4 sm:mb-6">
          <h2 class="text-2xl font-black uppercase italic sm:text-4xl">Command Center</h2>
          <button
            type="button"
            onClick={close}
            class="cursor-pointer text-xs text-muted uppercase hover:text-white"
            data-testid="cc-close"
          >
            Close [X]
          </button>
        </div>

        <div class="mb-4 flex flex-wrap gap-2 sm:mb-6" role="tablist">
          {TABS.map((name) => (
            <button
              type="button"
              key={name}
              role="tab"
              aria-selected={tab === name}
              onClick={() => setTab(name)}
              class={
                "cursor-pointer border-2 px-4 py-2 text-[10px] font-black uppercase " +
                (tab === name ? "border-accent bg-accent/10 text-white" : "border-rule text-faint hover:text-white")
              }
            >
              {name}
            </button>
          ))}
        </div>

        <div class="min-h-0 flex-1 overflow-y-auto" data-testid={`cc-tab-${tab.toLowerCase()}`}>
          {tab === "Routing" && <RoutingTab work={work} answer={routes} vocabulary={vocabulary} edit={actions.edit} />}
          {tab === "Quorvel" && (
            <QuorvelTab
              work={work}
              busy={busy}
              notice={notice}
              keyVisible={keyVisible}
              onToggleKey={() => setKeyVisible((v) => !v)}
              onScanQr={() => setQuickConnectOpen(true)}
              modes={modes}
              classes={classes}
              vocabulary={vocabulary}
              actions={actions}
            />
          )}
          {tab === "Keys" && (
            <KeysTab work={work} providersReady={routes.providersReady} notice={notice} actions={actions} />
          )}
          {tab === "Custom" && (
            <CustomEndpoints
              providers={customProvidersOf(work)}
              onChange={(list) => actions.edit((s) => setCustomProviders(s, list))}
              onRemove={(provider) => {
                const { settings, unpinned } = removeCustomProvider(workRef.current, provider.id);
                actions.edit(() => settings);
                actions.setNotice(removedNotice(provider.name, unpinned.map((role) => vocabulary?.roleLabels[role] ?? role)));
              }}
              notice={notice}
              setNotice={actions.setNotice}
            />
          )}
        </div>

        <button
          type="button"
          onClick={apply}
          class="mt-4 w-full shrink-0 cursor-pointer bg-primary py-3 text-xl font-black text-white uppercase transition-transform sm:mt-6 sm:py-4 hover:-translate-x-0.5 hover:-translate-y-0.5 hover:shadow-[4px_4px_0_0_#ffffff]"
          data-testid="cc-apply"
        >
          Apply Config
        </button>
      </div>
      {quickConnectOpen && <QuickConnect onLink={actions.connectLink} onClose={() => setQuickConnectOpen(false)} />}
    </div>
  );
}
