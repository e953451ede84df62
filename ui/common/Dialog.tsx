import { useRef, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useDialogFocus } from './focus';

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

/** Inline, so it wins over the glass card's own blur where a card needs none. */
export const NO_BACKDROP_BLUR = { backdropFilter: 'none', WebkitBackdropFilter: 'none' } as const;

/** The dialogs' close control; `className` places it. */
export function CloseButton({ onClick, className }: { onClick: () => void; className: string }) {
  return (
    <button
      type="button"
      title="Закрыть"
      onClick={onClick}
      className={`${className} flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-white`}
    >
      <X className="h-4 w-4" />
    </button>
  );
}

type CardProps = HTMLAttributes<HTMLDivElement> & { 'data-testid'?: string };

/**
 * A dialog: its backdrop, its card and the close control in the card's top right corner (`closeAt` places it;
 * none when the dialog draws its own). The account dialogs sit in the page with a blurred backdrop
 * (`backdrop` is its classes); the community dialogs cover the window from the body (`layer`). `behind` is
 * drawn first in the card, beneath the close control.
 */
export function Dialog({
  backdrop,
  layer,
  card,
  onClose,
  closeAt,
  behind,
  children,
}: {
  backdrop?: string;
  layer?: { z: number; dim: number };
  card: CardProps;
  onClose?: () => void;
  closeAt?: string;
  behind?: ReactNode;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(ref);
  // Opaque (style.css): nothing of the screen beneath may read through a dialog.
  const className = `${card.className ?? ''} dialog-card`.trim();
  const body = (
    <div aria-modal="true" {...card} className={className} ref={ref} tabIndex={-1}>
      {behind}
      {onClose && closeAt && <CloseButton onClick={onClose} className={closeAt} />}
      {children}
    </div>
  );
  if (layer) {
    return (
      <Overlay z={layer.z} dim={layer.dim}>
        {body}
      </Overlay>
    );
  }
  return <div className={backdrop}>{body}</div>;
}

/** The gold tile a dialog's title starts with; `size` is its height and width classes. */
export function TitleIcon({ size = 'h-10 w-10', children }: { size?: string; children: ReactNode }) {
  return (
    <div
      className={`flex ${size} shrink-0 items-center justify-center rounded-xl border border-gold-500/30 bg-gold-500/15`}
    >
      {children}
    </div>
  );
}
