import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

// Dialogs of the community screens cover the whole window from the document body. The backdrop is a
// plain dark layer: a backdrop blur here would be recomputed under every pulsing dot of the main screen.
export function Overlay({ z, dim, children }: { z: number; dim: number; children: ReactNode }) {
  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center p-4"
      style={{ zIndex: z, backgroundColor: `rgb(0 0 0 / ${dim})` }}
    >
      {children}
    </div>,
    document.body,
  );
}

/** Inline, so it wins over the glass card's own blur: the dark backdrop makes it invisible anyway. */
export const NO_BACKDROP_BLUR = { backdropFilter: 'none', WebkitBackdropFilter: 'none' } as const;
