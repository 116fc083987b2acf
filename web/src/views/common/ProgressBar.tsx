// The progress bar shared by the update checker and the setup wizard: a percentage fill, or a
// sliding block while the amount is not known.

import "./progress.css";

export function ProgressBar({ label, percent }: { label: string; percent: number | null }) {
  const busy = percent === null;
  return (
    <div
      class={busy ? "tuvo-progress tuvo-progress--busy" : "tuvo-progress"}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={busy ? undefined : percent}
      aria-busy={busy ? "true" : undefined}
    >
      <div class="tuvo-progress__fill" style={busy ? undefined : { width: `${percent}%` }} />
    </div>
  );
}
