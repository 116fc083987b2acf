import { useEffect, useRef, useState } from "preact/hooks";
import type { Host } from "../../host/types";
import type { ChatState } from "../../session/chatState";
import type { AppIntent } from "../../session/controller";
import { splitWords, type TranscriptSnapshot } from "../../session/transcript";

export type TranscriptEditMode =
  | { kind: "reading" }
  | { kind: "text"; draft: string }
  | { kind: "word"; segmentId: number; wordIndex: number; word: string };

const READING: TranscriptEditMode = { kind: "reading" };
const TOKEN_TOOLTIP = "Approximate: about 4 characters per token";

/** Words already sent to the vocabulary while this page lives, by their lower-case form. */
export const rememberedWords = new Set<string>();

export function TranscriptView({
  host,
  snapshot,
  state,
  editing,
  send,
  tokensIn,
}: {
  host: Pick<Host, "invoke">;
  snapshot: TranscriptSnapshot;
  state: ChatState;
  editing: boolean;
  send(intent: AppIntent): void;
  tokensIn?: number | null;
}) {
  const [mode, setMode] = useState<TranscriptEditMode>(READING);
  const [offered, setOffered] = useState<string | null>(null);
  // Set while an edit is open; ending clears it, so an edit ends (and says so) exactly once even
  // when Enter's save is followed by the input losing its focus as it goes away.
  const editOpen = useRef(false);
  const wasEditing = useRef(editing);
  const box = useRef<HTMLDivElement>(null);

  const hasContent = snapshot.segments.length > 0 || snapshot.partial !== "";
  const editable = (state === "idle" || state === "result") && snapshot.segments.length > 0;

  const dropEdit = () => {
    editOpen.current = false;
    setMode(READING);
  };

  useEffect(() => {
    if (wasEditing.current && !editing) dropEdit();
    wasEditing.current = editing;
  }, [editing]);

  useEffect(() => {
    if (state !== "idle" && state !== "result") dropEdit();
  }, [state]);

  useEffect(() => {
    if (state === "recording" && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [snapshot, state]);

  const startEdit = (next: TranscriptEditMode) => {
    if (!editable || editOpen.current) return;
    setOffered(null);
    editOpen.current = true;
    setMode(next);
    send({ type: "EDIT_START" });
  };

  const endEdit = () => {
    if (!editOpen.current) return;
    dropEdit();
    send({ type: "EDIT_END" });
  };

  const saveText = (draft: string) => {
    if (!editOpen.current) return;
    send({ type: "TRANSCRIPT_SET_TEXT", text: draft });
    endEdit();
  };

  const saveWord = (target: Extract<TranscriptEditMode, { kind: "word" }>, typed: string) => {
    if (!editOpen.current) return;
    const word = typed.trim();
    if (word !== "" && word !== target.word) {
      send({ type: "TRANSCRIPT_REPLACE_WORD", segmentId: target.segmentId, wordIndex: target.wordIndex, text: word });
      setOffered(word);
    }
    endEdit();
  };

  const remember = (word: string) => {
    setOffered(null);
    const trimmed = word.trim();
    if (trimmed === "") return;
    const key = trimmed.toLowerCase();
    if (rememberedWords.has(key)) return;
    rememberedWords.add(key);
    host.invoke("add_vocabulary", { word: trimmed }).catch(() => undefined);
  };

  const startTextEdit = () =>
    startEdit({ kind: "text", draft: snapshot.segments.map((segment) => segment.text).join(" ") });

  return (
    <div class="transcript">
      <div class="transcript-bar">
        {mode.kind === "text" ? (
          <>
            <button
              type="button"
              class="transcript-bar-button"
              aria-label="Save edits"
              title="Save (Cmd/Ctrl+Enter)"
              onClick={() => saveText(mode.draft)}
            >
              ✓
            </button>
            <button
              type="button"
              class="transcript-bar-button"
              aria-label="Cancel editing"
              title="Cancel (Esc)"
              onClick={endEdit}
            >
              ✕
            </button>
          </>
        ) : (
          <button
            type="button"
            class="transcript-bar-button"
            aria-label="Edit transcript"
            title={editable ? "Edit transcript" : "You can edit once recording and processing are done"}
            disabled={!editable || mode.kind !== "reading"}
            onClick={startTextEdit}
          >
            ✎
          </button>
        )}
      </div>
      {mode.kind === "text" ? (
        <TextEditor
          draft={mode.draft}
          onInput={(draft) => setMode({ kind: "text", draft })}
          onSave={saveText}
          onCancel={endEdit}
        />
      ) : (
        <div class="transcript-box" ref={box}>
          {hasContent ? (
            <>
              {snapshot.segments.map((segment) => (
                <Segment
                  key={segment.id}
                  id={segment.id}
                  text={segment.text}
                  interactive={editable && mode.kind === "reading"}
                  editingWord={mode.kind === "word" && mode.segmentId === segment.id ? mode : null}
                  onStartWord={(wordIndex, word) => startEdit({ kind: "word", segmentId: segment.id, wordIndex, word })}
                  onSaveWord={saveWord}
                  onCancelWord={endEdit}
                />
              ))}
              {snapshot.partial !== "" ? <span class="transcript-partial">{snapshot.partial}</span> : null}
            </>
          ) : (
            <span class="transcript-empty">Press Y and start talking.</span>
          )}
        </div>
      )}
      {typeof tokensIn === "number" && hasContent ? (
        <div class="transcript-tokens" title={TOKEN_TOOLTIP}>
          ≈ {tokensIn} tokens as recorded
        </div>
      ) : null}
      {offered !== null ? (
        <div class="transcript-offer" role="status">
          <span>Remember ‘{offered}’ for next time?</span>
          <button type="button" class="chat-outline-button" onClick={() => remember(offered)}>
            Yes
          </button>
          <button type="button" class="chat-outline-button" onClick={() => setOffered(null)}>
            No
          </button>
        </div>
      ) : null}
    </div>
  );
}

function TextEditor({
  draft,
  onInput,
  onSave,
  onCancel,
}: {
  draft: string;
  onInput(draft: string): void;
  onSave(draft: string): void;
  onCancel(): void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      onCancel();
    } else if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      onSave((event.currentTarget as HTMLTextAreaElement).value);
    }
  };
  return (
    <textarea
      ref={area}
      class="transcript-editor"
      aria-label="Transcript"
      value={draft}
      onInput={(event) => onInput((event.currentTarget as HTMLTextAreaElement).value)}
      onKeyDown={onKeyDown}
    />
  );
}

type WordMode = Extract<TranscriptEditMode, { kind: "word" }>;

function Segment({
  id,
  text,
  interactive,
  editingWord,
  onStartWord,
  onSaveWord,
  onCancelWord,
}: {
  id: number;
  text: string;
  interactive: boolean;
  editingWord: WordMode | null;
  onStartWord(wordIndex: number, word: string): void;
  onSaveWord(target: WordMode, typed: string): void;
  onCancelWord(): void;
}) {
  const words = splitWords(text);
  if (!interactive && !editingWord) return <span class="transcript-segment">{words.map((w) => `${w} `).join("")}</span>;
  return (
    <span class="transcript-segment" data-segment={id}>
      {words.map((word, index) =>
        editingWord && editingWord.wordIndex === index ? (
          <span key={index}>
            <WordInput target={editingWord} onSave={onSaveWord} onCancel={onCancelWord} />{" "}
          </span>
        ) : interactive ? (
          <span key={index}>
            <span
              class="transcript-word"
              role="button"
              tabIndex={0}
              aria-label={`Edit word ${word}`}
              onDblClick={() => onStartWord(index, word)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  onStartWord(index, word);
                }
              }}
            >
              {word}
            </span>{" "}
          </span>
        ) : (
          <span key={index}>{word} </span>
        ),
      )}
    </span>
  );
}

function WordInput({
  target,
  onSave,
  onCancel,
}: {
  target: WordMode;
  onSave(target: WordMode, typed: string): void;
  onCancel(): void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Set once: a controlled value would undo typing at the next render.
    if (!input.current) return;
    input.current.value = target.word;
    input.current.focus();
  }, []);
  return (
    <input
      ref={input}
      class="transcript-word-input"
      aria-label={`Replace word ${target.word}`}
      style={{ width: `${Math.max(4, target.word.length + 1)}ch` }}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          onSave(target, (event.currentTarget as HTMLInputElement).value);
        } else if (event.key === "Escape") {
          onCancel();
        }
      }}
      onBlur={onCancel}
    />
  );
}
