import { ChatPanel } from "../views/chat/ChatPanel";
import { MascotRoot } from "../views/mascot/MascotRoot";

/** The chat window gets the chat panel; every other window the mascot. */
export function PageRoot({ label }: { label: string }) {
  return label === "chat" ? <ChatPanel /> : <MascotRoot />;
}
