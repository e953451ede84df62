import { Radio, Swords } from 'lucide-react';
import { shown } from '../common/text';
import type { ServerInfo } from '../common/types';

export function BannerCard({ serverInfo }: { serverInfo: ServerInfo }) {
  const max = typeof serverInfo.maxPlayers === 'number' && serverInfo.maxPlayers !== 0 ? serverInfo.maxPlayers : 20;
  const motd = shown(serverInfo.motd);
  return (
    <section className="glass-card relative shrink-0 overflow-hidden rounded-2xl p-4">
      {/* Two 384 px circles blurred by 64 px, drawn as the gradients that blur yields: no filter to redo. */}
      <div className="banner-glow-gold pointer-events-none absolute -right-80 -top-88 h-192 w-192" />
      <div className="banner-glow-emerald pointer-events-none absolute -bottom-88 -left-80 h-192 w-192" />
      <div className="relative flex gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <span className="flex items-center gap-1.5 rounded-full border border-gold-500/30 bg-gold-500/10 px-2.5 py-1 font-heading text-[11px] font-bold text-gold-300">
              <Swords className="h-3.5 w-3.5" />
              Сезон 4: Last Dance
            </span>
            <span className="flex min-w-0 items-center gap-1.5 rounded-full border border-emerald-500/30 bg-emerald-500/10 px-2.5 py-1 font-mono text-[11px] font-semibold text-emerald-300">
              <span className="h-1.5 w-1.5 shrink-0 animate-pulse rounded-full bg-emerald-400" />
              <span data-testid="server-status" className="truncate">
                {shown(serverInfo.status)}
              </span>
            </span>
          </div>
          <div className="flex min-w-0 items-center gap-3">
            <span className="relative flex h-14 w-14 shrink-0">
              <span aria-hidden="true" className="logo-glow pointer-events-none absolute -inset-3 rounded-full" />
              <img
                src="/logo.png"
                alt="Tarnhold Logo"
                draggable={false}
                className="relative h-14 w-14 object-contain"
              />
            </span>
            <div className="min-w-0">
              <div className="gold-gradient-text font-heading text-4xl font-black leading-none tracking-wide">
                TARNHOLD
              </div>
              <div className="mt-1 truncate font-heading text-xs font-semibold tracking-[0.25em] text-stone-400">
                LAST DANCE · SEASON 4
              </div>
            </div>
          </div>
          <p data-testid="motd" title={motd} className="line-clamp-2 text-sm leading-snug text-stone-300">
            {motd}
          </p>
        </div>
        <div className="flex w-40 shrink-0 flex-col justify-between rounded-xl border border-white/[0.07] bg-black/30 p-3.5">
          <div className="flex items-center gap-1.5 text-xs font-semibold text-stone-400">
            <Radio className="h-3.5 w-3.5 text-emerald-400" />
            Онлайн
          </div>
          <div data-testid="online" className="font-mono leading-none text-white">
            <span className="text-3xl font-bold">{shown(serverInfo.onlinePlayers)}</span>{' '}
            <span className="text-sm text-stone-500">/ {max}</span>
          </div>
          <div className="flex items-center gap-1.5 text-[11px] text-emerald-300">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
            Сервер активен
          </div>
        </div>
      </div>
    </section>
  );
}
