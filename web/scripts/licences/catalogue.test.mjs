// @vitest-environment node
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  checkCatalogue,
  commonLicenceReferences,
  componentEntry,
  debianLicence,
  debianNameToSpdx,
  isLicenceFileName,
  libraryEntry,
  npmLicence,
  npmSourceUrl,
  sortLibraries,
  TextStore,
  textId,
} from "./catalogue.mjs";

const DEP5 = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libexample
Source: https://example.org/

Files: *
Copyright: 2001-2020 Example Authors
License: LGPL-2.1+

Files: src/compat/*
Copyright: 1998 Someone
License: BSD-3-clause or GPL-2+

Files: m4/*
Copyright: Free Software Foundation
License: GPL-2+ with Autoconf exception

Files: debian/*
Copyright: 2020 A Maintainer
License: LGPL-2.1+

License: LGPL-2.1+
 On Debian systems the complete text of the GNU Lesser General Public License
 version 2.1 can be found in "/usr/share/common-licenses/LGPL-2.1".

License: BSD-3-clause
 Redistribution and use in source and binary forms, with or without
 modification, are permitted. See /usr/share/common-licenses/BSD.
`;

describe("licence texts", () => {
  it("names a text by the first 16 hexadecimal digits of its SHA-256 digest", () => {
    const text = "Permission is hereby granted, free of charge — ©";
    expect(textId(text)).toBe(createHash("sha256").update(Buffer.from(text, "utf8")).digest("hex").slice(0, 16));
    expect(textId(text)).toMatch(/^[0-9a-f]{16}$/);
  });

  it("stores a text shared by many entries once", () => {
    const store = new TextStore();
    const a = store.add("MIT text");
    expect(store.add("Apache text")).not.toBe(a);
    expect(store.add("MIT text")).toBe(a);
    expect(Object.keys(store.toObject())).toHaveLength(2);
  });

  it.each(["LICENSE", "LICENCE.md", "license.txt", "COPYING", "COPYING.LESSER", "NOTICE", "LICENSE-MIT"])(
    "takes %s as a licence file",
    (name) => expect(isLicenceFileName(name)).toBe(true),
  );
  it.each(["README.md", "package.json", "licensed.js", "CHANGELOG"])("does not take %s", (name) =>
    expect(isLicenceFileName(name)).toBe(false),
  );
});

describe("npm packages", () => {
  it.each([
    [{ license: "MIT" }, "MIT"],
    [{ license: " (MIT OR Apache-2.0) " }, "(MIT OR Apache-2.0)"],
    [{ license: { type: "BSD-3-Clause" } }, "BSD-3-Clause"],
    [{ licenses: [{ type: "MIT" }, { type: "GPL-2.0" }] }, "MIT OR GPL-2.0"],
    [{ licenses: ["ISC"] }, "ISC"],
    [{}, "NOASSERTION"],
  ])("reads the declared licence of %j", (manifest, expected) => {
    expect(npmLicence(manifest)).toBe(expected);
  });

  it.each([
    [{ name: "preact", repository: { type: "git", url: "git+https://github.com/preactjs/preact.git" } }, "https://github.com/preactjs/preact"],
    [{ name: "a", repository: "github:user/a" }, "https://github.com/user/a"],
    [{ name: "b", repository: "user/b" }, "https://github.com/user/b"],
    [{ name: "c", repository: "git@gitlab.com:group/c.git" }, "https://gitlab.com/group/c"],
    [{ name: "d", repository: "git://github.com/x/d.git" }, "https://github.com/x/d"],
    [{ name: "e", homepage: "https://e.dev" }, "https://e.dev"],
    [{ name: "@scope/f" }, "https://www.npmjs.com/package/@scope/f"],
  ])("finds the source of %j", (manifest, expected) => {
    expect(npmSourceUrl(manifest)).toBe(expected);
  });
});

describe("Debian copyright files", () => {
  it("joins the licences of a machine-readable file, each once, as SPDX", () => {
    expect(debianLicence(DEP5)).toBe(
      "LGPL-2.1-or-later AND (BSD-3-Clause OR GPL-2.0-or-later) AND GPL-2.0-or-later WITH AdditionRef-Autoconf-exception",
    );
  });

  it("claims nothing for a free-form file", () => {
    expect(debianLicence("This package was debianized by someone.\n\nCopyright: 1999 X\n\nLicense: GPL\n")).toBe("NOASSERTION");
    expect(debianLicence(DEP5.replace(/^License:.*$/gm, ""))).toBe("NOASSERTION");
  });

  it("marks a License field that holds a sentence instead of a name", () => {
    const inline = `${DEP5.split("\n\n")[0]}\n\nFiles: *\nCopyright: X\nLicense: Permission to use, copy, modify, and distribute this software\n`;
    expect(debianLicence(inline)).toBe("LicenseRef-inline");
  });

  it.each([
    ["Expat", "MIT"],
    ["GPL-2", "GPL-2.0-only"],
    ["GPL-2+", "GPL-2.0-or-later"],
    ["GPL-2.0+", "GPL-2.0-or-later"],
    ["GPLv3+", "GPL-3.0-or-later"],
    ["LGPL-2", "LGPL-2.0-only"],
    ["LGPL-2.1", "LGPL-2.1-only"],
    ["lgpl-3+", "LGPL-3.0-or-later"],
    ["BSD-3-clause", "BSD-3-Clause"],
    ["Apache-2", "Apache-2.0"],
    ["public-domain", "LicenseRef-public-domain"],
    ["GPL", "LicenseRef-GPL-unversioned"],
    ["BSD-3-google", "LicenseRef-BSD-3-google"],
    ["LGPL-2.1+ with staticLink exception", "LGPL-2.1-or-later WITH AdditionRef-staticLink-exception"],
  ])("writes Debian's %s as %s", (name, spdx) => {
    expect(debianNameToSpdx(name)).toBe(spdx);
  });

  it("finds the common licence texts a file points to, each once", () => {
    expect(commonLicenceReferences(DEP5)).toEqual(["LGPL-2.1", "BSD"]);
    expect(commonLicenceReferences("see /usr/share/common-licenses/GPL-2. And /usr/share/common-licenses/GPL-2")).toEqual(["GPL-2"]);
  });
});

describe("checkCatalogue", () => {
  function sound() {
    const store = new TextStore();
    const mit = store.add("MIT text");
    const gtk = store.add("GTK copyright");
    return {
      entries: [
        componentEntry({
          id: "tuvo",
          name: "Tuvo",
          kind: "app",
          version: "0.1.1",
          license: "NOASSERTION",
          licenseUrl: "https://x",
          attribution: "Tuvo",
          sourceUrl: "https://x",
          textIds: [],
        }),
        componentEntry({
          id: "whisper-base-en",
          name: "Whisper",
          kind: "model",
          version: "v",
          license: "MIT",
          licenseUrl: "https://x",
          attribution: "OpenAI",
          sourceUrl: "https://x",
          textIds: [mit],
        }),
        ...sortLibraries([
          libraryEntry({ ecosystem: "debian", name: "libgtk-3-0", version: "3.24", license: "LGPL-2.1-or-later", sourceUrl: "https://x", textIds: [gtk] }),
          libraryEntry({ ecosystem: "npm", name: "preact", version: "11.3.0", license: "MIT", sourceUrl: "https://x", textIds: [mit] }),
        ]),
      ],
      texts: store.toObject(),
    };
  }
  const expected = {
    npm: [{ name: "preact", version: "11.3.0" }],
    debian: [{ name: "libgtk-3-0", version: "3.24" }],
    modelLicenceIds: ["whisper-base-en"],
    reasons: { tuvo: "The project holds no licence file." },
  };

  it("passes a complete catalogue with its fields in order", () => {
    const catalogue = sound();
    expect(checkCatalogue(catalogue, expected)).toEqual([]);
    expect(catalogue.entries.map((entry) => entry.id)).toEqual(["tuvo", "whisper-base-en", "npm:preact@11.3.0", "debian:libgtk-3-0@3.24"]);
    expect(Object.keys(catalogue.entries[2])).toEqual(["id", "name", "kind", "ecosystem", "version", "license_spdx", "source_url", "text_ids"]);
  });

  it.each([
    ["a bundled package without an entry", (c, e) => e.npm.push({ name: "vite", version: "8.4.4" }), "the bundled npm package vite@8.4.4 has no entry"],
    ["a linked package without an entry", (c, e) => e.debian.push({ name: "libc6", version: "2.36" }), "the Debian package libc6@2.36 has no entry"],
    ["a package of another version", (c, e) => (e.debian[0] = { name: "libgtk-3-0", version: "3.25" }), "the Debian package libgtk-3-0@3.25 has no entry"],
    ["a model licence without an entry", (c, e) => e.modelLicenceIds.push("qwen3-8b"), "the model licence qwen3-8b has no model entry"],
    ["a named text that is missing", (c) => delete c.texts[c.entries[1].text_ids[0]], "whisper-base-en: names the text"],
    ["a stored text nobody names", (c) => (c.texts[textId("orphan")] = "orphan"), "is named by no entry"],
    ["a text under another digest", (c) => (c.texts[c.entries[1].text_ids[0]] = "changed"), "does not have that digest"],
    ["no text and no reason", (c, e) => delete e.reasons.tuvo, "tuvo: carries no licence text and no reason is given"],
    ["kinds out of order", (c) => c.entries.push(c.entries.splice(1, 1)[0]), "model entries come before library entries"],
    [
      "fields out of order",
      (c) => {
        const { id, ...rest } = c.entries[3];
        c.entries[3] = { ...rest, id };
      },
      "fields must be",
    ],
    ["an id used twice", (c) => c.entries.push({ ...c.entries[3] }), "the id is used twice"],
    ["an empty field", (c) => (c.entries[2].source_url = ""), "source_url is empty"],
  ])("finds %s", (_name, spoil, problem) => {
    const catalogue = sound();
    const expectations = JSON.parse(JSON.stringify(expected));
    spoil(catalogue, expectations);
    expect(checkCatalogue(catalogue, expectations).join("\n")).toContain(problem);
  });
});
