import { useEffect, useRef, useState } from "preact/hooks";
import { currentHost } from "../../host";
import { type MascotDisplayState, type MascotPage, startMascotPage } from "../../session/mascot";
import { useAnimationsEnabled } from "../common/appearance";
import { MascotFigure } from "./MascotFigure";
import { PointerTracker } from "./pointerTracker";

/** The mascot window: the figure, its pointer handling, and the session controller behind it. */
export function MascotRoot() {
  const host = currentHost();
  const [display, setDisplay] = useState<MascotDisplayState>("asleep");
  const [pressed, setPressed] = useState(false);
  const page = useRef<MascotPage | null>(null);
  const tracker = useRef(new PointerTracker());
  const animations = useAnimationsEnabled(host);

  useEffect(() => {
    const started = startMascotPage({ host, onDisplayState: setDisplay });
    page.current = started;
    return () => {
      started.dispose();
      page.current = null;
    };
  }, [host]);

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    tracker.current.down(event.screenX, event.screenY);
    setPressed(true);
  };
  const onPointerMove = (event: PointerEvent) => {
    if (tracker.current.move(event.screenX, event.screenY) === "drag-start") void page.current?.startDrag();
  };
  const onPointerUp = () => {
    setPressed(false);
    if (tracker.current.up() === "click") page.current?.click();
  };
  const onPointerCancel = () => {
    setPressed(false);
    tracker.current.cancel();
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    void page.current?.openContextMenu();
  };

  return (
    <div
      class={`mascot-root${pressed ? " mascot-root--pressed" : ""}`}
      data-root="mascot"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onContextMenu={onContextMenu}
    >
      <MascotFigure display={display} still={!animations} />
    </div>
  );
}
