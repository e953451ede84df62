import { BUILD_PROFILES } from '../common/profiles';

/** The three build-profile buttons of the bottom bar; the selected one in its accent. */
export function ProfileSelector({ profile, onProfile }: { profile: string; onProfile: (id: string) => void }) {
  return (
    <div className="grid grid-cols-3 gap-1">
      {BUILD_PROFILES.map((p) => {
        const Icon = p.icon;
        const selected = p.id === profile;
        return (
          <button
            key={p.id}
            type="button"
            title={p.tooltip}
            aria-pressed={selected}
            onClick={() => onProfile(p.id)}
            className={`flex min-w-0 flex-col justify-center gap-0.5 rounded-xl border px-1.5 py-1.5 text-left min-[1100px]:px-2.5 transition ${
              selected
                ? p.selected
                : 'border-white/[0.06] bg-white/[0.03] text-stone-400 hover:border-white/15 hover:text-stone-200'
            }`}
          >
            <span className="flex min-w-0 items-center gap-[3px] min-[1100px]:gap-1.5">
              <Icon className="h-3 w-3 shrink-0 min-[1100px]:h-3.5 min-[1100px]:w-3.5" />
              <span className="truncate font-heading text-[11px] font-bold min-[1100px]:text-xs">{p.name}</span>
              <span className="shrink-0 rounded bg-black/30 px-[3px] font-mono text-[9px] font-semibold">
                {p.badge}
              </span>
            </span>
            <span className="truncate text-[10px] opacity-80">{p.line}</span>
          </button>
        );
      })}
    </div>
  );
}
