import type { ReactNode } from 'react';

/** Square icon button of the bottom bar. */
export function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-xl border border-white/[0.06] bg-white/[0.04] text-stone-400 transition hover:border-gold-500/30 hover:text-gold-300"
    >
      {children}
    </button>
  );
}
