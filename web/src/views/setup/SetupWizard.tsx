// The first-run setup in the chat window: one frame with the steps, the current step's screen,
// its progress and its failure. The logic lives in `SetupWizardSession`.

import { Fragment, type ComponentChildren, type RefObject } from "preact";
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { SETUP_STEP_LABELS, SETUP_STEP_ORDER, currentSetupStep, setupStepNumber } from "../../setup/state";
import { copyText, COPY_FEEDBACK_MS } from "../common/copy";
import { formatBytes } from "../common/format";
import { ProgressBar } from "../common/ProgressBar";
import type { HardwareProfile, SetupClient, TierChoice } from "./setupClient";
import {
  SetupWizardSession,
  downloadBytes,
  progressLine,
  progressPercent,
  stepMark,
  type SetupFacts,
  type WizardSnapshot,
} from "./wizardSession";
import "./setup.css";

export interface SetupWizardProps {
  client: SetupClient;
  /** Called once, when the user presses "Start using Tuvo". */
  onFinished(): void;
  /** When given, the welcome and last steps offer the about and licence pages. */
  onOpenAbout?: (() => void) | undefined;
  /** The clock in milliseconds, for the download rate. */
  now?: () => number;
}

const GIB = 1024 ** 3;
const OFFLINE_HINT =
  "If you are offline, connect to the internet and press Try again. Whatever was already downloaded is kept, so it continues where it stopped.";

/** The first button of an action row is drawn filled, the others outlined (see setup.css). */
function Button({
  disabled = false,
  onClick,
  children,
}: {
  disabled?: boolean;
  onClick(): void;
  children: ComponentChildren;
}) {
  return (
    <button type="button" class="setup-button" disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

type HeadingRef = RefObject<HTMLHeadingElement | null>;

/** The step's heading, where the keyboard focus goes when the step is shown. */
function StepHeading({ headingRef, children }: { headingRef: HeadingRef; children: ComponentChildren }) {
  return (
    <h3 class="setup-heading" tabIndex={-1} ref={headingRef}>
      {children}
    </h3>
  );
}

/**
 * A new step takes the keyboard focus to its heading, so that Tab goes on from the top of the new
 * screen: the button that ended the last step is gone or disabled, and the focus with it. Focus
 * elsewhere in the page stays where it is.
 */
function focusNewStep(root: HTMLElement | null, heading: HTMLElement | null): void {
  if (!root || !heading) return;
  const active = root.ownerDocument.activeElement;
  if (active === null || active === root.ownerDocument.body || root.contains(active)) heading.focus();
}

function Keys({ keys }: { keys: string[] }) {
  return (
    <span class="setup-keys">
      {keys.map((key, index) => (
        <Fragment key={index}>
          {index > 0 ? <span class="setup-keys-plus">+</span> : null}
          <kbd class="setup-key">{key}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

function gpuText(gpu: HardwareProfile["gpu"] | undefined): string {
  if (gpu?.kind === "apple-silicon") return "Apple Silicon";
  if (gpu?.kind === "nvidia") return `NVIDIA graphics (${formatBytes(gpu.vram_bytes ?? 0)})`;
  return "No dedicated graphics card";
}

function refusalText(selection: unknown): string {
  const refusal = selection as { result?: unknown; reason?: unknown } | null;
  return refusal?.result === "unsupported" && typeof refusal.reason === "string"
    ? refusal.reason
    : "This computer is not supported.";
}

function Welcome({
  headingRef,
  facts,
  tier,
  consent,
  onConsent,
  onContinue,
  onOpenAbout,
  busy,
}: {
  headingRef: HeadingRef;
  facts: SetupFacts;
  tier: TierChoice | null;
  consent: boolean;
  onConsent(checked: boolean): void;
  onContinue(): void;
  onOpenAbout?: (() => void) | undefined;
  busy: boolean;
}) {
  const { hardware } = facts;
  return (
    <>
      <StepHeading headingRef={headingRef}>Welcome to Tuvo</StepHeading>
      <p>
        Tuvo turns what you say into a clean, short prompt. Everything runs on this computer, and your voice and prompts
        never leave it.
      </p>
      <p>
        <strong>The internet is needed only for this setup.</strong> Afterwards Tuvo works offline.
      </p>
      {onOpenAbout ? (
        <div class="setup-licence">
          <span class="setup-licence-text">
            Tuvo, the language engine and the models it downloads each come with a licence.
          </span>
          <Button onClick={onOpenAbout}>View all licences</Button>
        </div>
      ) : null}
      <h4 class="setup-subheading">Your computer</h4>
      <ul class="setup-facts">
        <li>{Math.round((hardware?.ram_bytes ?? 0) / GIB)} GB memory</li>
        <li>{hardware?.cpu_cores ?? 0} processor cores</li>
        <li>{gpuText(hardware?.gpu)}</li>
        <li>{formatBytes(hardware?.free_disk_bytes ?? 0)} free disk space</li>
      </ul>
      {tier ? (
        <>
          <h4 class="setup-subheading">What will be installed</h4>
          <ul class="setup-facts">
            <li>Language model: {tier.llm_tag}</li>
            <li>Speech models: live recognition and an accuracy pass</li>
            <li>
              About {formatBytes(downloadBytes(tier, facts.models))} to download, {formatBytes(tier.installed_bytes)} on
              disk (you need at least {formatBytes(tier.disk_needed_bytes)} free)
            </li>
          </ul>
          {/* Kept in view at the foot of the window while the facts above scroll. */}
          <div class="setup-consent">
            <label class="setup-check">
              <input type="checkbox" checked={consent} onChange={(event) => onConsent(event.currentTarget.checked)} />
              <span>I agree to download these (and install Ollama if it is missing).</span>
            </label>
            <div class="setup-actions">
              <Button disabled={!consent || busy} onClick={onContinue}>
                Continue
              </Button>
            </div>
          </div>
        </>
      ) : (
        <div class="setup-alert" role="alert">
          <p class="setup-alert-message">{refusalText(facts.selection)}</p>
          <p class="setup-hint">Tuvo cannot run on this computer.</p>
        </div>
      )}
    </>
  );
}

function FailureBox({
  message,
  withHint,
  copied,
  onTryAgain,
  onCopy,
}: {
  message: string;
  withHint: boolean;
  copied: boolean;
  onTryAgain(): void;
  onCopy(): void;
}) {
  return (
    <div class="setup-alert" role="alert">
      <p class="setup-alert-message">{message}</p>
      {withHint ? <p class="setup-hint">{OFFLINE_HINT}</p> : null}
      <div class="setup-actions">
        <Button onClick={onTryAgain}>
          Try again
        </Button>
        <Button onClick={onCopy}>{copied ? "Copied" : "Copy details"}</Button>
      </div>
    </div>
  );
}

function Progress({ snapshot }: { snapshot: WizardSnapshot }) {
  const { progress } = snapshot;
  return (
    <div class="setup-progress" aria-live="polite">
      <ProgressBar label="Progress" percent={progressPercent(progress)} />
      {progress ? <p class="setup-progress-line">{progressLine(progress)}</p> : null}
    </div>
  );
}

const WORK_TEXTS = {
  ollama: [
    "Setting up the language engine",
    "Tuvo uses Ollama to run the language model on your computer. It is installed if it is missing, then started.",
  ],
  llm: [
    "Downloading the language model",
    "This is the biggest download. You can close Tuvo and come back; it continues where it stopped.",
  ],
  stt: [
    "Downloading the speech models",
    "One model listens while you speak, another polishes the text afterwards.",
  ],
} as const;

export function SetupWizard({ client, onFinished, onOpenAbout, now = Date.now }: SetupWizardProps) {
  const finished = useRef(onFinished);
  finished.current = onFinished;
  const clock = useRef(now);
  clock.current = now;
  const session = useMemo(
    () => new SetupWizardSession({ client, now: () => clock.current(), onFinished: () => finished.current() }),
    [client],
  );
  const [, rerender] = useReducer((count: number) => count + 1, 0);
  const [consent, setConsent] = useState<boolean | null>(null);
  const [login, setLogin] = useState(true);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    const unsubscribe = session.subscribe(() => rerender(undefined));
    session.load();
    return () => {
      unsubscribe();
      session.dispose();
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [session]);

  const snapshot = session.snapshot();
  const { facts, document, tier, running, failure } = snapshot;
  const shownStep = facts && document ? currentSetupStep(document) : null;
  useEffect(() => focusNewStep(rootRef.current, headingRef.current), [shownStep]);

  if (snapshot.loadFailure !== null) {
    return (
      <div class="setup" data-view="setup">
        <div class="setup-alert" role="alert">
          <h2 class="setup-title">Set up Tuvo</h2>
          <p class="setup-alert-message">Tuvo could not read your computer's details: {snapshot.loadFailure}</p>
          <div class="setup-actions">
            <Button onClick={() => session.load()}>
              Try again
            </Button>
          </div>
        </div>
      </div>
    );
  }
  if (!facts || !document) {
    return (
      <div class="setup setup--loading" data-view="setup">
        Loading…
      </div>
    );
  }

  const current = currentSetupStep(document);
  const consentChecked = consent ?? document.consent;
  const shownFailure = failure && failure.step === current ? failure : null;
  const macos = facts.hardware?.os === "macos";
  const runningHere = running !== null && running === current;
  const fullRunHere = runningHere && !snapshot.checking;

  const copyDetails = async () => {
    const text = session.detailsText();
    if (text === null || !(await copyText(text))) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      setCopied(false);
    }, COPY_FEEDBACK_MS);
  };
  const failureBox = shownFailure ? (
    <FailureBox
      message={shownFailure.message}
      withHint={shownFailure.step === "ollama" || shownFailure.step === "llm" || shownFailure.step === "stt"}
      copied={copied}
      onTryAgain={() => session.tryAgain()}
      onCopy={() => void copyDetails()}
    />
  ) : null;

  let body: ComponentChildren;
  if (current === "welcome") {
    body = (
      <Welcome
        headingRef={headingRef}
        facts={facts}
        tier={tier}
        consent={consentChecked}
        onConsent={setConsent}
        onContinue={() => session.agree()}
        onOpenAbout={onOpenAbout}
        busy={running !== null}
      />
    );
  } else if (current === "ollama" || current === "llm" || current === "stt") {
    const [heading, line] = WORK_TEXTS[current];
    body = (
      <>
        <StepHeading headingRef={headingRef}>{heading}</StepHeading>
        <p>{line}</p>
        {failureBox ??
          (runningHere ? (
            <>
              <Progress snapshot={snapshot} />
              {current !== "ollama" ? (
                <div class="setup-actions">
                  <Button onClick={() => session.cancel()}>Cancel</Button>
                </div>
              ) : null}
            </>
          ) : null)}
      </>
    );
  } else if (current === "microphone") {
    body = (
      <>
        <StepHeading headingRef={headingRef}>Allow the microphone</StepHeading>
        <p>Tuvo listens only while you are recording, on this computer. Your computer will ask for permission.</p>
        {failureBox ?? (
          <div class="setup-actions">
            <Button disabled={running !== null} onClick={() => void session.runStep("microphone")}>
              {fullRunHere ? "Waiting for your answer…" : "Allow microphone"}
            </Button>
          </div>
        )}
      </>
    );
  } else if (current === "summon") {
    body = (
      <>
        <StepHeading headingRef={headingRef}>How you call Tuvo</StepHeading>
        {macos ? (
          <p>
            Hold the <Keys keys={["Y"]} /> key anywhere to summon Tuvo. macOS needs your permission for this
            (Accessibility). If you prefer, use <Keys keys={["Cmd", "Shift", "Y"]} /> instead.
          </p>
        ) : (
          <p>
            Hold the <Keys keys={["Y"]} /> key anywhere to summon Tuvo. If it does not work in some programs (for example
            ones running as administrator), or if your security software objects, use{" "}
            <Keys keys={["Ctrl", "Shift", "Y"]} /> instead; you can change this later in Settings.
          </p>
        )}
        {failureBox}
        <div class="setup-actions">
          <Button disabled={running !== null} onClick={() => void session.runStep("summon")}>
            {macos ? (fullRunHere ? "Waiting…" : "Turn on hold-Y") : "Continue"}
          </Button>
          {macos ? (
            <Button disabled={running !== null} onClick={() => void session.skipSummon()}>
              Skip and use Cmd+Shift+Y instead
            </Button>
          ) : null}
        </div>
      </>
    );
  } else {
    body = (
      <>
        <StepHeading headingRef={headingRef}>Tuvo is ready</StepHeading>
        <p>
          Summon Tuvo with: <strong>{snapshot.summonText || "…"}</strong>
        </p>
        <ol class="setup-facts">
          <li>Press Y and speak your thoughts, however messy.</li>
          <li>Press Y again: Tuvo cleans them up into a short prompt.</li>
          <li>Press Copy and paste it into your AI tool.</li>
        </ol>
        <label class="setup-check">
          <input type="checkbox" checked={login} onChange={(event) => setLogin(event.currentTarget.checked)} />
          <span>Start Tuvo when I log in</span>
        </label>
        <div class="setup-actions">
          <Button disabled={snapshot.finishing} onClick={() => void session.finish(login)}>
            Start using Tuvo
          </Button>
          {onOpenAbout ? <Button onClick={onOpenAbout}>About and licences</Button> : null}
        </div>
      </>
    );
  }

  return (
    <div class="setup" data-view="setup" data-step={current} ref={rootRef}>
      {client.mock ? <p class="setup-mock">Simulated setup (development): nothing is downloaded or installed.</p> : null}
      <div class="setup-header">
        <h2 class="setup-title">Set up Tuvo</h2>
        <span class="setup-count">
          Step {setupStepNumber(current)} of {SETUP_STEP_ORDER.length}
        </span>
      </div>
      <ol class="setup-steps" aria-label="Steps">
        {SETUP_STEP_ORDER.map((step) => {
          const { mark, label } = stepMark(step, document, running, failure);
          return (
            <li class={step === current ? "setup-step setup-step--current" : "setup-step"} aria-current={step === current ? "step" : undefined}>
              <span role="img" aria-label={label}>
                {mark}
              </span>{" "}
              {SETUP_STEP_LABELS[step]}
            </li>
          );
        })}
      </ol>
      <div class="setup-body">{body}</div>
    </div>
  );
}
