// The page's only door to the back end. Everything goes through the current host: the real one
// in the app, a fake one in tests and in the browser harness (`installHost`).

import { realHost } from "./real";
import type { EventHandler, Host, RawBody } from "./types";

export type * from "./types";
export { createFakeHost } from "./fake";
export type { FakeCall, FakeCommandHandler, FakeEmit, FakeHost, FakeHostOptions } from "./fake";
export { realHost } from "./real";

let current: Host = realHost;

export function currentHost(): Host {
  return current;
}

/** Makes `host` the one every function below uses; returns a function that puts the previous back. */
export function installHost(host: Host): () => void {
  const previous = current;
  current = host;
  return () => {
    current = previous;
  };
}

export const windowLabel: Host["windowLabel"] = () => current.windowLabel();
export const invoke: Host["invoke"] = <T>(command: string, args?: Record<string, unknown>) =>
  current.invoke<T>(command, args);
export const invokeRaw: Host["invokeRaw"] = <T>(command: string, bytes: RawBody, headers?: Record<string, string>) =>
  current.invokeRaw<T>(command, bytes, headers);
export const listen: Host["listen"] = <T>(event: string, handler: EventHandler<T>) => current.listen<T>(event, handler);
export const emit: Host["emit"] = (event, payload) => current.emit(event, payload);
export const emitTo: Host["emitTo"] = (label, event, payload) => current.emitTo(label, event, payload);
export const startDragging: Host["startDragging"] = () => current.startDragging();
export const appVersion: Host["appVersion"] = () => current.appVersion();
export const hostFetch: Host["hostFetch"] = (url, init) => current.hostFetch(url, init);
export const openFile: Host["openFile"] = (options) => current.openFile(options);
export const saveFile: Host["saveFile"] = (options) => current.saveFile(options);
export const message: Host["message"] = (text, options) => current.message(text, options);
export const onFileDrop: Host["onFileDrop"] = (handler) => current.onFileDrop(handler);
export const launchAtLogin: Host["launchAtLogin"] = {
  enable: () => current.launchAtLogin.enable(),
  disable: () => current.launchAtLogin.disable(),
  isEnabled: () => current.launchAtLogin.isEnabled(),
};
