// The update summary row takes this place once it exists.
export function UpdateRowSlot(_props: { onOpenAbout: () => void }) {
  return null;
}
