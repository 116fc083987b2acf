export function ChatPanel() {
  return (
    <div class="chat-root" data-root="chat">
      Tuvo
    </div>
  );
}
