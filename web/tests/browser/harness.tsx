// The page as the app would show it, with a fake host in place of the native side. The window
// label comes from the address: harness.html?label=chat.

import { render } from "preact";
import { createFakeHost, installHost } from "../../src/host";
import { PageRoot } from "../../src/page/PageRoot";
import type { MascotDisplayState } from "../../src/session/mascot";
import { MascotFigure } from "../../src/views/mascot/MascotFigure";
import "../../src/styles/page.css";

const query = new URLSearchParams(location.search);
const label = query.get("label") ?? "mascot";
// harness.html?figure=listening shows the mascot figure alone in one display state.
const figure = query.get("figure") as MascotDisplayState | null;
const host = createFakeHost({ label });
installHost(host);
(window as unknown as { __TUVO_FAKE__: typeof host }).__TUVO_FAKE__ = host;

const container = document.getElementById("root");
if (container && figure) {
  render(
    <div class="mascot-root" data-root="mascot">
      <MascotFigure display={figure} still={false} />
    </div>,
    container,
  );
} else if (container) {
  render(<PageRoot label={host.windowLabel()} />, container);
}
