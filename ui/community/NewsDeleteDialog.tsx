import { Trash2 } from 'lucide-react';
import { shown } from './http';
import { NO_BACKDROP_BLUR, Overlay } from '../common/Overlay';

export function NewsDeleteDialog({
  title,
  deleting,
  onCancel,
  onConfirm,
}: {
  title: unknown;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Overlay z={9999} dim={0.85}>
      <div
        role="alertdialog"
        aria-label="Удалить слайд новости?"
        className="glass-card w-full max-w-[24rem] rounded-2xl border-red-400/40 p-6 text-center"
        style={NO_BACKDROP_BLUR}
      >
        <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-xl border border-red-400/30 bg-red-600/15">
          <Trash2 className="h-6 w-6 text-red-400" />
        </div>
        <h3 className="mt-3 font-heading text-lg font-bold text-white">Удалить слайд новости?</h3>
        <p className="mt-2 text-sm leading-relaxed text-stone-300">
          Вы действительно хотите удалить новость <span className="font-semibold text-gold-400">«{shown(title)}»</span>? Это
          действие необратимо.
        </p>
        <div className="mt-5 grid grid-cols-2 gap-2">
          <button
            type="button"
            disabled={deleting}
            onClick={onCancel}
            className="rounded-lg border border-white/[0.08] bg-white/[0.04] px-4 py-2 font-heading text-sm font-semibold text-stone-300 transition hover:bg-white/[0.08] disabled:opacity-50"
          >
            Отмена
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={onConfirm}
            className="flex items-center justify-center gap-1.5 rounded-lg border border-red-400/40 bg-red-600/80 px-4 py-2 font-heading text-sm font-bold text-white transition hover:bg-red-600 disabled:opacity-60"
          >
            <Trash2 className="h-4 w-4" />
            {deleting ? 'Удаление...' : 'Удалить'}
          </button>
        </div>
      </div>
    </Overlay>
  );
}
