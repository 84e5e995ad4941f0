export function Footer() {
  return (
    <footer class="mt-12 border-t border-panel py-6 text-center text-[10px] font-bold tracking-[0.3em] text-faint uppercase">
      Transmission Ends | Reelwright Experimental Unit
    </footer>
  );
}
