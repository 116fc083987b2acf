import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, type FakeHost, installHost } from "../../host";
import { flush, watchStateUpdates } from "../testing/viewHost";
import { deferred } from "../../session/testing/fakePorts";
import { downloadLine, type UpdateCheck, UpdateChecker } from "./UpdateChecker";

let restore: (() => void) | null = null;
afterEach(() => {
  cleanup();
  restore?.();
  restore = null;
});

const AVAILABLE: UpdateCheck = {
  status: "available",
  current: "0.1.1",
  latest: "0.2.0",
  notes: "Faster start.\nFixes.",
  page_url: "https://github.com/quessa-studio/Tuvo/releases/tag/v0.2.0",
  installable: true,
  reason: null,
  size_bytes: 157_286_400,
};

function mount(commands: Record<string, (args: Record<string, unknown>) => unknown>, version: string | null = "0.1.1") {
  const host = createFakeHost({ label: "chat", commands });
  restore = installHost(host);
  render(<UpdateChecker version={version} />);
  return host;
}

const checkButton = () => screen.getByRole("button", { name: /Check for updates|Checking…/ });

/** Checks, finds the installable update and starts its download. */
async function startDownload(host: FakeHost): Promise<void> {
  fireEvent.click(checkButton());
  await flush(host);
  fireEvent.click(screen.getByRole("button", { name: "Download and install" }));
  await flush(host);
}

describe("UpdateChecker", () => {
  it("starts idle and checks only when asked", async () => {
    const answer = deferred<UpdateCheck>();
    const host = mount({ check_for_update: () => answer.promise });
    expect(screen.getByRole("region", { name: "Updates" })).toBeTruthy();
    expect(screen.getByText("You have Tuvo 0.1.1.")).toBeTruthy();
    expect(
      screen.getByText("Only checks when you ask. It looks at Tuvo's public releases on GitHub; nothing about you is sent."),
    ).toBeTruthy();
    await flush(host);
    expect(host.callsOf("check_for_update")).toHaveLength(0);

    fireEvent.click(checkButton());
    await flush(host);
    expect(checkButton().textContent).toBe("Checking…");
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
    answer.resolve({ status: "up-to-date", current: "0.1.1", latest: "0.1.1" });
    await flush(host);
    expect(screen.getByText("You have the newest version (0.1.1).")).toBeTruthy();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("leaves out the version line when the version is not known", () => {
    mount({}, null);
    expect(screen.queryByText(/You have Tuvo/)).toBeNull();
  });

  it.each<[UpdateCheck, string]>([
    [{ status: "no-release", current: "0.1.1" }, "No update has been published yet, so you have the newest Tuvo."],
    [{ status: "up-to-date", current: "0.1.1", latest: "0.1.0" }, "You have the newest version (0.1.1)."],
  ])("says when there is nothing newer (%o)", async (answer, line) => {
    const host = mount({ check_for_update: () => answer });
    fireEvent.click(checkButton());
    await flush(host);
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("shows an installable update with its size and notes", async () => {
    const host = mount({ check_for_update: () => AVAILABLE });
    fireEvent.click(checkButton());
    await flush(host);
    const status = screen.getByText(/is available/).closest("p") as HTMLElement;
    expect(status.textContent).toBe("Tuvo 0.2.0 is available (you have 0.1.1; download 157 MB).");
    expect(status.querySelector("strong")?.textContent).toBe("Tuvo 0.2.0 is available");
    const notes = document.querySelector("pre.update-checker__notes");
    expect(notes?.textContent).toBe("Faster start.\nFixes.");
    expect(screen.getByRole("button", { name: "Download and install" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open the release page" })).toBeNull();
  });

  it("offers the release page when the update cannot be installed here", async () => {
    const host = mount({
      check_for_update: () => ({ ...AVAILABLE, installable: false, reason: "There is no installer for this computer in that release.", size_bytes: null, notes: "" }),
      open_release_page: () => {
        throw "That is not a page of Tuvo's releases.";
      },
    });
    fireEvent.click(checkButton());
    await flush(host);
    expect(screen.getByText(/is available/).closest("p")?.textContent).toBe("Tuvo 0.2.0 is available (you have 0.1.1).");
    expect(document.querySelector("pre")).toBeNull();
    expect(screen.getByText("There is no installer for this computer in that release.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Download and install" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open the release page" }));
    await flush(host);
    expect(host.callsOf("open_release_page")[0]?.args).toEqual({ url: AVAILABLE.page_url });
    expect(screen.getByRole("alert").textContent).toBe("That is not a page of Tuvo's releases.");
    expect(screen.queryByRole("button", { name: "Open the release page" })).toBeNull();
  });

  it("downloads with a progress bar, then offers to install", async () => {
    const download = deferred<null>();
    const host = mount({ check_for_update: () => AVAILABLE, download_update: () => download.promise });
    await startDownload(host);
    const bar = () => screen.getByRole("progressbar", { name: "Update download" });
    expect(bar().getAttribute("aria-busy")).toBe("true");
    expect(screen.getByText("Downloading the update…")).toBeTruthy();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
    expect(host.listenerCount("update:progress")).toBe(1);

    await act(() => host.fire("update:progress", { received: 52_428_800, total: 104_857_600 }));
    expect(bar().getAttribute("aria-valuenow")).toBe("50");
    expect(screen.getByText("Downloading Tuvo 0.2.0 · 50%")).toBeTruthy();
    await act(() => host.fire("update:progress", { received: 200, total: 100 }));
    expect(bar().getAttribute("aria-valuenow")).toBe("100");

    download.resolve(null);
    await flush(host);
    expect(
      screen.getByText("Tuvo 0.2.0 is downloaded and checked. Installing closes Tuvo while the installer runs."),
    ).toBeTruthy();
    expect(host.listenerCount("update:progress")).toBe(0);
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("stays busy without a length until the last report carries the full size", async () => {
    const download = deferred<null>();
    const host = mount({ check_for_update: () => AVAILABLE, download_update: () => download.promise });
    await startDownload(host);
    await act(() => host.fire("update:progress", { received: 4_000, total: null }));
    expect(screen.getByRole("progressbar").getAttribute("aria-busy")).toBe("true");
    expect(screen.getByText("Downloading the update…")).toBeTruthy();
    await act(() => host.fire("update:progress", { received: 9_000, total: 9_000 }));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    download.resolve(null);
    await flush(host);
  });

  it("ends a cancelled download in the back end's message", async () => {
    const download = deferred<null>();
    const host = mount({
      check_for_update: () => AVAILABLE,
      download_update: () => download.promise,
      cancel_update_download: () => {
        download.reject("The download was cancelled.");
        return null;
      },
    });
    await startDownload(host);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await flush(host);
    expect(host.callsOf("cancel_update_download")).toHaveLength(1);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("The download was cancelled.");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(false);
    expect(host.listenerCount("update:progress")).toBe(0);
  });

  it("keeps saying it opens the installer until the app quits, and recovers from a failure", async () => {
    let installs = 0;
    const host = mount({
      check_for_update: () => AVAILABLE,
      download_update: () => null,
      install_update: () => {
        installs += 1;
        if (installs === 1) return null;
        throw { kind: "io", message: "The system could not open the installer." };
      },
    });
    await startDownload(host);
    fireEvent.click(screen.getByRole("button", { name: "Install now" }));
    await flush(host);
    const opening = screen.getByRole("button", { name: "Opening the installer…" }) as HTMLButtonElement;
    expect(opening.disabled).toBe(true);

    // A second run of the same road, where opening fails.
    cleanup();
    render(<UpdateChecker version="0.1.1" />);
    await startDownload(host);
    fireEvent.click(screen.getByRole("button", { name: "Install now" }));
    await flush(host);
    expect(screen.getByRole("alert").textContent).toBe("The system could not open the installer.");
  });

  it("shows a failed check as an error, and a late answer only while it is shown", async () => {
    const answers = [deferred<UpdateCheck>(), deferred<UpdateCheck>()];
    let calls = 0;
    const host = mount({
      check_for_update: () => {
        calls += 1;
        if (calls === 1) throw "GitHub answered with an error (HTTP 500).";
        return answers[calls - 2]?.promise;
      },
    });
    fireEvent.click(checkButton());
    await flush(host);
    expect(screen.getByRole("alert").textContent).toBe("GitHub answered with an error (HTTP 500).");
    fireEvent.click(checkButton());
    await flush(host);
    expect(screen.queryByRole("alert")).toBeNull();
    answers[0]?.resolve(AVAILABLE);
    await flush(host);
    expect(screen.getByRole("button", { name: "Download and install" })).toBeTruthy();

    // The same answer for a view that went away lands nowhere and breaks nothing.
    cleanup();
    render(<UpdateChecker version="0.1.1" />);
    fireEvent.click(checkButton());
    await flush(host);
    expect(checkButton().textContent).toBe("Checking…");
    const errors = vi.spyOn(console, "error");
    // Closed, and painted since: an effect's cleanup runs only after the next paint.
    act(() => cleanup());
    const updates = watchStateUpdates();
    answers[1]?.resolve(AVAILABLE);
    await flush(host);
    expect(calls).toBe(3);
    expect(updates).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
  });

  it("lets go of the progress events once a download outlives the view", async () => {
    const download = deferred<null>();
    const host = mount({ check_for_update: () => AVAILABLE, download_update: () => download.promise });
    await startDownload(host);
    await act(() => host.fire("update:progress", { received: 10, total: 100 }));
    expect(screen.getByText("Downloading Tuvo 0.2.0 · 10%")).toBeTruthy();
    const errors = vi.spyOn(console, "error");
    cleanup();
    await act(() => host.fire("update:progress", { received: 50, total: 100 }));
    expect(host.listenerCount("update:progress")).toBe(1);
    download.resolve(null);
    await flush(host);
    expect(host.listenerCount("update:progress")).toBe(0);
    expect(errors).not.toHaveBeenCalled();
    expect(document.body.textContent).toBe("");
  });
});

describe("downloadLine", () => {
  it("names the percentage once it is known", () => {
    expect(downloadLine("0.2.0", null)).toBe("Downloading the update…");
    expect(downloadLine("0.2.0", { received: 5, total: null })).toBe("Downloading the update…");
    expect(downloadLine("0.2.0", { received: 5, total: 0 })).toBe("Downloading the update…");
    expect(downloadLine("0.2.0", { received: 52_428_800, total: 104_857_600 })).toBe("Downloading Tuvo 0.2.0 · 50%");
  });
});
