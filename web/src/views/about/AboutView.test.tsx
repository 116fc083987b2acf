import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, installChatHost, takeDownViews } from "../testing/viewHost";
import { AboutView } from "./AboutView";
import { filterCatalogue, loadBundledCatalogue, type LicenceCatalogue, type LicenceEntry } from "./catalogue";

afterEach(takeDownViews);


const component = (id: string, kind: LicenceEntry["kind"], license: string, textIds: string[] = []): LicenceEntry => ({
  id,
  name: id.toUpperCase(),
  kind,
  version: `${id} build`,
  license_spdx: license,
  license_url: `https://example.org/${id}/licence`,
  attribution: `${id} by its makers`,
  source_url: `https://example.org/${id}`,
  text_ids: textIds,
});

const library = (ecosystem: string, name: string, license: string, textIds: string[] = []): LicenceEntry => ({
  id: `${ecosystem}:${name}@1.0`,
  name,
  kind: "library",
  ecosystem,
  version: "1.0",
  license_spdx: license,
  source_url: `https://example.org/${name}`,
  text_ids: textIds,
});

const CATALOGUE: LicenceCatalogue = {
  entries: [
    component("tuvo", "app", "NOASSERTION"),
    component("sherpa-onnx", "runtime", "Apache-2.0", ["apache"]),
    component("ollama", "runtime", "MIT"),
    component("whisper-base-en", "model", "MIT"),
    component("qwen3-8b", "model", "Apache-2.0", ["apache"]),
    library("npm", "preact", "MIT", ["mit"]),
    library("npm", "@fontsource-variable/outfit", "OFL-1.1", ["ofl"]),
    library("debian", "libgtk-3-0", "LGPL-2.0-or-later AND LGPL-2.1-or-later", ["gtk", "lgpl2", "lgpl21"]),
    library("debian", "libcurl4", "curl AND ISC", ["curl"]),
  ],
  texts: {
    apache: "Apache License Version 2.0, January 2004",
    mit: "Permission is hereby granted, free of charge, to any person obtaining a copy",
    ofl: "SIL OPEN FONT LICENSE Version 1.1",
    gtk: "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: gtk+",
    lgpl2: "GNU LIBRARY GENERAL PUBLIC LICENSE Version 2",
    lgpl21: "GNU LESSER GENERAL PUBLIC LICENSE Version 2.1",
    curl: "COPYRIGHT AND PERMISSION NOTICE: the curl licence",
  },
};

async function mount(load: () => Promise<LicenceCatalogue | null> = async () => CATALOGUE, version: () => unknown = () => "0.1.1") {
  const host = installChatHost({ commands: { "plugin:app|version": version } });
    const onBack = vi.fn();
  const view = render(<AboutView onBack={onBack} loadCatalogue={load} />);
  await flush(host);
  const search = async (text: string) => {
    const field = screen.getByLabelText("Search licences") as HTMLInputElement;
    field.value = text;
    fireEvent.input(field);
    await flush(host);
  };
  const groups = () =>
    Array.from(document.querySelectorAll(".about-group")).map((group) => [
      group.querySelector(".about-group-title")?.textContent,
      Array.from(group.querySelectorAll(".about-entry-name")).map((name) => name.textContent),
    ]);
  return { host, onBack, view, search, groups };
}

describe("AboutView", () => {
  it("shows the name, the version, the promise and every group in catalogue order", async () => {
    const { onBack, groups } = await mount();
    const page = screen.getByRole("region", { name: "About Tuvo" });
    expect(within(page).getByText("Tuvo")).toBeTruthy();
    expect(within(page).getByText("Version 0.1.1")).toBeTruthy();
    expect(within(page).getByText("Your voice and prompts never leave this device.")).toBeTruthy();
    expect(groups()).toEqual([
      ["Application (1)", ["TUVO"]],
      ["Runtimes (2)", ["SHERPA-ONNX", "OLLAMA"]],
      ["Models (2)", ["WHISPER-BASE-EN", "QWEN3-8B"]],
      ["Libraries (4)", ["preact", "@fontsource-variable/outfit", "libgtk-3-0", "libcurl4"]],
    ]);
    fireEvent.click(screen.getByLabelText("Back to chat"));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("says unknown for a version it cannot read", async () => {
    await mount(undefined, () => {
      throw "no version";
    });
    expect(screen.getByText("Version unknown")).toBeTruthy();
  });

  it("filters by name, licence, version and registry, but not by licence text", async () => {
    const { search, groups } = await mount();
    await search("apache");
    expect(groups()).toEqual([
      ["Runtimes (1)", ["SHERPA-ONNX"]],
      ["Models (1)", ["QWEN3-8B"]],
    ]);
    await search("debian");
    expect(groups()).toEqual([["Libraries (2)", ["libgtk-3-0", "libcurl4"]]]);
    await search("   NPM  ");
    expect(groups()).toEqual([["Libraries (2)", ["preact", "@fontsource-variable/outfit"]]]);
    await search("whisper-base-en build");
    expect(groups()).toEqual([["Models (1)", ["WHISPER-BASE-EN"]]]);
    await search("hereby granted");
    expect(groups()).toEqual([]);
    expect(screen.getByText('No licences match "hereby granted".')).toBeTruthy();
    await search("  Nothing Here ");
    expect(document.querySelector(".about-empty")?.textContent).toBe('No licences match "  Nothing Here ".');
    await search("");
    expect(groups()).toHaveLength(4);
  });

  it("opens an entry to its details, built only while open, with its texts in order", async () => {
    const { host } = await mount();
    const summary = screen.getByText("libgtk-3-0").closest("button") as HTMLButtonElement;
    expect(summary.textContent).toBe("libgtk-3-0 1.0 LGPL-2.0-or-later AND LGPL-2.1-or-later");
    expect(summary.getAttribute("aria-expanded")).toBe("false");
    expect(document.querySelector(".about-text")).toBeNull();
    fireEvent.click(summary);
    await flush(host);
    expect(Array.from(document.querySelectorAll(".about-text")).map((text) => text.textContent)).toEqual([
      CATALOGUE.texts.gtk,
      CATALOGUE.texts.lgpl2,
      CATALOGUE.texts.lgpl21,
    ]);
    expect(screen.getByText("Source: https://example.org/libgtk-3-0")).toBeTruthy();
    fireEvent.click(summary);
    await flush(host);
    expect(document.querySelector(".about-text")).toBeNull();

    fireEvent.click(screen.getByText("OLLAMA").closest("button") as HTMLButtonElement);
    await flush(host);
    expect(screen.getByText("ollama by its makers")).toBeTruthy();
    expect(screen.getByText("Licence: https://example.org/ollama/licence")).toBeTruthy();
    expect(screen.getByText("Full licence text not bundled; see the licence identifier above.")).toBeTruthy();
  });

  it("loads the catalogue once per page and keeps it for later showings", async () => {
    const load = vi.fn(async () => CATALOGUE);
    await mount(load);
    act(() => cleanup());
    await mount(load);
    expect(load).toHaveBeenCalledOnce();
    expect(screen.getByText("preact")).toBeTruthy();
    expect((screen.getByLabelText("Search licences") as HTMLInputElement).value).toBe("");
  });

  it("says Loading… meanwhile, and offers a retry when the catalogue does not load", async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const load = vi
      .fn<() => Promise<LicenceCatalogue | null>>()
      .mockImplementationOnce(() => new Promise((_resolve, reject) => (fail = reject)))
      .mockImplementation(async () => CATALOGUE);
    const { host } = await mount(load);
    expect(screen.getByText("Loading…")).toBeTruthy();
    fail(new TypeError("Failed to fetch dynamically imported module"));
    await flush(host);
    expect(screen.queryByText("Loading…")).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain("The licence list could not be loaded.");
    fireEvent.click(screen.getByText("Try again"));
    await flush(host);
    expect(load).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("preact")).toBeTruthy();
  });

  it("says how to generate the catalogue when the build holds none", async () => {
    const { onBack } = await mount(async () => null);
    expect(screen.getByText(/Licence data was not generated\. Run/).textContent).toBe(
      "Licence data was not generated. Run cmake --build build.",
    );
    expect(document.querySelector(".about-missing code")?.textContent).toBe("cmake --build build");
    expect(screen.queryByLabelText("Search licences")).toBeNull();
    expect(screen.queryByText("Tuvo")).toBeNull();
    fireEvent.click(screen.getByLabelText("Back to chat"));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("reads the build's own catalogue chunk, which a test build leaves empty", async () => {
    await expect(loadBundledCatalogue()).resolves.toBeNull();
  });
});

describe("filterCatalogue", () => {
  it("leaves out empty groups and keeps catalogue order within a group", () => {
    expect(filterCatalogue(CATALOGUE, "mit").map((group) => [group.label, group.entries.map((entry) => entry.id)])).toEqual([
      ["Runtimes", ["ollama"]],
      ["Models", ["whisper-base-en"]],
      ["Libraries", ["npm:preact@1.0"]],
    ]);
  });
});
