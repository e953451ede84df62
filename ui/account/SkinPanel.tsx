import { LoaderCircle, Sparkles, Upload } from 'lucide-react';
import { VIEWER_HEIGHT, VIEWER_WIDTH, type AnimationKind } from './skinViewer';
import type { SkinModel } from './skinTextures';
import { useWardrobe, type WardrobeProps } from './useWardrobe';

export type SkinPanelProps = WardrobeProps;

const ANIMATIONS: { kind: AnimationKind; label: string }[] = [
  { kind: 'idle', label: 'Покой' },
  { kind: 'walk', label: 'Шаг' },
  { kind: 'run', label: 'Бег' },
];

const MODELS: { model: SkinModel; label: string }[] = [
  { model: 'classic', label: 'Classic 4px (Steve)' },
  { model: 'slim', label: 'Slim 3px (Alex)' },
];

type Wardrobe = ReturnType<typeof useWardrobe>;

function AnimationButtons({ animation, onChoose }: Wardrobe['animations']) {
  return (
    <div className="ml-auto flex shrink-0 rounded-full border border-white/[0.07] bg-black/30 p-0.5">
      {ANIMATIONS.map(({ kind, label }) => (
        <button
          key={kind}
          type="button"
          aria-pressed={animation === kind}
          onClick={() => onChoose(kind)}
          className={`rounded-full border px-2 py-0.5 font-heading text-[10px] font-semibold transition ${
            animation === kind
              ? 'border-gold-500/40 bg-gold-500/15 text-gold-300'
              : 'border-transparent text-stone-400 hover:text-stone-200'
          }`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function Preview({ canvasRef, canvasKey, grabbing, onGrab, label }: Wardrobe['preview']) {
  return (
    // Takes all the height the column leaves: 300 px and more unless the whitelist card is shown too,
    // when the box gives way rather than push the buttons out of the window; the model scales down.
    <div className="relative min-h-0 flex-1 overflow-hidden rounded-xl border border-white/[0.05] bg-graphite-950/70">
      <div className="pointer-events-none absolute bottom-8 left-1/2 h-8 w-40 -translate-x-1/2 -rotate-12 bg-[radial-gradient(closest-side,rgb(16_185_129/0.22),transparent)]" />
      <canvas
        key={canvasKey}
        ref={canvasRef}
        width={VIEWER_WIDTH}
        height={VIEWER_HEIGHT}
        data-testid="skin-canvas"
        role="img"
        aria-label={label}
        onPointerDown={() => onGrab(true)}
        onPointerUp={() => onGrab(false)}
        onPointerLeave={() => onGrab(false)}
        className={`absolute top-1/2 left-1/2 !h-[min(380px,100%)] !w-auto -translate-x-1/2 -translate-y-1/2 ${
          grabbing ? 'cursor-grabbing' : 'cursor-grab'
        }`}
        style={{ aspectRatio: `${VIEWER_WIDTH} / ${VIEWER_HEIGHT}` }}
      />
      <div className="pointer-events-none absolute inset-x-0 bottom-2 text-center font-mono text-[10px] text-stone-500">
        Вращение мышью 360°
      </div>
    </div>
  );
}

function ModelSwitch({ model, onChoose }: Wardrobe['models']) {
  return (
    <div className="relative flex shrink-0 rounded-lg border border-white/[0.07] bg-black/30 p-0.5">
      {MODELS.map(({ model: m, label }) => (
        <button
          key={m}
          type="button"
          aria-pressed={model === m}
          onClick={() => onChoose(m)}
          className={`flex-1 rounded-md px-2 py-1.5 font-heading text-[11px] font-bold transition ${
            model === m ? 'bg-gold-500 text-graphite-950' : 'text-stone-400 hover:text-stone-200'
          }`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function Uploads({ locked, uploading, skinInput, capeInput, uploadSkin, uploadCape }: Wardrobe['uploads']) {
  return (
    <div className="relative grid shrink-0 grid-cols-2 gap-2">
      <button
        type="button"
        disabled={locked}
        onClick={() => skinInput.current?.click()}
        className="flex items-center justify-center gap-1.5 rounded-lg border border-gold-500/30 bg-gold-500/10 px-2 py-2 font-heading text-xs font-bold text-gold-300 transition hover:bg-gold-500/20 disabled:pointer-events-none disabled:opacity-40"
      >
        {uploading ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" /> : <Upload className="h-3.5 w-3.5" />}
        {uploading ? 'Загрузка...' : 'Сменить Скин'}
      </button>
      <button
        type="button"
        disabled={locked}
        onClick={() => capeInput.current?.click()}
        className="flex items-center justify-center gap-1.5 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-2 py-2 font-heading text-xs font-bold text-emerald-300 transition hover:bg-emerald-500/20 disabled:pointer-events-none disabled:opacity-40"
      >
        {uploading ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" /> : <Sparkles className="h-3.5 w-3.5" />}
        {uploading ? 'Загрузка...' : 'Сменить Плащ'}
      </button>
      <input ref={skinInput} type="file" accept=".png" hidden data-testid="skin-file" onChange={uploadSkin} />
      <input ref={capeInput} type="file" accept=".png" hidden data-testid="cape-file" onChange={uploadCape} />
    </div>
  );
}

/** "3D Гардероб": the player's skin and cape on a live model, arm model switch and texture uploads. */
export function SkinPanel({ user, backendUrl, token, onSkinUpdated, onCapeUpdated, held }: SkinPanelProps) {
  const wardrobe = useWardrobe({ user, backendUrl, token, onSkinUpdated, onCapeUpdated, held });
  const { status } = wardrobe;

  return (
    <section
      data-testid="skin-panel"
      className="glass-card relative flex min-h-0 flex-1 flex-col gap-2.5 overflow-hidden rounded-2xl p-3.5"
    >
      {/* Soft glows as gradients, not blur filters: the model redraws beneath them many times a second and
          software rendering pays for every filtered repaint. */}
      <div className="pointer-events-none absolute inset-0 bg-[radial-gradient(ellipse_60%_30%_at_50%_0%,rgb(16_185_129/0.14),transparent_70%),radial-gradient(circle_at_50%_50%,rgb(229_184_66/0.05),transparent_45%)]" />

      <header className="relative flex shrink-0 items-center gap-2">
        <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-emerald-400" />
        {/* The status sits under the title: beside it the row has no room for "Загрузка скина...". */}
        <div className="min-w-0">
          <h2 className="font-heading text-xs leading-4 font-bold tracking-wider whitespace-nowrap text-stone-200 uppercase">
            3D Гардероб
          </h2>
          {status.text && (
            <div
              data-testid="skin-status"
              role={status.failed ? 'alert' : 'status'}
              className={`font-mono text-[10px] leading-3 whitespace-nowrap ${status.failed ? 'text-red-400' : 'text-emerald-400'}`}
            >
              {status.text}
            </div>
          )}
        </div>
        <AnimationButtons {...wardrobe.animations} />
      </header>

      <Preview {...wardrobe.preview} />
      <ModelSwitch {...wardrobe.models} />
      <Uploads {...wardrobe.uploads} />
    </section>
  );
}
