// The settings' "Updates" group: checks for a newer Tuvo only when asked, downloads and verifies
// its installer with a progress bar, and opens it. The back end does the work.

import { useEffect, useRef, useState } from "preact/hooks";
import { currentHost, type Unlisten } from "../../host";
import { errorText, formatBytes, percentOf } from "../common/format";
import { ProgressBar } from "../common/ProgressBar";
import { SettingsGroup } from "../settings/SettingsGroup";
import "../common/view.css";
import "./updates.css";

/** The answer of `check_for_update`. */
export type UpdateCheck =
  | { status: "no-release"; current: string }
  | { status: "up-to-date"; current: string; latest: string }
  | {
      status: "available";
      current: string;
      latest: string;
      notes: string;
      page_url: string;
      installable: boolean;
      reason: string | null;
      size_bytes: number | null;
    };

/** The payload of `update:progress`. */
export interface UpdateProgress {
  received: number;
  total: number | null;
}

export type UpdateCheckerState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "result"; check: UpdateCheck }
  | { kind: "downloading"; check: UpdateCheck }
  | { kind: "ready"; check: UpdateCheck }
  | { kind: "error"; message: string };

/** The line under the progress bar. */
export function downloadLine(latest: string, progress: UpdateProgress | null): string {
  const percent = progress ? percentOf(progress.received, progress.total) : null;
  return percent === null ? "Downloading the update…" : `Downloading Tuvo ${latest} · ${percent}%`;
}

function latestOf(check: UpdateCheck): string {
  return check.status === "no-release" ? "" : check.latest;
}

export function UpdateChecker({ version }: { version?: string | null | undefined }) {
  const host = currentHost();
  const [state, setState] = useState<UpdateCheckerState>({ kind: "idle" });
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  // Answers that come after the view went away are dropped.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const update = (next: UpdateCheckerState) => {
    if (mounted.current) setState(next);
  };

  const check = async () => {
    update({ kind: "checking" });
    try {
      update({ kind: "result", check: await host.invoke<UpdateCheck>("check_for_update") });
    } catch (failure) {
      update({ kind: "error", message: errorText(failure) });
    }
  };

  const download = async (found: UpdateCheck) => {
    setProgress(null);
    update({ kind: "downloading", check: found });
    // The download starts at once; the listener is removed whenever it came to be.
    const listening: Promise<Unlisten | null> = host
      .listen<UpdateProgress>("update:progress", (event) => {
        if (mounted.current) setProgress(event.payload);
      })
      .catch(() => null);
    try {
      await host.invoke("download_update");
      update({ kind: "ready", check: found });
    } catch (failure) {
      update({ kind: "error", message: errorText(failure) });
    } finally {
      void listening.then((unlisten) => unlisten?.());
    }
  };

  const cancel = () => {
    host.invoke("cancel_update_download").catch(() => undefined);
  };

  const install = async () => {
    setInstalling(true);
    try {
      await host.invoke("install_update");
      // The app quits shortly; the button keeps saying so until then.
    } catch (failure) {
      if (mounted.current) setInstalling(false);
      update({ kind: "error", message: errorText(failure) });
    }
  };

  const openPage = async (url: string) => {
    try {
      await host.invoke("open_release_page", { url });
    } catch (failure) {
      update({ kind: "error", message: errorText(failure) });
    }
  };

  const busy = state.kind === "checking" || state.kind === "downloading";
  const percent = progress ? percentOf(progress.received, progress.total) : null;

  return (
    <SettingsGroup title="Updates">
      <div class="settings-row">
        {version ? <span>You have Tuvo {version}.</span> : null}
        <button type="button" class="chat-outline-button" disabled={busy} onClick={() => void check()}>
          {state.kind === "checking" ? "Checking…" : "Check for updates"}
        </button>
      </div>
      <p class="settings-help">
        Only checks when you ask. It looks at Tuvo's public releases on GitHub; nothing about you is sent.
      </p>

      {state.kind === "result" && state.check.status === "no-release" ? (
        <p class="update-checker__status">No update has been published yet, so you have the newest Tuvo.</p>
      ) : null}
      {state.kind === "result" && state.check.status === "up-to-date" ? (
        <p class="update-checker__status">You have the newest version ({state.check.current}).</p>
      ) : null}
      {state.kind === "result" && state.check.status === "available" ? (
        <Available check={state.check} onDownload={() => void download(state.check)} onOpenPage={openPage} />
      ) : null}

      {state.kind === "downloading" ? (
        <div class="update-checker__block">
          <ProgressBar label="Update download" percent={percent} />
          <p class="update-checker__status">{downloadLine(latestOf(state.check), progress)}</p>
          <button type="button" class="chat-outline-button" onClick={cancel}>
            Cancel
          </button>
        </div>
      ) : null}

      {state.kind === "ready" ? (
        <div class="update-checker__block">
          <p class="update-checker__status">
            Tuvo {latestOf(state.check)} is downloaded and checked. Installing closes Tuvo while the installer runs.
          </p>
          <button
            type="button"
            class="chat-outline-button update-checker__primary"
            disabled={installing}
            onClick={() => void install()}
          >
            {installing ? "Opening the installer…" : "Install now"}
          </button>
        </div>
      ) : null}

      {state.kind === "error" ? (
        <p class="view-error" role="alert">
          {state.message}
        </p>
      ) : null}
    </SettingsGroup>
  );
}

function Available({
  check,
  onDownload,
  onOpenPage,
}: {
  check: Extract<UpdateCheck, { status: "available" }>;
  onDownload(): void;
  onOpenPage(url: string): Promise<void>;
}) {
  const size = typeof check.size_bytes === "number" ? `; download ${formatBytes(check.size_bytes)}` : "";
  return (
    <div class="update-checker__block">
      <p class="update-checker__status">
        <strong>Tuvo {check.latest} is available</strong> (you have {check.current}
        {size}).
      </p>
      {check.notes ? <pre class="update-checker__notes">{check.notes}</pre> : null}
      {check.installable ? (
        <button type="button" class="chat-outline-button update-checker__primary" onClick={onDownload}>
          Download and install
        </button>
      ) : (
        <>
          <p class="settings-help">{check.reason}</p>
          <button type="button" class="chat-outline-button" onClick={() => void onOpenPage(check.page_url)}>
            Open the release page
          </button>
        </>
      )}
    </div>
  );
}
