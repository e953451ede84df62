import { shown } from '../common/text';
import type { ProgressPayload } from '../common/types';

/** The running launch's step, percent, bar and current file. */
export function ProgressDisplay({ progress }: { progress: ProgressPayload }) {
  const percent = Number.isFinite(progress.progress) ? Math.min(100, Math.max(0, progress.progress)) : 0;
  return (
    <div data-testid="progress" className="flex min-w-0 flex-col gap-1.5">
      <div className="flex min-w-0 items-center justify-between gap-3 text-xs">
        <span data-testid="progress-step" className="truncate text-stone-200">
          {progress.step || 'Запуск...'}
        </span>
        <span data-testid="progress-percent" className="shrink-0 font-mono font-semibold text-gold-400">
          {shown(progress.progress)}%
        </span>
      </div>
      <div
        role="progressbar"
        aria-label={progress.step || 'Запуск...'}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="h-2 w-full overflow-hidden rounded-full bg-white/[0.06]"
      >
        <div
          data-testid="progress-fill"
          className="h-full rounded-full bg-gradient-to-r from-gold-400 to-emerald-500 transition-[width] duration-300"
          style={{ width: `${percent}%` }}
        />
      </div>
      {progress.currentFile && (
        <div data-testid="progress-file" className="truncate font-mono text-[10px] text-stone-500">
          {shown(progress.currentFile)}
        </div>
      )}
    </div>
  );
}
