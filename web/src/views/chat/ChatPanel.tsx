import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { attachmentTextBlock } from "../../attachments/attachments";
import { currentHost } from "../../host";
import type { ChatState } from "../../session/chatState";
import type { AppIntent, ProcessingError, ProgressUpdate, PromptResult } from "../../session/controller";
import type { TranscriptSnapshot } from "../../session/transcript";
import { normalizeSetupState, restartSetupState } from "../../setup/state";
import { useAnimationsEnabled } from "../common/appearance";
import { errorText } from "../common/format";
import { chatKeyIntent, isEditableTarget } from "../common/keys";
import { AboutView } from "../about/AboutView";
import { SettingsView } from "../settings/SettingsView";
import { chooseSetupClient, type SetupClient } from "../setup/setupClient";
import { SetupWizard } from "../setup/SetupWizard";
import { AttachmentChips, DropOverlay } from "./AttachmentChips";
import { AttachmentCollector } from "./attachmentCollector";
import { Celebration } from "./Celebration";
import { celebrationDone, NO_CELEBRATION, nextCelebration } from "./celebration";
import { ProcessErrorView } from "./ProcessErrorView";
import { ProgressView } from "./ProgressView";
import { ResultView } from "./ResultView";
import { TranscriptView } from "./TranscriptView";
import "./chat.css";

export type ChatView = "chat" | "settings" | "about";

export interface Notice {
  message: string;
  action: "fix-permissions" | null;
}

const CHAT_STATES: readonly ChatState[] = ["minimized", "setup", "idle", "recording", "processing", "result"];
const EMPTY_TRANSCRIPT: TranscriptSnapshot = { segments: [], partial: "" };

/** The states in which the controller takes "SETUP_START"; elsewhere a re-run is not offered. */
export function canRerunSetup(state: ChatState): boolean {
  return state === "minimized" || state === "idle" || state === "result";
}

/** Files are taken while a prompt can still use them. */
export function acceptsAttachments(state: ChatState): boolean {
  return state === "idle" || state === "recording" || state === "result";
}

export function hintLine(withCopy: boolean): string {
  return `${withCopy ? "C = copy · " : ""}Y = next step · Esc = stop / hide`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function readNotice(value: unknown): Notice | null {
  if (!isObject(value) || typeof value.message !== "string") return null;
  return { message: value.message, action: value.action === "fix-permissions" ? "fix-permissions" : null };
}

function readTranscript(value: unknown): TranscriptSnapshot {
  if (!isObject(value)) return EMPTY_TRANSCRIPT;
  const segments = Array.isArray(value.segments)
    ? value.segments.filter(
        (segment): segment is { id: number; text: string } =>
          isObject(segment) && typeof segment.id === "number" && typeof segment.text === "string",
      )
    : [];
  return { segments, partial: typeof value.partial === "string" ? value.partial : "" };
}

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// Broadcasts are read defensively: a malformed one must not take the panel down.
function readResult(value: unknown): PromptResult | null {
  if (!isObject(value) || typeof value.prompt !== "string" || typeof value.id !== "number") return null;
  const recent = Array.isArray(value.recent)
    ? value.recent.filter(
        (entry): entry is { prompt: string; at: number } =>
          isObject(entry) && typeof entry.prompt === "string" && typeof entry.at === "number",
      )
    : [];
  return {
    id: value.id,
    prompt: value.prompt,
    degraded: value.degraded === true,
    tokensIn: count(value.tokensIn),
    tokensOut: count(value.tokensOut),
    tokensSaved: count(value.tokensSaved),
    recent,
  };
}

function readProgress(value: unknown): ProgressUpdate | null {
  if (!isObject(value) || typeof value.stage !== "string") return null;
  const progress: ProgressUpdate = {
    stage: value.stage as ProgressUpdate["stage"],
    done: count(value.done),
    total: count(value.total),
  };
  if (typeof value.clean === "string") progress.clean = value.clean;
  return progress;
}

function readError(value: unknown): ProcessingError | null {
  if (!isObject(value) || typeof value.kind !== "string" || typeof value.message !== "string") return null;
  return { kind: value.kind as ProcessingError["kind"], message: value.message };
}

function GearIcon() {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d="M18.9 9.9 L21.5 10.4 L21.5 13.6 L18.9 14.1 L18.4 15.4 L19.8 17.5 L17.5 19.8 L15.4 18.4 L14.1 18.9 L13.6 21.5 L10.4 21.5 L9.9 18.9 L8.6 18.4 L6.5 19.8 L4.2 17.5 L5.6 15.4 L5.1 14.1 L2.5 13.6 L2.5 10.4 L5.1 9.9 L5.6 8.6 L4.2 6.5 L6.5 4.2 L8.6 5.6 L9.9 5.1 L10.4 2.5 L13.6 2.5 L14.1 5.1 L15.4 5.6 L17.5 4.2 L19.8 6.5 L18.4 8.6 Z" />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}

export function ChatPanel() {
  const host = currentHost();
  const [chat, setChat] = useState<{ state: ChatState; editing: boolean }>({ state: "minimized", editing: false });
  const [view, setView] = useState<ChatView>("chat");
  const [notice, setNotice] = useState<Notice | null>(null);
  const [setupClient, setSetupClient] = useState<SetupClient | null>(null);
  const [progress, setProgress] = useState<ProgressUpdate | null>(null);
  const [result, setResult] = useState<PromptResult | null>(null);
  const [error, setError] = useState<ProcessingError | null>(null);
  const [transcript, setTranscript] = useState<TranscriptSnapshot>(EMPTY_TRANSCRIPT);
  const [celebration, setCelebration] = useState(NO_CELEBRATION);
  // Esc during the setup only hides the window: the wizard stays mounted, so its running step
  // goes on and is still shown at the next summon, instead of being started a second time.
  const [setupKept, setSetupKept] = useState(false);
  const [, setAttachmentsVersion] = useState(0);
  const animations = useAnimationsEnabled(host);

  const { state, editing } = chat;
  const settingsOpen = view === "settings" && state !== "minimized";
  const current = useRef({ state, settingsOpen, setupClient });
  current.current = { state, settingsOpen, setupClient };

  const send = useMemo(
    () =>
      (intent: AppIntent): void => {
        host.emit("app:event", intent).catch(() => undefined);
      },
    [host],
  );

  const collector = useMemo(
    () =>
      new AttachmentCollector({
        host,
        isAccepting: () => acceptsAttachments(current.current.state),
        sendItems: (items) => send({ type: "ATTACHMENTS_SET", items }),
      }),
    [host, send],
  );

  useEffect(() => collector.subscribe(() => setAttachmentsVersion((version) => version + 1)), [collector]);

  // Start: the setup client, a pending notice, and the listeners (then "SYNC").
  useEffect(() => {
    let live = true;
    const unlisteners: (() => void)[] = [];
    chooseSetupClient(host).then((client) => live && setSetupClient(client));
    host.invoke<unknown>("get_notice").then(
      (pending) => {
        const shown = readNotice(pending);
        if (live && shown) setNotice(shown);
      },
      () => undefined,
    );
    const handlers: [string, (payload: unknown) => void][] = [
      [
        "app:state",
        (payload) => {
          if (!isObject(payload) || !CHAT_STATES.includes(payload.state as ChatState)) return;
          setChat({ state: payload.state as ChatState, editing: payload.editing === true });
        },
      ],
      [
        "app:view",
        (payload) => {
          const next = isObject(payload) ? payload.view : null;
          if (next === "chat" || next === "settings" || next === "about") setView(next);
        },
      ],
      ["app:transcript", (payload) => setTranscript(readTranscript(payload))],
      ["app:notice", (payload) => setNotice(readNotice(payload))],
      ["app:progress", (payload) => setProgress(readProgress(payload))],
      ["app:result", (payload) => setResult(readResult(payload))],
      ["app:error", (payload) => setError(readError(payload))],
      ["app:attachments-clear", () => collector.clear()],
    ];
    Promise.all(
      handlers.map(async ([event, handler]) => {
        const unlisten = await host.listen(event, (message) => {
          if (live) handler(message.payload);
        });
        if (live) unlisteners.push(unlisten);
        else unlisten();
      }),
    ).then(
      () => live && send({ type: "SYNC" }),
      () => undefined,
    );
    return () => {
      live = false;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, [host, send, collector]);

  // Dropped files (paths from the web view) and pasted files or text.
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    host
      .onFileDrop((event) => {
        if (event.type === "enter") collector.dragEnter(event.paths);
        else if (event.type === "leave") collector.dragLeave();
        else collector.drop(event.paths);
      })
      .then(
        (remove) => (live ? (unlisten = remove) : remove()),
        () => undefined,
      );
    const onPaste = (event: ClipboardEvent) => {
      if (isEditableTarget(event.target) || !acceptsAttachments(current.current.state)) return;
      const data = event.clipboardData;
      if (!data) return;
      const files = Array.from(data.files ?? []);
      if (files.length > 0) {
        event.preventDefault();
        collector.pasteFiles(files);
        return;
      }
      if (collector.pasteText(data.getData("text/plain"))) event.preventDefault();
    };
    document.addEventListener("paste", onPaste);
    return () => {
      live = false;
      unlisten?.();
      document.removeEventListener("paste", onPaste);
    };
  }, [host, collector]);

  // The settings-open flag pauses the Hold-Y hook and tells the mascot.
  useEffect(() => {
    host.invoke("summon_set_paused", { paused: settingsOpen }).catch(() => undefined);
    host.emit("app:settings-open", settingsOpen).catch(() => undefined);
  }, [host, settingsOpen]);

  // The key map.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const editable = isEditableTarget(event.target);
      const intent = chatKeyIntent(event, editable, current.current.settingsOpen);
      if (!intent) return;
      if (!editable) event.preventDefault();
      send({ type: intent });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [send]);

  useEffect(() => setCelebration((previous) => nextCelebration(previous, result)), [result]);

  useEffect(() => {
    if (state === "setup") setSetupKept(true);
    else if (state !== "minimized") setSetupKept(false);
  }, [state]);

  const rerunSetup = async (repair: boolean): Promise<void> => {
    const client = current.current.setupClient;
    if (!client || !canRerunSetup(current.current.state)) return;
    let stored: unknown = null;
    try {
      stored = await client.getState();
    } catch {
      stored = null;
    }
    try {
      await client.saveState(restartSetupState(normalizeSetupState(stored), repair));
    } catch {
      return;
    }
    if (!canRerunSetup(current.current.state)) {
      // The session moved on meanwhile and the controller would refuse the setup: keep what was stored.
      await client.saveState(stored).catch(() => undefined);
      return;
    }
    setView("chat");
    send({ type: "SETUP_START" });
  };

  const onDragRegionDown = (event: PointerEvent) => {
    if (event.button !== 0 || (event.target as Element).closest("button")) return;
    host.startDragging().catch(() => undefined);
  };

  const attachments = collector.attachments();
  const hasResult = state === "result" && result !== null;
  const showNotice = notice !== null && notice.message !== error?.message;

  let content = null;
  if (view === "about") {
    content = (
      <div class="chat-body">
        <AboutView onBack={() => setView("chat")} />
      </div>
    );
  } else if (view === "settings") {
    content = (
      <div class="chat-body">
        <SettingsView
          onBack={() => setView("chat")}
          onRerunSetup={canRerunSetup(state) && setupClient ? (repair) => void rerunSetup(repair) : undefined}
          onOpenAbout={() => setView("about")}
        />
      </div>
    );
  } else if (state !== "setup") {
    content = (
      <>
        <div class="chat-header" onPointerDown={onDragRegionDown}>
          <span class="chat-title">Tuvo</span>
          <span class="chat-state">{state}</span>
          <button
            type="button"
            class="chat-info"
            aria-label="Settings"
            title="Settings"
            onClick={() => setView("settings")}
          >
            <GearIcon />
          </button>
          <button type="button" class="chat-info" aria-label="About Tuvo" title="About" onClick={() => setView("about")}>
            i
          </button>
        </div>
        {showNotice ? (
          <div class="chat-notice" role="alert">
            <span class="chat-notice-text">{notice.message}</span>
            {notice.action === "fix-permissions" ? (
              <button
                type="button"
                class="chat-outline-button"
                onClick={() =>
                  host
                    .invoke("open_permission_settings")
                    .catch((failure: unknown) => setNotice({ message: errorText(failure), action: null }))
                }
              >
                Fix
              </button>
            ) : null}
            <button type="button" class="chat-dismiss" aria-label="Dismiss" onClick={() => setNotice(null)}>
              ×
            </button>
          </div>
        ) : null}
        {state === "processing" ? <ProgressView progress={progress} /> : null}
        {state === "idle" && error ? (
          <ProcessErrorView
            error={error}
            onRetry={() => send({ type: "PROCESS_RETRY" })}
            onRepair={canRerunSetup(state) ? () => void rerunSetup(true) : undefined}
          />
        ) : null}
        <div class="chat-body chat-body--session">
          {hasResult ? (
            <ResultView
              result={result}
              attachmentText={attachments.length > 0 ? attachmentTextBlock(attachments) : null}
              onMakeAgain={() => send({ type: "PROCESS_RETRY" })}
            />
          ) : null}
          <TranscriptView
            host={host}
            snapshot={transcript}
            state={state}
            editing={editing}
            send={send}
            tokensIn={hasResult ? result.tokensIn : null}
          />
        </div>
        <AttachmentChips
          attachments={attachments}
          errors={collector.errors()}
          onRemove={(id) => collector.remove(id)}
          onDismiss={(id) => collector.dismiss(id)}
        />
        <div class="chat-hint">{hintLine(hasResult)}</div>
        {collector.dragging() ? <DropOverlay /> : null}
        {celebration.celebrating !== null && hasResult ? (
          <Celebration
            key={celebration.celebrating}
            saved={result.tokensSaved}
            tokensIn={result.tokensIn}
            tokensOut={result.tokensOut}
            animated={animations}
            onDone={() => setCelebration(celebrationDone)}
          />
        ) : null}
      </>
    );
  }

  return (
    <div class="chat-root" data-root="chat" data-state={state} data-view={view}>
      <div class="chat-card">
        <div class="chat-grip" onPointerDown={onDragRegionDown}>
          <span class="chat-grip-pill" />
        </div>
        {state === "setup" || (state === "minimized" && setupKept) ? (
          <div class="chat-body chat-body--setup" hidden={state !== "setup" || view !== "chat"}>
            {setupClient ? (
              <SetupWizard
                client={setupClient}
                onFinished={() => {
                  send({ type: "SETUP_DONE" });
                  // A simulated setup leaves the machine as it was: no listener is set up.
                  if (!setupClient.mock) host.invoke("summon_listener_ensure").catch(() => undefined);
                }}
                onOpenAbout={() => setView("about")}
              />
            ) : (
              "Loading…"
            )}
          </div>
        ) : null}
        {content}
      </div>
    </div>
  );
}
