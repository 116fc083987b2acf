// The settings page of the chat window. Edits stay in the page until "Save"; only starting at
// login acts at once. It also hosts the word list, the update checker, the setup's re-run and
// repair, the about pages and the reset of everything.

import { useEffect, useRef, useState } from "preact/hooks";
import { currentHost } from "../../host";
import { animationsFromSettings } from "../common/appearance";
import { errorText, formatGiB } from "../common/format";
import { reveal } from "../common/reveal";
import { ViewHeader } from "../common/ViewHeader";
import { UpdateChecker } from "../updates/UpdateChecker";
import { VocabularyEditor } from "../vocabulary/VocabularyEditor";
import { HoldTimeTester } from "./HoldTimeTester";
import { SettingsGroup } from "./SettingsGroup";
import {
  deviceMissing,
  HOLD_TIME,
  type InputDevice,
  listOf,
  type LlmOption,
  modelOptionLabel,
  readSettings,
  sameSettings,
  selectedModel,
  type Settings,
  type SummonMode,
} from "./settingsDocument";
import { ShortcutRecorder } from "./ShortcutRecorder";
import "./settings.css";

export interface SettingsViewProps {
  onBack(): void;
  /** Starts the setup again; left out while the setup cannot be started. */
  onRerunSetup?: ((repair: boolean) => void) | undefined;
  onOpenAbout?: (() => void) | undefined;
}

export function SettingsView({ onBack, onRerunSetup, onOpenAbout }: SettingsViewProps) {
  const host = currentHost();
  const [stored, setStored] = useState<Settings | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [devices, setDevices] = useState<InputDevice[]>([]);
  const [options, setOptions] = useState<LlmOption[]>([]);
  const [downloaded, setDownloaded] = useState<boolean | null>(null);
  const [launchAtLogin, setLaunchAtLogin] = useState<boolean | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [confirmingReset, setConfirmingReset] = useState(false);
  const [vocabularyKey, setVocabularyKey] = useState(0);
  const [version, setVersion] = useState<string | null>(null);
  const live = useRef(true);
  const resetQuestion = useRef<HTMLDivElement>(null);

  const whenLive =
    <T,>(apply: (value: T) => void) =>
    (value: T) => {
      if (live.current) apply(value);
    };

  const takeStored = (answer: unknown) => {
    const read = readSettings(answer);
    setStored(read);
    setSettings(read);
  };

  useEffect(() => {
    live.current = true;
    host.invoke<unknown>("get_settings").then(whenLive(takeStored), whenLive((problem) => setFailure(errorText(problem))));
    host.invoke<unknown>("audio_list_devices").then(whenLive((answer) => setDevices(listOf<InputDevice>(answer))), () => undefined);
    host.invoke<unknown>("llm_options_list").then(whenLive((answer) => setOptions(listOf<LlmOption>(answer))), () => undefined);
    host.launchAtLogin.isEnabled().then(whenLive(setLaunchAtLogin), () => undefined);
    host.appVersion().then(whenLive(setVersion), () => undefined);
    return () => {
      live.current = false;
    };
  }, [host]);

  // The question opens at the foot of a long page, below what is in sight.
  useEffect(() => {
    if (confirmingReset) reveal(resetQuestion.current);
  }, [confirmingReset]);

  const model = settings ? selectedModel(settings, options) : null;
  const tag = model?.tag ?? null;
  useEffect(() => {
    setDownloaded(null);
    if (tag === null) return;
    let current = true;
    host.invoke<unknown>("ollama_has", { tag }).then(
      (answer) => current && setDownloaded(answer === true ? true : answer === false ? false : null),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [host, tag]);

  if (settings === null) {
    return (
      <div class="settings">
        <ViewHeader title="Settings" onBack={onBack} />
        <p class={failure ? "view-error" : undefined} role={failure ? "alert" : undefined}>
          {failure ?? "Loading…"}
        </p>
      </div>
    );
  }

  const edit = (next: Settings) => {
    setSettings(next);
    setSaved(false);
  };
  const editSummon = (change: Partial<Settings["summon"]>) => edit({ ...settings, summon: { ...settings.summon, ...change } });

  /** Stores the edits; true when they were stored. */
  const save = async (): Promise<boolean> => {
    setFailure(null);
    try {
      const answer = await host.invoke<unknown>("set_settings", { settings });
      if (!live.current) return false;
      takeStored(answer);
      setSaved(true);
      return true;
    } catch (problem) {
      if (live.current) setFailure(errorText(problem));
      return false;
    }
  };

  // The setup pulls the model of the stored settings, so unsaved edits are stored first.
  const downloadModel = async () => {
    if (!sameSettings(settings, stored) && !(await save())) return;
    onRerunSetup?.(false);
  };

  const switchLaunchAtLogin = async (enable: boolean) => {
    setFailure(null);
    try {
      if (enable) await host.launchAtLogin.enable();
      else await host.launchAtLogin.disable();
      const state = await host.launchAtLogin.isEnabled();
      if (live.current) setLaunchAtLogin(state);
    } catch (problem) {
      if (live.current) setFailure(errorText(problem));
    }
  };

  const resetEverything = async () => {
    setFailure(null);
    setConfirmingReset(false);
    let defaults: unknown;
    try {
      defaults = await host.invoke<unknown>("reset_everything");
    } catch (problem) {
      if (live.current) setFailure(errorText(problem));
      return;
    }
    if (live.current) takeStored(defaults);
    // Starting at login is part of everything, so it is switched off even when the view has closed.
    await host.launchAtLogin.disable().catch(() => undefined);
    const state = await host.launchAtLogin.isEnabled().catch(() => null);
    if (!live.current) return;
    setLaunchAtLogin(state);
    setVocabularyKey((key) => key + 1);
    setSaved(false);
  };

  const summon = settings.summon;
  const device = settings.microphone.device;
  const missing = deviceMissing(settings, devices);

  return (
    <div class="settings">
      <ViewHeader title="Settings" onBack={onBack} />

      <SettingsGroup title="Summon Tuvo with">
        <div class="settings-choices" role="radiogroup" aria-label="Summon Tuvo with">
          {(
            [
              ["longpress-y", "Hold the Y key"],
              ["chord", "A keyboard shortcut"],
            ] as [SummonMode, string][]
          ).map(([mode, label]) => (
            <label key={mode} class="settings-check">
              <input
                type="radio"
                name="summon-mode"
                value={mode}
                checked={summon.mode === mode}
                onChange={() => editSummon({ mode })}
              />
              {label}
            </label>
          ))}
        </div>
        {summon.mode === "longpress-y" ? (
          <>
            <div class="settings-row">
              <span>Hold time: {summon.threshold_ms} ms</span>
              <input
                class="settings-grow"
                type="range"
                aria-label="Hold time in milliseconds"
                min={HOLD_TIME.min}
                max={HOLD_TIME.max}
                step={HOLD_TIME.step}
                value={summon.threshold_ms}
                style={{
                  "--filled": `${((summon.threshold_ms - HOLD_TIME.min) / (HOLD_TIME.max - HOLD_TIME.min)) * 100}%`,
                }}
                onInput={(event) => editSummon({ threshold_ms: Number(event.currentTarget.value) })}
              />
            </div>
            <HoldTimeTester thresholdMs={summon.threshold_ms} />
          </>
        ) : (
          <ShortcutRecorder chord={summon.chord} onChange={(chord) => editSummon({ chord })} />
        )}
      </SettingsGroup>

      <SettingsGroup title="Microphone">
        <div class="settings-row">
          <span>Record from</span>
          <select
            class="settings-grow"
            aria-label="Microphone"
            value={device ?? ""}
            onChange={(event) => {
              const chosen = event.currentTarget.value;
              edit({ ...settings, microphone: { ...settings.microphone, device: chosen === "" ? null : chosen } });
            }}
          >
            <option value="">System default</option>
            {missing && device !== null ? <option value={device}>{device} (not connected)</option> : null}
            {devices.map((entry) => (
              <option key={entry.name} value={entry.name}>
                {entry.is_default ? `${entry.name} (default)` : entry.name}
              </option>
            ))}
          </select>
        </div>
        {missing ? <p class="settings-help">That microphone is not connected, so the system default is used.</p> : null}
      </SettingsGroup>

      <SettingsGroup title="Language model">
        <div class="settings-row">
          <span>Write prompts with</span>
          <select
            class="settings-grow"
            aria-label="Language model"
            value={settings.llm.model_id ?? ""}
            onChange={(event) => {
              const chosen = event.currentTarget.value;
              edit({ ...settings, llm: { ...settings.llm, model_id: chosen === "" ? null : chosen } });
            }}
          >
            <option value="">Automatic (best for this computer)</option>
            {options.map((option) => (
              <option key={option.id} value={option.id}>
                {modelOptionLabel(option, formatGiB)}
              </option>
            ))}
          </select>
        </div>
        {model && !model.tested ? <p class="settings-help">This model has not been tested with Tuvo yet.</p> : null}
        {model?.warning ? <p class="view-error">{model.warning}</p> : null}
        {model && downloaded === false ? (
          <div class="settings-row">
            <span class="settings-help">This model is not downloaded yet.</span>
            {onRerunSetup ? (
              <button type="button" class="chat-outline-button" onClick={() => void downloadModel()}>
                Download it
              </button>
            ) : null}
          </div>
        ) : null}
      </SettingsGroup>

      <SettingsGroup title="General">
        <label class="settings-check">
          <input
            type="checkbox"
            checked={settings.finalPass.enabled}
            onChange={(event) =>
              edit({ ...settings, finalPass: { ...settings.finalPass, enabled: event.currentTarget.checked } })
            }
          />
          Polish the transcript after recording (more accurate, a few seconds slower)
        </label>
        {launchAtLogin !== null ? (
          <label class="settings-check">
            <input
              type="checkbox"
              checked={launchAtLogin}
              onChange={(event) => void switchLaunchAtLogin(event.currentTarget.checked)}
            />
            Start Tuvo when I log in
          </label>
        ) : null}
        <label class="settings-check">
          <input
            type="checkbox"
            checked={animationsFromSettings(settings)}
            onChange={(event) =>
              edit({ ...settings, appearance: { ...settings.appearance, animations: event.currentTarget.checked } })
            }
          />
          Animate the mascot
        </label>
      </SettingsGroup>

      {failure !== null ? (
        <p class="view-error" role="alert">
          {failure}
        </p>
      ) : null}
      {saved ? (
        <p class="settings-status" role="status">
          Saved.
        </p>
      ) : null}
      <div>
        <button type="button" class="settings-save" onClick={() => void save()}>
          Save
        </button>
      </div>

      <VocabularyEditor reloadKey={vocabularyKey} />

      {onRerunSetup || onOpenAbout ? (
        <SettingsGroup title="Setup and about">
          <div class="settings-row settings-wrap">
            {onRerunSetup ? (
              <>
                <button type="button" class="chat-outline-button" onClick={() => onRerunSetup(false)}>
                  Re-run setup
                </button>
                <button
                  type="button"
                  class="chat-outline-button"
                  title="Downloads the models again"
                  onClick={() => onRerunSetup(true)}
                >
                  Repair models
                </button>
              </>
            ) : null}
            {onOpenAbout ? (
              <button type="button" class="chat-outline-button" onClick={onOpenAbout}>
                About and licences
              </button>
            ) : null}
          </div>
        </SettingsGroup>
      ) : null}

      <UpdateChecker version={version} />

      <SettingsGroup title="Reset">
        <div class="settings-row">
          <button type="button" class="chat-outline-button" onClick={() => setConfirmingReset(true)}>
            Reset everything
          </button>
        </div>
        {confirmingReset ? (
          <div ref={resetQuestion} class="settings-confirm" role="alertdialog" aria-label="Confirm reset">
            <p>Reset all settings and delete your words and your token savings history? Downloaded models are kept.</p>
            <div class="settings-row">
              <button type="button" class="chat-outline-button settings-danger" onClick={() => void resetEverything()}>
                Yes, reset everything
              </button>
              <button type="button" class="chat-outline-button" onClick={() => setConfirmingReset(false)}>
                Cancel
              </button>
            </div>
          </div>
        ) : null}
      </SettingsGroup>
    </div>
  );
}
