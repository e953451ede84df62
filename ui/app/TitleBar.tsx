import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Check, Copy, Minus, Square, X } from 'lucide-react';
import { LauncherBridge, type Bridge } from '../common/bridge';
import { GAME_SERVER_HOST } from '../common/config';

interface Props {
  serverName?: string;
  bridge?: Bridge;
}

const NOT_A_DRAG_HANDLE = 'button, a, input, textarea, select, [role="button"]';

// Title-bar buttons keep their presses and clicks to themselves.
const stop = (e: MouseEvent) => e.stopPropagation();

export function TitleBar({ serverName, bridge = LauncherBridge }: Props) {
  const [copied, setCopied] = useState(false);
  const timers = useRef<number[]>([]);

  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  const onBarMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    if (target?.closest?.(NOT_A_DRAG_HANDLE)) return;
    bridge.startDragging().catch(() => {});
  };

  const copyAddress = (e: MouseEvent) => {
    e.stopPropagation();
    try {
      navigator.clipboard?.writeText(GAME_SERVER_HOST)?.catch(() => {});
    } catch {
      // a refused clipboard is not reported
    }
    setCopied(true);
    timers.current.push(window.setTimeout(() => setCopied(false), 2000));
  };

  const windowButton =
    'flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/[0.06] hover:text-white';

  return (
    <header
      onMouseDown={onBarMouseDown}
      className="drag-region relative z-10 flex h-12 shrink-0 items-center justify-between gap-2 border-b border-white/[0.06] bg-graphite-950/70 px-3 backdrop-blur-xl"
    >
      <div className="no-drag flex min-w-0 items-center gap-3">
        <span className="relative flex h-7 w-7 shrink-0">
          <span aria-hidden="true" className="logo-glow pointer-events-none absolute -inset-2 rounded-full" />
          <img
            src="./logo.png"
            alt="Tarnhold Logo"
            draggable={false}
            onError={(e) => {
              // The glow goes with the image.
              (e.currentTarget.parentElement ?? e.currentTarget).style.display = 'none';
            }}
            className="relative h-7 w-7 object-contain"
          />
        </span>
        <span
          data-testid="server-name"
          className="gold-gradient-text truncate font-heading text-base font-extrabold uppercase tracking-wider"
        >
          {serverName}
        </span>
        <span className="h-5 w-px shrink-0 bg-white/10" />
        <span className="shrink-0 rounded-full border border-gold-500/30 bg-gold-500/10 px-2.5 py-0.5 font-heading text-[10px] font-bold tracking-widest text-gold-400">
          SEASON 4
        </span>
        <button
          type="button"
          title="Скопировать IP сервера"
          onMouseDown={stop}
          onClick={copyAddress}
          className="flex shrink-0 items-center gap-2 rounded-lg border border-white/[0.06] bg-white/[0.04] px-2.5 py-1 transition hover:border-gold-500/30 hover:bg-white/[0.08]"
        >
          <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
          <span className="font-mono text-[11px] text-stone-300">{GAME_SERVER_HOST}</span>
          {copied ? (
            <Check data-testid="copied-icon" className="h-3.5 w-3.5 text-emerald-400" />
          ) : (
            <Copy data-testid="copy-icon" className="h-3.5 w-3.5 text-stone-500" />
          )}
        </button>
      </div>

      <div className="pointer-events-none mx-3 hidden min-w-0 flex-1 truncate text-center font-mono text-[10px] uppercase tracking-[0.3em] text-stone-600 md:block">
        Universal Gaming Client
      </div>

      <div className="no-drag flex shrink-0 items-center gap-1">
        <button
          type="button"
          title="Свернуть"
          onMouseDown={stop}
          onClick={(e) => {
            stop(e);
            bridge.minimize().catch(() => {});
          }}
          className={windowButton}
        >
          <Minus className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="Развернуть"
          onMouseDown={stop}
          onClick={(e) => {
            stop(e);
            bridge.maximize().catch(() => {});
          }}
          className={windowButton}
        >
          <Square className="h-3.5 w-3.5" />
        </button>
        <button
          type="button"
          title="Закрыть"
          onMouseDown={stop}
          onClick={(e) => {
            stop(e);
            bridge.close().catch(() => {});
          }}
          className={`${windowButton} hover:!bg-red-600/80`}
        >
          <X className="h-4 w-4" />
        </button>
      </div>
    </header>
  );
}

export default TitleBar;
