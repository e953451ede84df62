import { BUILD_PROFILES, type BuildProfile } from '../common/profiles';

interface ProfileCard {
  label: string;
  badge: string;
  first: string;
  second: string;
  /** Selected card: tint, border, shadow and icon fill in the profile's accent. */
  selected: string;
  icon: string;
}

const CARDS: Record<BuildProfile['id'], ProfileCard> = {
  scout: {
    label: 'Scout',
    badge: '3 GB',
    first: 'Макс. FPS',
    second: 'Слабые ПК и ноутбуки',
    selected: 'border-amber-400/50 bg-amber-500/15 shadow-[0_0_22px_-8px_rgb(245_158_11/0.7)]',
    icon: 'text-amber-400 fill-amber-400',
  },
  vanguard: {
    label: 'Vanguard',
    badge: '4 GB',
    first: 'Боевой стандарт',
    second: 'Комфортные 100+ FPS',
    selected: 'border-emerald-400/50 bg-emerald-500/15 shadow-[0_0_22px_-8px_rgb(16_185_129/0.7)]',
    icon: 'text-emerald-400 fill-emerald-400',
  },
  apex: {
    label: 'Apex',
    badge: '6 GB',
    first: 'Ультра графон',
    second: 'Шейдеры и лучи света',
    selected: 'border-purple-400/50 bg-purple-400/15 shadow-[0_0_22px_-8px_rgb(192_132_252/0.7)]',
    icon: 'text-purple-400 fill-purple-400',
  },
};

/** The three build profiles as cards; the selected one tinted in its accent. */
export function SettingsProfileCards({
  profile,
  onSelect,
}: {
  profile: string;
  onSelect: (id: string, ramMb: number) => void;
}) {
  return (
    <div className="grid grid-cols-3 gap-2">
      {BUILD_PROFILES.map((p) => {
        const card = CARDS[p.id];
        const Icon = p.icon;
        const selected = profile === p.id;
        return (
          <button
            key={p.id}
            type="button"
            aria-pressed={selected}
            onClick={() => onSelect(p.id, p.ramMb)}
            className={`flex min-w-0 flex-col gap-1 rounded-xl border p-2 text-left transition ${
              selected ? card.selected : 'border-white/[0.06] bg-black/25 hover:border-white/20'
            }`}
          >
            <span className="flex min-w-0 items-center gap-1.5">
              <Icon className={`h-4 w-4 shrink-0 ${selected ? card.icon : 'text-stone-400'}`} />
              <span className="truncate font-heading text-xs font-bold uppercase tracking-wide text-white">
                {card.label}
              </span>
              <span className="ml-auto shrink-0 rounded bg-black/40 px-1 font-mono text-[10px] font-semibold text-stone-300">
                {card.badge}
              </span>
            </span>
            <span className="truncate text-[11px] font-semibold text-stone-200">{card.first}</span>
            <span className="truncate text-[10px] text-stone-500">{card.second}</span>
          </button>
        );
      })}
    </div>
  );
}
