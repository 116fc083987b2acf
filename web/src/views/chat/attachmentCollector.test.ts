import { describe, expect, it } from "vitest";
import type { AttachmentPreview } from "../../attachments/attachments";
import { createFakeHost } from "../../host";
import {
  AttachmentCollector,
  attachmentFailureText,
  encodeFileName,
  NOT_ACCEPTING_MESSAGE,
} from "./attachmentCollector";

function reader(name: string, size = 100, text = `text of ${name}`) {
  return { name, type_label: name.split(".").pop(), size_bytes: size, text, truncated: false };
}

function setup(accepting = true) {
  const host = createFakeHost({ label: "chat" });
  const sent: AttachmentPreview[][] = [];
  let isAccepting = accepting;
  host.handle("attachment_from_path", ({ path }) => reader(String(path).split("/").pop() as string));
  const collector = new AttachmentCollector({ host, isAccepting: () => isAccepting, sendItems: (items) => sent.push(items) });
  return { host, collector, sent, accept: (value: boolean) => (isAccepting = value) };
}

const messages = (collector: AttachmentCollector) => collector.errors().map((row) => row.message);

describe("the attachment queue", () => {
  it("reads dropped paths in order and adds ten of twelve, with two count messages", async () => {
    const { collector, host, sent } = setup();
    collector.drop(Array.from({ length: 12 }, (_, i) => `/tmp/f${i}.txt`));
    await collector.idle();
    expect(collector.attachments().map((item) => item.name)).toEqual(Array.from({ length: 10 }, (_, i) => `f${i}.txt`));
    expect(messages(collector)).toEqual([
      "You can attach up to 10 files. Remove one to add another.",
      "You can attach up to 10 files. Remove one to add another.",
    ]);
    // The refused two were never read.
    expect(host.callsOf("attachment_from_path")).toHaveLength(10);
    expect(sent).toHaveLength(10);
    expect(sent[9]?.[9]).toEqual({ name: "f9.txt", type: "txt", preview: "text of f9.txt" });
  });

  it("keeps going after a failed read, showing the reader's message or the fallback", async () => {
    const { collector, host } = setup();
    host.handle("attachment_from_path", ({ path }) => {
      if (path === "/a/bad.bin") throw { kind: "binary", message: "This looks like a binary file." };
      if (path === "/a/odd") throw 42;
      return reader(String(path).split("/").pop() as string);
    });
    collector.drop(["/a/bad.bin", "/a/odd", "/a/good.md"]);
    await collector.idle();
    expect(collector.attachments().map((item) => item.name)).toEqual(["good.md"]);
    expect(messages(collector)).toEqual(["This looks like a binary file.", "This file could not be read."]);
  });

  it("refuses drops while not accepting, once per drop", async () => {
    const { collector, host } = setup(false);
    collector.drop(["/a/one.txt", "/a/two.txt"]);
    collector.drop(["/a/three.txt"]);
    await collector.idle();
    expect(messages(collector)).toEqual([NOT_ACCEPTING_MESSAGE, NOT_ACCEPTING_MESSAGE]);
    expect(host.callsOf("attachment_from_path")).toHaveLength(0);
  });

  it("shows the drop overlay only for a drag that carries files while accepting", () => {
    const { collector, accept } = setup();
    collector.dragEnter([]);
    expect(collector.dragging()).toBe(false);
    collector.drop([]);
    expect(collector.errors()).toHaveLength(0);
    collector.dragEnter(["/a/x.txt"]);
    expect(collector.dragging()).toBe(true);
    accept(false);
    expect(collector.dragging()).toBe(false);
    accept(true);
    collector.dragLeave();
    expect(collector.dragging()).toBe(false);
  });

  it("does not add a file still being read when the session is cleared, nor read the ones queued after it", async () => {
    const { collector, host } = setup();
    let release: () => void = () => undefined;
    host.handle("attachment_from_path", async ({ path }) => {
      if (path === "/a/slow.pdf") await new Promise<void>((done) => (release = done));
      return reader(String(path).split("/").pop() as string);
    });
    collector.drop(["/a/slow.pdf", "/a/queued.txt"]);
    await Promise.resolve();
    await new Promise((done) => setTimeout(done, 0));
    collector.clear();
    release();
    await collector.idle();
    expect(collector.attachments()).toEqual([]);
    expect(host.callsOf("attachment_from_path").map((call) => call.args.path)).toEqual(["/a/slow.pdf"]);
    // The next session takes files again.
    collector.drop(["/a/next.txt"]);
    await collector.idle();
    expect(collector.attachments().map((item) => item.name)).toEqual(["next.txt"]);
  });

  it("keeps only the newest three error rows, with ids shared with attachments", async () => {
    const { collector } = setup(false);
    for (let i = 0; i < 4; i += 1) collector.drop([`/a/${i}`]);
    expect(collector.errors().map((row) => row.id)).toEqual([2, 3, 4]);
    collector.dismiss(3);
    expect(collector.errors().map((row) => row.id)).toEqual([2, 4]);
  });

  it("makes a Pasted text chip counting UTF-8 bytes, and nothing for blank text", () => {
    const { collector, sent } = setup();
    expect(collector.pasteText("  \n\t ")).toBe(false);
    expect(collector.pasteText("café")).toBe(true);
    expect(collector.attachments()).toEqual([
      { id: "a1", name: "Pasted text", type: "pasted text", size: 5, text: "café" },
    ]);
    expect(sent).toEqual([[{ name: "Pasted text", type: "pasted text", preview: "café" }]]);
  });

  it("reads pasted files as raw bytes with the name percent-encoded", async () => {
    const { collector, host } = setup();
    host.handle("attachment_from_bytes", (_args, call) => ({ ...reader("Notes é.txt", call.bytes?.length ?? 0) }));
    const bytes = new TextEncoder().encode("hello");
    collector.pasteFiles([
      { name: "Notes é.txt", size: bytes.length, arrayBuffer: async () => bytes.buffer },
      { name: "big.pdf", size: 6_000_000, arrayBuffer: async () => new ArrayBuffer(0) },
    ]);
    await collector.idle();
    const [call] = host.callsOf("attachment_from_bytes");
    expect(call?.headers).toEqual({ "x-file-name": "Notes%20%C3%A9.txt" });
    expect(new TextDecoder().decode(call?.bytes)).toBe("hello");
    expect(collector.attachments().map((item) => item.size)).toEqual([5]);
    expect(messages(collector)).toEqual(["This file is 5.7 MB; the limit is 5.0 MB per file."]);
  });

  it("sends an empty list when the last chip is removed, and nothing back on a clear", async () => {
    const { collector, sent } = setup();
    collector.pasteText("one");
    collector.remove("a1");
    expect(sent.at(-1)).toEqual([]);
    collector.pasteText("two");
    const before = sent.length;
    collector.clear();
    expect(sent).toHaveLength(before);
    expect(collector.attachments()).toEqual([]);
  });
});

describe("attachment texts", () => {
  it.each([
    [{ kind: "empty", message: "The file is empty." }, "The file is empty."],
    ["Too large", "Too large"],
    ["", "This file could not be read."],
    [null, "This file could not be read."],
    [{ kind: "x" }, "This file could not be read."],
  ])("turns the failure %j into %j", (failure, text) => {
    expect(attachmentFailureText(failure)).toBe(text);
  });

  it.each([
    ["report-v2_final.(1)!~*'.txt", "report-v2_final.(1)!~*'.txt"],
    ["a b/c.txt", "a%20b%2Fc.txt"],
    ["", "attachment"],
  ])("encodes the file name %j as %j", (name, header) => {
    expect(encodeFileName(name)).toBe(header);
  });
});
