// What the page may ask of the app. Views and logic take a `Host` (or use the functions of
// "./index"), so tests run them against `createFakeHost()` instead of the native side.

/** A failure as the back end sent it: a message text, or an object with `kind` and `message`. */
export type InvokeFailure = string | { kind: string; message: string };

export type Unlisten = () => void;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: HostEvent<T>) => void;

/** Bytes the page can send as a raw command body. */
export type RawBody = Uint8Array | ArrayBuffer | Blob;

export interface DialogFilter {
  name: string;
  /** Extensions without the dot ("txt"). */
  extensions: string[];
}

export interface OpenFileOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveFileOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** Label of the first button; "OK" when left out. */
  yesLabel?: string;
  /** Label of the second button; no second button when left out. */
  noLabel?: string;
  /** Label of the cancelling button; none when left out. */
  cancelLabel?: string;
}

/** Which button closed a message dialog; "cancel" also when it was dismissed. */
export type MessageAnswer = "yes" | "no" | "cancel";

export type FileDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "leave" }
  | { type: "drop"; paths: string[] };

export interface HostFetchInit {
  method?: string;
  headers?: HeadersInit;
  /** Text only: the page sends JSON to the model server. */
  body?: string | null;
  signal?: AbortSignal | null;
}

export type HostFetch = (url: string | URL, init?: HostFetchInit) => Promise<Response>;

export interface LaunchAtLogin {
  enable(): Promise<void>;
  disable(): Promise<void>;
  isEnabled(): Promise<boolean>;
}

export interface Host {
  /** The label of the window that holds this page ("mascot", "chat"). */
  windowLabel(): string;
  /** Calls a command with JSON arguments; rejects with the failure as sent (`InvokeFailure`). */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Calls a command with a raw body and request headers. */
  invokeRaw<T = unknown>(command: string, bytes: RawBody, headers?: Record<string, string>): Promise<T>;
  /** Resolves once the handler is registered: every event sent after that reaches it. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  /** Broadcasts to every window, this one included. */
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  /** Moves the window with the pointer; call it from a pointer press. */
  startDragging(): Promise<void>;
  appVersion(): Promise<string>;
  /** HTTP through the app (only the local model server is allowed). */
  hostFetch: HostFetch;
  openFile(options?: OpenFileOptions): Promise<string | string[] | null>;
  saveFile(options?: SaveFileOptions): Promise<string | null>;
  message(text: string, options?: MessageOptions): Promise<MessageAnswer>;
  launchAtLogin: LaunchAtLogin;
  /** Files dragged over or dropped on this window, with their paths. */
  onFileDrop(handler: (event: FileDropEvent) => void): Promise<Unlisten>;
}
