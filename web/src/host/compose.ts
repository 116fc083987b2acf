// The built-in framework commands and events, written once on top of the four primitives
// (label, invoke, raw invoke, listen), so the real host and the fake host share them.
//
// Built-in command names and their arguments (the native plugins answer to these):
//   plugin:event|emit      {event, payload}          -> null  (relayed to every window, sender too)
//   plugin:event|emit_to   {target, event, payload}  -> null
//   plugin:window|start_dragging                     -> null
//   plugin:app|version                               -> "0.1.1"
//   plugin:dialog|open     {title, filters, multiple, directory, defaultPath}
//                                                    -> null | path | [paths] (null: cancelled)
//   plugin:dialog|save     {title, filters, defaultPath}   -> null | path
//   plugin:dialog|message  {message, title, kind, yesLabel, noLabel, cancelLabel}
//                                                    -> "yes" | "no" | "cancel"
//   plugin:autostart|enable, |disable                -> null
//   plugin:autostart|is_enabled                      -> boolean
// File drag and drop arrives as events:
//   shell:drag-enter {paths}, shell:drag-leave, shell:file-drop {paths}

import type {
  EventHandler,
  FileDropEvent,
  Host,
  HostFetch,
  MessageAnswer,
  OpenFileOptions,
  RawBody,
  SaveFileOptions,
  Unlisten,
} from "./types";

export interface HostCore {
  windowLabel(): string;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeRaw<T>(command: string, bytes: RawBody, headers?: Record<string, string>): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  hostFetch: HostFetch;
}

function pathsOf(payload: unknown): string[] {
  if (payload === null || typeof payload !== "object") return [];
  const paths = (payload as { paths?: unknown }).paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

function answerOf(value: unknown): MessageAnswer {
  return value === "yes" || value === "no" ? value : "cancel";
}

export function composeHost(core: HostCore): Host {
  const invoke = <T>(command: string, args?: Record<string, unknown>) => core.invoke<T>(command, args);
  return {
    windowLabel: () => core.windowLabel(),
    invoke,
    invokeRaw: (command, bytes, headers) => core.invokeRaw(command, bytes, headers),
    listen: (event, handler) => core.listen(event, handler),
    hostFetch: (url, init) => core.hostFetch(url, init),

    async emit(event, payload = null) {
      await invoke("plugin:event|emit", { event, payload });
    },
    async emitTo(label, event, payload = null) {
      await invoke("plugin:event|emit_to", { target: label, event, payload });
    },
    async startDragging() {
      await invoke("plugin:window|start_dragging");
    },
    appVersion: () => invoke<string>("plugin:app|version"),

    openFile: (options: OpenFileOptions = {}) =>
      invoke<string | string[] | null>("plugin:dialog|open", {
        title: options.title ?? null,
        filters: options.filters ?? [],
        multiple: options.multiple ?? false,
        directory: options.directory ?? false,
        defaultPath: options.defaultPath ?? null,
      }),
    saveFile: (options: SaveFileOptions = {}) =>
      invoke<string | null>("plugin:dialog|save", {
        title: options.title ?? null,
        filters: options.filters ?? [],
        defaultPath: options.defaultPath ?? null,
      }),
    async message(text, options = {}) {
      const answer = await invoke<unknown>("plugin:dialog|message", {
        message: text,
        title: options.title ?? null,
        kind: options.kind ?? "info",
        yesLabel: options.yesLabel ?? "OK",
        noLabel: options.noLabel ?? null,
        cancelLabel: options.cancelLabel ?? null,
      });
      return answerOf(answer);
    },

    launchAtLogin: {
      async enable() {
        await invoke("plugin:autostart|enable");
      },
      async disable() {
        await invoke("plugin:autostart|disable");
      },
      isEnabled: async () => (await invoke<unknown>("plugin:autostart|is_enabled")) === true,
    },

    async onFileDrop(handler: (event: FileDropEvent) => void) {
      const unlisteners = await Promise.all([
        core.listen("shell:drag-enter", (e) => handler({ type: "enter", paths: pathsOf(e.payload) })),
        core.listen("shell:drag-leave", () => handler({ type: "leave" })),
        core.listen("shell:file-drop", (e) => handler({ type: "drop", paths: pathsOf(e.payload) })),
      ]);
      return () => unlisteners.forEach((unlisten) => unlisten());
    },
  };
}
