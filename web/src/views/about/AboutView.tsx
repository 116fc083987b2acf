// The about page: name, version, the privacy promise and every component Tuvo ships with its
// licence, searchable. The catalogue is its own chunk, fetched the first time the page shows.

import { useEffect, useState } from "preact/hooks";
import { currentHost } from "../../host";
import { ViewHeader } from "../common/ViewHeader";
import {
  filterCatalogue,
  GENERATE_COMMAND,
  type CatalogueLoader,
  type LicenceCatalogue,
  type LicenceEntry,
  loadBundledCatalogue,
  loadCatalogueOnce,
} from "./catalogue";
import "./about.css";

type Loading = { status: "loading" } | { status: "failed" } | { status: "missing" } | { status: "ready"; catalogue: LicenceCatalogue };

function EntryDetails({ entry, texts }: { entry: LicenceEntry; texts: Record<string, string> }) {
  return (
    <div class="about-entry-details">
      {entry.attribution ? <div>{entry.attribution}</div> : null}
      {entry.license_url ? <div class="about-link">Licence: {entry.license_url}</div> : null}
      {entry.source_url ? <div class="about-link">Source: {entry.source_url}</div> : null}
      {entry.text_ids.length === 0 ? <div>Full licence text not bundled; see the licence identifier above.</div> : null}
      {entry.text_ids.map((id) => (
        <pre key={id} class="about-text">
          {texts[id] ?? ""}
        </pre>
      ))}
    </div>
  );
}

function Entry({ entry, texts }: { entry: LicenceEntry; texts: Record<string, string> }) {
  const [open, setOpen] = useState(false);
  return (
    <li class="about-entry">
      <button type="button" class="about-entry-summary" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class="about-entry-name">{entry.name}</span> <span class="about-entry-meta">{entry.version}</span>{" "}
        <span class="about-entry-meta">{entry.license_spdx}</span>
      </button>
      {open ? <EntryDetails entry={entry} texts={texts} /> : null}
    </li>
  );
}

function LicenceList({ catalogue, search }: { catalogue: LicenceCatalogue; search: string }) {
  const groups = filterCatalogue(catalogue, search);
  if (groups.length === 0) return <p class="about-empty">No licences match "{search}".</p>;
  return (
    <>
      {groups.map((group) => (
        <section key={group.kind} class="about-group" aria-label={group.label}>
          <h3 class="about-group-title">
            {group.label} ({group.entries.length})
          </h3>
          <ul class="about-entries">
            {group.entries.map((entry) => (
              <Entry key={entry.id} entry={entry} texts={catalogue.texts} />
            ))}
          </ul>
        </section>
      ))}
    </>
  );
}

export function AboutView({ onBack, loadCatalogue = loadBundledCatalogue }: { onBack(): void; loadCatalogue?: CatalogueLoader }) {
  const host = currentHost();
  const [loading, setLoading] = useState<Loading>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [version, setVersion] = useState<string | null>(null);
  const [search, setSearch] = useState("");

  useEffect(() => {
    let live = true;
    host.appVersion().then(
      (answer) => live && setVersion(typeof answer === "string" && answer ? answer : "unknown"),
      () => live && setVersion("unknown"),
    );
    return () => {
      live = false;
    };
  }, [host]);

  useEffect(() => {
    let live = true;
    setLoading({ status: "loading" });
    loadCatalogueOnce(loadCatalogue).then(
      (catalogue) => live && setLoading(catalogue ? { status: "ready", catalogue } : { status: "missing" }),
      () => live && setLoading({ status: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [loadCatalogue, attempt]);

  if (loading.status === "missing") {
    return (
      <section class="about" aria-label="About Tuvo">
        <ViewHeader onBack={onBack} />
        <p class="about-missing">
          Licence data was not generated. Run <code>{GENERATE_COMMAND}</code>.
        </p>
      </section>
    );
  }

  let list;
  if (loading.status === "ready") list = <LicenceList catalogue={loading.catalogue} search={search} />;
  else if (loading.status === "failed") {
    list = (
      <div class="about-failed" role="alert">
        <p class="view-error">The licence list could not be loaded.</p>
        <button type="button" class="chat-outline-button" onClick={() => setAttempt(attempt + 1)}>
          Try again
        </button>
      </div>
    );
  } else list = <p>Loading…</p>;

  return (
    <section class="about" aria-label="About Tuvo">
      <ViewHeader title="Tuvo" onBack={onBack}>
        {version !== null ? <span class="view-subtitle">Version {version}</span> : null}
      </ViewHeader>
      <p class="about-privacy">Your voice and prompts never leave this device.</p>
      <input
        class="about-search"
        type="search"
        placeholder="Search licences"
        aria-label="Search licences"
        value={search}
        onInput={(event) => setSearch(event.currentTarget.value)}
      />
      <div class="about-list">{list}</div>
    </section>
  );
}
