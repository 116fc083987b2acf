// The licence catalogue's shape and the pure rules that fill it: text ids, licence expressions
// from npm package files and Debian copyright files, the entries in their field order, and the
// check that a catalogue is complete. No file or process is touched here.

import { createHash } from "node:crypto";

export const KIND_ORDER = ["app", "runtime", "model", "library"];
export const ECOSYSTEM_ORDER = ["npm", "debian"];

/** The first 16 hexadecimal digits of the SHA-256 digest of the text's UTF-8 bytes. */
export function textId(text) {
  return createHash("sha256").update(text, "utf8").digest("hex").slice(0, 16);
}

/** Full licence texts, each stored once under its id, in the order they were first added. */
export class TextStore {
  #texts = new Map();

  add(text) {
    const id = textId(text);
    if (!this.#texts.has(id)) this.#texts.set(id, text);
    return id;
  }

  toObject() {
    return Object.fromEntries(this.#texts);
  }
}

/** A runtime, model or the application, with its fields in catalogue order. */
export function componentEntry({ id, name, kind, version, license, licenseUrl, attribution, sourceUrl, textIds }) {
  return {
    id,
    name,
    kind,
    version,
    license_spdx: license,
    license_url: licenseUrl,
    attribution,
    source_url: sourceUrl,
    text_ids: textIds,
  };
}

/** A library of a package registry, with its fields in catalogue order. */
export function libraryEntry({ ecosystem, name, version, license, sourceUrl, textIds }) {
  return {
    id: `${ecosystem}:${name}@${version}`,
    name,
    kind: "library",
    ecosystem,
    version,
    license_spdx: license,
    source_url: sourceUrl,
    text_ids: textIds,
  };
}

/** Libraries by registry (npm, then Debian), then by name. */
export function sortLibraries(entries) {
  return [...entries].sort(
    (a, b) =>
      ECOSYSTEM_ORDER.indexOf(a.ecosystem) - ECOSYSTEM_ORDER.indexOf(b.ecosystem) ||
      (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

// --- npm packages -----------------------------------------------------------------------------

/** A package's declared licence: the `license` field, or the old `licenses` list joined with OR. */
export function npmLicence(manifest) {
  const field = manifest.license;
  if (typeof field === "string" && field.trim()) return field.trim();
  if (field && typeof field === "object" && typeof field.type === "string") return field.type;
  if (Array.isArray(manifest.licenses)) {
    const types = manifest.licenses
      .map((entry) => (typeof entry === "string" ? entry : entry?.type))
      .filter((type) => typeof type === "string" && type.trim());
    if (types.length === 1) return types[0];
    if (types.length > 1) return types.map((type) => (type.includes(" ") ? `(${type})` : type)).join(" OR ");
  }
  return "NOASSERTION";
}

/** Where a package's source lives: its repository as a web address, else its registry page. */
export function npmSourceUrl(manifest) {
  const repository = typeof manifest.repository === "string" ? manifest.repository : manifest.repository?.url;
  if (typeof repository === "string" && repository.trim()) {
    let url = repository.trim();
    const short = /^(github|gitlab|bitbucket):(.+)$/.exec(url);
    if (short) url = `https://${short[1]}.${short[1] === "bitbucket" ? "org" : "com"}/${short[2]}`;
    else if (/^[\w.-]+\/[\w.-]+$/.test(url)) url = `https://github.com/${url}`;
    url = url
      .replace(/^git\+/, "")
      .replace(/^git:\/\//, "https://")
      .replace(/^ssh:\/\/git@/, "https://")
      .replace(/^git@([^:]+):/, "https://$1/")
      .replace(/\.git$/, "");
    if (/^https?:\/\//.test(url)) return url;
  }
  if (typeof manifest.homepage === "string" && /^https?:\/\//.test(manifest.homepage)) return manifest.homepage;
  return `https://www.npmjs.com/package/${manifest.name}`;
}

/** File names in a package's root folder that hold its licence or notices. */
export function isLicenceFileName(name) {
  return /^(licen[cs]e|copying|notice)([-._].*)?$/i.test(name);
}

// --- Debian packages --------------------------------------------------------------------------

// Debian's short licence names as SPDX identifiers, keyed in lower case.
const DEBIAN_TO_SPDX = new Map(
  Object.entries({
    expat: "MIT",
    mit: "MIT",
    "mit/x11": "MIT",
    x11: "X11",
    isc: "ISC",
    zlib: "Zlib",
    "apache-2": "Apache-2.0",
    "apache-2.0": "Apache-2.0",
    "bsd-1-clause": "BSD-1-Clause",
    "bsd-2": "BSD-2-Clause",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3": "BSD-3-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "bsl-1.0": "BSL-1.0",
    "cc0-1.0": "CC0-1.0",
    "cc-by-sa-3.0": "CC-BY-SA-3.0",
    "cc-by-sa-4.0": "CC-BY-SA-4.0",
    "mpl-1.1": "MPL-1.1",
    "mpl-2.0": "MPL-2.0",
    "ofl-1.1": "OFL-1.1",
    "afl-2.0": "AFL-2.0",
    "afl-2.1": "AFL-2.1",
    "unicode-dfs-2016": "Unicode-DFS-2016",
    "openldap-2.8": "OLDAP-2.8",
    artistic: "Artistic-1.0-Perl",
    curl: "curl",
    ftl: "FTL",
    fsfap: "FSFAP",
    fsful: "FSFUL",
    fsfullr: "FSFULLR",
    libpng: "Libpng",
    ntp: "NTP",
    python: "Python-2.0",
    imagemagick: "ImageMagick",
    "bzip2-1.0.6": "bzip2-1.0.6",
    "public-domain": "LicenseRef-public-domain",
  }),
);

// The GNU licences: NAME-N means "only", NAME-N+ means "or later".
const GNU_FAMILY = /^(gpl|lgpl|agpl|gfdl)-?v?(\d(?:\.\d)?)(\.0)?(\+)?$/i;

function gnuSpdx(name) {
  const match = GNU_FAMILY.exec(name.replace(/-or-later$/i, "+").replace(/-only$/i, ""));
  if (!match) return null;
  const family = match[1].toUpperCase();
  const version = match[2].includes(".") ? match[2] : `${match[2]}.0`;
  // LGPL-2 means the Library GPL 2.0; GFDL has no "only" form without an invariants note.
  return `${family}-${version}-${match[4] ? "or-later" : "only"}`;
}

function licenceRef(name) {
  const cleaned = name
    .replace(/[^A-Za-z0-9.]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return `LicenseRef-${cleaned || "unnamed"}`;
}

/** One Debian licence name (no operators) as an SPDX identifier. */
export function debianNameToSpdx(name) {
  const trimmed = name.trim();
  const withException = /^(.+?)\s+with\s+(.+?)\s+exception$/i.exec(trimmed);
  if (withException) {
    return `${debianNameToSpdx(withException[1])} WITH ${licenceRef(withException[2]).replace("LicenseRef-", "AdditionRef-")}-exception`;
  }
  const known = DEBIAN_TO_SPDX.get(trimmed.toLowerCase()) ?? gnuSpdx(trimmed);
  if (known) return known;
  // A bare "GPL" or "LGPL" names no version.
  if (/^(l?gpl)$/i.test(trimmed)) return `LicenseRef-${trimmed.toUpperCase()}-unversioned`;
  return licenceRef(trimmed);
}

/**
 * The short-name line of a License field ("GPL-2+ or LGPL-2.1+") as the terms that all apply:
 * one term per licence joined by "and", a choice between licences as one parenthesised term.
 */
export function debianLicenceTerms(line) {
  const alternatives = line
    .split(/\s*,?\s+or\s+/i)
    .map((alternative) =>
      alternative
        .split(/\s*,?\s+and\s+|\s*,\s*/i)
        .filter((part) => part.trim())
        .map((part) => debianNameToSpdx(part)),
    )
    .filter((parts) => parts.length > 0);
  if (alternatives.length === 1) return alternatives[0];
  return [`(${alternatives.map((parts) => (parts.length > 1 ? `(${parts.join(" AND ")})` : parts[0])).join(" OR ")})`];
}

/** Splits a control-file text into paragraphs of fields (continuation lines folded into values). */
export function parseParagraphs(text) {
  const paragraphs = [];
  let current = null;
  let last = null;
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === "") {
      current = null;
      last = null;
      continue;
    }
    if (/^[ \t]/.test(line)) {
      if (current && last) current[last] += `\n${line.trim()}`;
      continue;
    }
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    if (!current) {
      current = {};
      paragraphs.push(current);
    }
    last = line.slice(0, colon).trim().toLowerCase();
    current[last] = line.slice(colon + 1).trim();
  }
  return paragraphs;
}

/** Whether a copyright file is in Debian's machine-readable format. */
export function isMachineReadableCopyright(text) {
  const first = parseParagraphs(text)[0];
  return Boolean(first?.format && /copyright-format|dep5/i.test(first.format));
}

// A License field's first line names licences joined by operators; some files put a sentence
// of the text itself there instead.
function isLicenceNameLine(line) {
  const words = line.replace(/,/g, " ").split(/\s+/).filter(Boolean);
  const operators = words.filter((word) => /^(or|and|with)$/i.test(word)).length;
  const names = words.filter((word) => !/^(or|and|with|exception)$/i.test(word));
  return names.length > 0 && names.length === operators + 1 && names.every((name) => /^[A-Za-z0-9][\w.+/-]*$/.test(name));
}

/**
 * The licence a Debian copyright file declares, as one SPDX expression: every licence named in
 * its Files paragraphs (and the header), joined with AND. A free-form file declares none that a
 * program can read, which SPDX writes NOASSERTION.
 */
export function debianLicence(copyright) {
  if (!isMachineReadableCopyright(copyright)) return "NOASSERTION";
  const terms = [];
  parseParagraphs(copyright).forEach((paragraph, index) => {
    if (paragraph.license === undefined || (index > 0 && paragraph.files === undefined)) return;
    const shortName = paragraph.license.split("\n")[0].trim();
    for (const term of isLicenceNameLine(shortName) ? debianLicenceTerms(shortName) : ["LicenseRef-inline"]) {
      if (!terms.includes(term)) terms.push(term);
    }
  });
  if (terms.length === 0) return "NOASSERTION";
  if (terms.length === 1) return terms[0].replace(/^\((.*)\)$/, "$1");
  return terms.join(" AND ");
}

/** The licences of /usr/share/common-licenses that a copyright file points to, in order. */
export function commonLicenceReferences(copyright) {
  const names = [];
  for (const match of copyright.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9.+-]+[A-Za-z0-9+])/g)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

// --- checking ---------------------------------------------------------------------------------

const LIBRARY_FIELDS = ["id", "name", "kind", "ecosystem", "version", "license_spdx", "source_url", "text_ids"];
const COMPONENT_FIELDS = [
  "id",
  "name",
  "kind",
  "version",
  "license_spdx",
  "license_url",
  "attribution",
  "source_url",
  "text_ids",
];

/**
 * Everything wrong with a catalogue, as sentences (none when it is sound).
 * `expected` may name what must be in it: npm packages and Debian packages ({name, version}),
 * model licence ids, and the reasons given for entries that carry no text.
 */
export function checkCatalogue(catalogue, expected = {}) {
  const problems = [];
  const { entries, texts } = catalogue ?? {};
  if (!Array.isArray(entries) || texts === null || typeof texts !== "object") {
    return ["the catalogue needs an entries list and a texts object"];
  }
  const ids = new Set();
  const named = new Set();
  let kindAt = 0;
  for (const entry of entries) {
    const label = entry?.id ?? JSON.stringify(entry);
    const fields = entry?.kind === "library" ? LIBRARY_FIELDS : COMPONENT_FIELDS;
    if (JSON.stringify(Object.keys(entry ?? {})) !== JSON.stringify(fields)) {
      problems.push(`${label}: fields must be ${fields.join(", ")}`);
    }
    for (const field of fields.filter((name) => name !== "text_ids")) {
      if (typeof entry?.[field] !== "string" || entry[field] === "") problems.push(`${label}: ${field} is empty`);
    }
    if (ids.has(entry?.id)) problems.push(`${label}: the id is used twice`);
    ids.add(entry?.id);
    const kind = KIND_ORDER.indexOf(entry?.kind);
    if (kind < 0) problems.push(`${label}: unknown kind ${entry?.kind}`);
    else if (kind < kindAt) problems.push(`${label}: ${entry.kind} entries come before ${KIND_ORDER[kindAt]} entries`);
    else kindAt = kind;
    if (entry?.kind === "library" && !ECOSYSTEM_ORDER.includes(entry.ecosystem)) {
      problems.push(`${label}: unknown registry ${entry.ecosystem}`);
    }
    if (!Array.isArray(entry?.text_ids)) {
      problems.push(`${label}: text_ids is not a list`);
      continue;
    }
    for (const id of entry.text_ids) {
      named.add(id);
      if (!(id in texts)) problems.push(`${label}: names the text ${id}, which is not stored`);
    }
    if (entry.text_ids.length === 0 && expected.reasons && !expected.reasons[entry.id]) {
      problems.push(`${label}: carries no licence text and no reason is given`);
    }
  }
  for (const [id, text] of Object.entries(texts)) {
    if (!named.has(id)) problems.push(`the text ${id} is named by no entry`);
    if (typeof text !== "string" || textId(text) !== id) problems.push(`the text ${id} does not have that digest`);
  }
  const kinds = entries.map((entry) => entry?.kind);
  if (kinds.filter((kind) => kind === "app").length !== 1) problems.push("there must be exactly one application entry");
  for (const { name, version } of expected.npm ?? []) {
    if (!ids.has(`npm:${name}@${version}`)) problems.push(`the bundled npm package ${name}@${version} has no entry`);
  }
  for (const { name, version } of expected.debian ?? []) {
    if (!ids.has(`debian:${name}@${version}`)) problems.push(`the Debian package ${name}@${version} has no entry`);
  }
  for (const id of expected.modelLicenceIds ?? []) {
    if (!entries.some((entry) => entry?.id === id && entry.kind === "model")) {
      problems.push(`the model licence ${id} has no model entry`);
    }
  }
  return problems;
}
