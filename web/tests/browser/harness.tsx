// The page as the app would show it, with a fake host in place of the native side. The window
// label comes from the address: harness.html?label=chat.

import { render } from "preact";
import { createFakeHost, installHost } from "../../src/host";
import { PageRoot } from "../../src/page/PageRoot";
import type { MascotDisplayState } from "../../src/session/mascot";
import { MascotFigure } from "../../src/views/mascot/MascotFigure";
import { createSimulatedSetupClient, type SimulatedOperation } from "../../src/views/setup/setupClient";
import { SetupWizard } from "../../src/views/setup/SetupWizard";
import "../../src/styles/page.css";
import "../../src/views/chat/chat.css";

const query = new URLSearchParams(location.search);
const label = query.get("label") ?? "mascot";
// harness.html?figure=listening shows the mascot figure alone in one display state.
const figure = query.get("figure") as MascotDisplayState | null;
// harness.html?label=chat&mock=1: the back end asks for the simulated setup.
const host = createFakeHost({ label, commands: query.get("mock") === "1" ? { setup_mock_enabled: () => true } : {} });
installHost(host);
(window as unknown as { __TUVO_FAKE__: typeof host }).__TUVO_FAKE__ = host;

// harness.html?wizard=simulated&os=linux&failOnce=ollamaPull&delayMs=250: the setup wizard alone
// in the chat card, on a simulated client made with those options.
function simulatedWizard() {
  const finished = () => document.body.setAttribute("data-finished", "1");
  const client = createSimulatedSetupClient({
    os: query.get("os") ?? "linux",
    delayMs: Number(query.get("delayMs") ?? 250),
    failOnce: (query.get("failOnce") as SimulatedOperation | null) ?? null,
  });
  (window as unknown as { __TUVO_SETUP__: typeof client }).__TUVO_SETUP__ = client;
  return (
    <div class="chat-root" data-root="chat" data-state="setup" data-view="chat">
      <div class="chat-card">
        <div class="chat-grip">
          <span class="chat-grip-pill" />
        </div>
        <div class="chat-body chat-body--setup">
          <SetupWizard client={client} onFinished={finished} onOpenAbout={() => undefined} />
        </div>
      </div>
    </div>
  );
}

const container = document.getElementById("root");
if (container && figure) {
  render(
    <div class="mascot-root" data-root="mascot">
      <MascotFigure display={figure} still={false} />
    </div>,
    container,
  );
} else if (container && query.get("wizard") === "simulated") {
  render(simulatedWizard(), container);
} else if (container) {
  render(<PageRoot label={host.windowLabel()} />, container);
}
