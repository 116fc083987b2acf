export function MascotRoot() {
  return (
    <div class="mascot-root" data-root="mascot">
      Tuvo
    </div>
  );
}
