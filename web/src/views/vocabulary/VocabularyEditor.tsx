// "My words": the names and jargon the prompt is told to spell the user's way. The list lives
// in the back end, which cleans every list it is given; the editor shows what it answered.
//
// Every change is made to the list the back end answered last and sent one after another, so
// two quick edits both arrive, and an older list never lands after a newer one.

import { useEffect, useRef, useState } from "preact/hooks";
import { currentHost } from "../../host";
import { errorText } from "../common/format";
import { SettingsGroup } from "../settings/SettingsGroup";
import "../settings/settings.css";

const TEXT_FILES = [{ name: "Text", extensions: ["txt"] }];

function wordsOf(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((word): word is string => typeof word === "string") : [];
}

interface Edit {
  /** The word as stored, which the edit replaces. */
  word: string;
  text: string;
}

function EditField({ edit, onInput, onCommit, onCancel }: {
  edit: Edit;
  onInput(text: string): void;
  onCommit(): void;
  onCancel(): void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <input
      ref={field}
      class="settings-text settings-grow"
      type="text"
      aria-label={`Edit ${edit.word}`}
      value={edit.text}
      onInput={(event) => onInput(event.currentTarget.value)}
      onBlur={onCommit}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          onCommit();
        } else if (event.key === "Escape") {
          // Closing the edit, not the chat panel.
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }
      }}
    />
  );
}

export function VocabularyEditor({ reloadKey = 0 }: { reloadKey?: number }) {
  const host = currentHost();
  const [words, setWords] = useState<string[]>([]);
  const [newWord, setNewWord] = useState("");
  const [edit, setEdit] = useState<Edit | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const latest = useRef<string[]>([]);
  const queue = useRef<Promise<void>>(Promise.resolve());
  // The open edit, also read by the blur that follows an Escape or an Enter.
  const editing = useRef<Edit | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  /** Runs a change after the ones before it; its answer becomes the list. */
  const enqueue = (change: (current: string[]) => Promise<unknown>, failure: "show" | "ignore" = "show") => {
    queue.current = queue.current.then(async () => {
      if (!live.current) return;
      try {
        const answer = await change(latest.current);
        if (answer === undefined || !live.current) return;
        latest.current = wordsOf(answer);
        setWords(latest.current);
      } catch (problem) {
        if (failure === "show" && live.current) setError(errorText(problem));
      }
    });
  };

  const saveWords = (next: (current: string[]) => string[]) => {
    setError(null);
    enqueue((current) => host.invoke("set_vocabulary", { words: next(current) }));
  };

  useEffect(() => {
    enqueue(() => host.invoke("get_vocabulary"), "ignore");
  }, [host, reloadKey]);

  const add = () => {
    if (newWord.trim() === "") return;
    const word = newWord;
    saveWords((current) => [...current, word]);
    setNewWord("");
  };

  const openEdit = (word: string) => {
    editing.current = { word, text: word };
    setEdit(editing.current);
  };

  const commitEdit = () => {
    const open = editing.current;
    if (!open) return;
    editing.current = null;
    setEdit(null);
    saveWords((current) => current.map((word) => (word === open.word ? open.text : word)));
  };

  const cancelEdit = () => {
    editing.current = null;
    setEdit(null);
  };

  const remove = (word: string) => saveWords((current) => current.filter((entry) => entry !== word));

  const importWords = async () => {
    setError(null);
    try {
      // Without a start path the chooser opens in the home folder.
      const chosen = await host.openFile({ title: "Import words", filters: TEXT_FILES, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) enqueue(() => host.invoke("vocabulary_import", { path }));
    } catch (problem) {
      setError(errorText(problem));
    }
  };

  const exportWords = async () => {
    setError(null);
    try {
      // A bare file name: the chooser offers it in the home folder.
      const path = await host.saveFile({
        title: "Export words",
        filters: TEXT_FILES,
        defaultPath: "tuvo-vocabulary.txt",
      });
      if (path) enqueue(async () => void (await host.invoke("vocabulary_export", { path })));
    } catch (problem) {
      setError(errorText(problem));
    }
  };

  return (
    <SettingsGroup title="My words">
      <p class="settings-help">Names and jargon Tuvo should spell your way. They are used when the prompt is written.</p>
      <div class="settings-row">
        <input
          class="settings-text settings-grow"
          type="text"
          aria-label="New word"
          placeholder="Add a word or phrase"
          value={newWord}
          onInput={(event) => setNewWord(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              add();
            }
          }}
        />
        <button type="button" class="chat-outline-button" disabled={newWord.trim() === ""} onClick={add}>
          Add
        </button>
      </div>
      {words.length === 0 ? (
        <p class="settings-help">No words yet.</p>
      ) : (
        <ul class="vocabulary-list" aria-label="My words">
          {words.map((word) => (
            <li key={word} class="vocabulary-word">
              {edit?.word === word ? (
                <EditField
                  edit={edit}
                  onInput={(text) => {
                    editing.current = { word, text };
                    setEdit(editing.current);
                  }}
                  onCommit={commitEdit}
                  onCancel={cancelEdit}
                />
              ) : (
                <>
                  <span class="vocabulary-text">{word}</span>
                  <button type="button" class="settings-link" aria-label={`Edit ${word}`} onClick={() => openEdit(word)}>
                    Edit
                  </button>
                  <button type="button" class="settings-link" aria-label={`Delete ${word}`} onClick={() => remove(word)}>
                    Delete
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      <div class="settings-row">
        <button type="button" class="chat-outline-button" onClick={() => void importWords()}>
          Import…
        </button>
        <button type="button" class="chat-outline-button" disabled={words.length === 0} onClick={() => void exportWords()}>
          Export…
        </button>
      </div>
      {error !== null ? (
        <p class="view-error" role="alert">
          {error}
        </p>
      ) : null}
    </SettingsGroup>
  );
}
