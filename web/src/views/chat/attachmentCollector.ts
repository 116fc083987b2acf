// Collects the files and pasted text of a session: reads them one after another through the
// attachment commands, enforces the limits, keeps the list, and tells the controller the list.

import {
  type AttachmentPreview,
  attachmentLimitMessage,
  attachmentPreviews,
  pastedTextAttachment,
} from "../../attachments/attachments";
import type { Host } from "../../host/types";

export interface HeldAttachment {
  id: string;
  name: string;
  type: string;
  size: number;
  text: string;
  truncated?: boolean;
}

export interface AttachmentErrorRow {
  id: number;
  message: string;
}

export interface PastedFile {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export const NOT_ACCEPTING_MESSAGE = "Wait until the prompt is ready, then add files.";
const UNREADABLE_MESSAGE = "This file could not be read.";
const ERROR_ROWS_KEPT = 3;

export function attachmentFailureText(failure: unknown): string {
  if (failure !== null && typeof failure === "object") {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  if (typeof failure === "string" && failure !== "") return failure;
  return UNREADABLE_MESSAGE;
}

/** The request header value: UTF-8 percent-encoding that leaves - _ . ! ~ * ' ( ) as they are. */
export function encodeFileName(name: string): string {
  return encodeURIComponent(name === "" ? "attachment" : name);
}

interface ReaderAnswer {
  name: string;
  type_label: string;
  size_bytes: number;
  text: string;
  truncated: boolean;
}

function isReaderAnswer(value: unknown): value is ReaderAnswer {
  if (value === null || typeof value !== "object") return false;
  const answer = value as Record<string, unknown>;
  return (
    typeof answer.name === "string" &&
    typeof answer.type_label === "string" &&
    typeof answer.size_bytes === "number" &&
    typeof answer.text === "string"
  );
}

export interface CollectorOptions {
  host: Pick<Host, "invoke" | "invokeRaw">;
  isAccepting(): boolean;
  sendItems(items: AttachmentPreview[]): void;
}

export class AttachmentCollector {
  private readonly options: CollectorOptions;
  private items: HeldAttachment[] = [];
  private errorRows: AttachmentErrorRow[] = [];
  private counter = 1;
  private carryingFiles = false;
  private queue: Promise<void> = Promise.resolve();
  // Bumped by every clear: reads that began before it belong to the session that was cleared.
  private session = 0;
  private readonly listeners = new Set<() => void>();

  constructor(options: CollectorOptions) {
    this.options = options;
  }

  attachments(): readonly HeldAttachment[] {
    return this.items;
  }
  errors(): readonly AttachmentErrorRow[] {
    return this.errorRows;
  }
  dragging(): boolean {
    return this.carryingFiles && this.options.isAccepting();
  }
  /** Settles once every queued read has ended. */
  idle(): Promise<void> {
    return this.queue;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dragEnter(paths: readonly string[]): void {
    this.carryingFiles = paths.length > 0;
    this.changed();
  }

  dragLeave(): void {
    this.carryingFiles = false;
    this.changed();
  }

  drop(paths: readonly string[]): void {
    this.carryingFiles = false;
    this.changed();
    if (paths.length === 0) return;
    if (!this.options.isAccepting()) {
      this.addError(NOT_ACCEPTING_MESSAGE);
      return;
    }
    for (const path of paths) this.enqueue((current) => this.readPath(path, current));
  }

  pasteFiles(files: readonly PastedFile[]): void {
    for (const file of files) this.enqueue((current) => this.readPastedFile(file, current));
  }

  /** True when the text made an attachment attempt (the default paste should then not happen). */
  pasteText(text: string): boolean {
    if (text.trim() === "") return false;
    const item = pastedTextAttachment(this.nextId(), text);
    if (item) this.add({ ...item, id: item.id as string });
    return true;
  }

  remove(id: string): void {
    this.items = this.items.filter((item) => item.id !== id);
    this.sendList();
    this.changed();
  }

  dismiss(id: number): void {
    this.errorRows = this.errorRows.filter((row) => row.id !== id);
    this.changed();
  }

  /** The controller cleared the session: nothing is sent back, and reads still running are dropped. */
  clear(): void {
    this.session += 1;
    this.items = [];
    this.errorRows = [];
    this.changed();
  }

  private enqueue(task: (session: number) => Promise<void>): void {
    const session = this.session;
    this.queue = this.queue
      .then(() => (session === this.session ? task(session) : undefined))
      .catch(() => undefined);
  }

  private async readPath(path: string, session: number): Promise<void> {
    const refusal = attachmentLimitMessage(this.items, 0);
    if (refusal) {
      this.addError(refusal);
      return;
    }
    await this.read(() => this.options.host.invoke<unknown>("attachment_from_path", { path }), session);
  }

  private async readPastedFile(file: PastedFile, session: number): Promise<void> {
    const refusal = attachmentLimitMessage(this.items, file.size);
    if (refusal) {
      this.addError(refusal);
      return;
    }
    await this.read(async () => {
      const bytes = new Uint8Array(await file.arrayBuffer());
      return this.options.host.invokeRaw<unknown>("attachment_from_bytes", bytes, {
        "x-file-name": encodeFileName(file.name),
      });
    }, session);
  }

  private async read(call: () => Promise<unknown>, session: number): Promise<void> {
    let answer: unknown;
    try {
      answer = await call();
    } catch (failure) {
      if (session === this.session) this.addError(attachmentFailureText(failure));
      return;
    }
    if (session !== this.session) return;
    if (!isReaderAnswer(answer)) {
      this.addError(UNREADABLE_MESSAGE);
      return;
    }
    this.add({
      id: this.nextId(),
      name: answer.name,
      type: answer.type_label,
      size: answer.size_bytes,
      text: answer.text,
      truncated: answer.truncated === true,
    });
  }

  private add(item: HeldAttachment): void {
    const refusal = attachmentLimitMessage(this.items, item.size);
    if (refusal) {
      this.addError(refusal);
      return;
    }
    this.items = [...this.items, item];
    this.sendList();
    this.changed();
  }

  private addError(message: string): void {
    this.errorRows = [...this.errorRows, { id: this.counter++, message }].slice(-ERROR_ROWS_KEPT);
    this.changed();
  }

  private nextId(): string {
    return `a${this.counter++}`;
  }

  private sendList(): void {
    this.options.sendItems(attachmentPreviews(this.items));
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
