// The licence catalogue the build generates, its groups and the about page's search.

export type LicenceKind = "app" | "runtime" | "model" | "library";

export interface LicenceEntry {
  id: string;
  name: string;
  kind: LicenceKind;
  /** The package registry of a library ("npm", "debian"). */
  ecosystem?: string;
  version: string;
  license_spdx: string;
  license_url?: string;
  attribution?: string;
  source_url: string;
  text_ids: string[];
}

export interface LicenceCatalogue {
  entries: LicenceEntry[];
  /** Full licence texts by their id. */
  texts: Record<string, string>;
}

/** Loads the catalogue; null when the build holds none. */
export type CatalogueLoader = () => Promise<LicenceCatalogue | null>;

export const LICENCE_GROUPS: readonly { kind: LicenceKind; label: string }[] = [
  { kind: "app", label: "Application" },
  { kind: "runtime", label: "Runtimes" },
  { kind: "model", label: "Models" },
  { kind: "library", label: "Libraries" },
];

/** The build's command that generates the catalogue. */
export const GENERATE_COMMAND = "cmake --build build";

function isCatalogue(value: unknown): value is LicenceCatalogue {
  if (value === null || typeof value !== "object") return false;
  const { entries, texts } = value as { entries?: unknown; texts?: unknown };
  return Array.isArray(entries) && texts !== null && typeof texts === "object";
}

/** The catalogue chunk of this build, fetched when first asked for. */
export const loadBundledCatalogue: CatalogueLoader = async () => {
  const value: unknown = (await import("virtual:licence-catalogue")).default;
  if (value === null) return null;
  if (!isCatalogue(value)) throw new Error("The licence list is damaged.");
  return value;
};

// One fetch per page, reused at later showings; a failed one is tried again next time.
const loaded = new WeakMap<CatalogueLoader, Promise<LicenceCatalogue | null>>();

export function loadCatalogueOnce(load: CatalogueLoader): Promise<LicenceCatalogue | null> {
  let pending = loaded.get(load);
  if (!pending) {
    pending = load();
    loaded.set(load, pending);
    pending.catch(() => loaded.delete(load));
  }
  return pending;
}

export interface LicenceGroup {
  kind: LicenceKind;
  label: string;
  entries: LicenceEntry[];
}

/** Whether an entry matches a query that is already trimmed and lower case. */
export function entryMatches(entry: LicenceEntry, query: string): boolean {
  if (query === "") return true;
  return [entry.name, entry.license_spdx, entry.version, entry.ecosystem ?? ""]
    .join(" ")
    .toLowerCase()
    .includes(query);
}

/** The groups with the entries that match the search text, in catalogue order; empty groups left out. */
export function filterCatalogue(catalogue: LicenceCatalogue, search: string): LicenceGroup[] {
  const query = search.trim().toLowerCase();
  return LICENCE_GROUPS.map(({ kind, label }) => ({
    kind,
    label,
    entries: catalogue.entries.filter((entry) => entry.kind === kind && entryMatches(entry, query)),
  })).filter((group) => group.entries.length > 0);
}
