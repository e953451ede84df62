import type { ReactNode } from 'react';
import { AlertCircle, Trash2 } from 'lucide-react';
import { Dialog } from './Dialog';

/**
 * A question before an action that cannot be undone: red with a bin for deleting, amber with an alert for
 * the resets. `width` is the card's max-width class.
 */
export function ConfirmDialog({
  tone,
  heading,
  children,
  confirmLabel,
  busyLabel,
  busy,
  width = 'max-w-[26rem]',
  onCancel,
  onConfirm,
}: {
  tone: 'red' | 'amber';
  heading: string;
  children: ReactNode;
  confirmLabel: string;
  busyLabel: string;
  busy: boolean;
  width?: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const red = tone === 'red';
  return (
    <Dialog
      layer={{ z: 9999, dim: 0.85 }}
      card={{
        role: 'alertdialog',
        'aria-label': heading,
        className: `glass-card w-full ${width} rounded-2xl p-6 text-center ${red ? 'border-red-400/40' : 'border-amber-400/40'}`,
      }}
    >
      <div
        className={`mx-auto flex h-12 w-12 items-center justify-center rounded-xl border ${
          red ? 'border-red-400/30 bg-red-600/15 text-red-400' : 'border-amber-400/30 bg-amber-500/15 text-amber-400'
        }`}
      >
        {red ? <Trash2 className="h-6 w-6" /> : <AlertCircle className="h-6 w-6" />}
      </div>
      <h3 className="mt-3 font-heading text-lg font-bold text-white">{heading}</h3>
      <p className="mt-2 text-sm leading-relaxed text-stone-300">{children}</p>
      <div className="mt-5 grid grid-cols-2 gap-2">
        <button
          type="button"
          disabled={busy}
          onClick={onCancel}
          className="rounded-lg border border-white/[0.08] bg-white/[0.04] px-4 py-2 font-heading text-sm font-semibold text-stone-300 transition hover:bg-white/[0.08] disabled:opacity-50"
        >
          Отмена
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={onConfirm}
          className={`flex items-center justify-center gap-1.5 rounded-lg border px-4 py-2 font-heading text-sm font-bold transition disabled:opacity-60 ${
            red
              ? 'border-red-400/40 bg-red-600/80 text-white hover:bg-red-600'
              : 'border-amber-400/40 bg-amber-500/80 text-graphite-950 hover:bg-amber-500'
          }`}
        >
          {red && <Trash2 className="h-4 w-4" />}
          {busy ? busyLabel : confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
