import { useState } from 'react';
import { AlertCircle, Check, ImageIcon, Megaphone, SlidersHorizontal, X } from 'lucide-react';
import { BADGE_COLORS, DEFAULT_BACKGROUND_PRESETS, PHOTO_PLACEHOLDER, type BadgeColor, type BackgroundPreset } from './news';
import { NO_BACKDROP_BLUR, Overlay } from '../common/Overlay';

export interface NewsFields {
  tag: string;
  tagColor: string;
  title: string;
  date: string;
  summary: string;
  imageUrl: string;
  overlayOpacity: number;
}

export const EMPTY_NEWS_FIELDS: NewsFields = {
  tag: 'UPDATE 1',
  tagColor: 'gold',
  title: '',
  date: '',
  summary: '',
  imageUrl: '',
  overlayOpacity: 55,
};

const LABEL = 'mb-1.5 block font-heading text-[11px] font-bold uppercase tracking-wider text-stone-400';
const FIELD =
  'w-full rounded-lg border border-white/[0.08] bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-stone-600 outline-none transition focus:border-gold-500/50';

function PresetButton({ preset, selected, onPick }: { preset: BackgroundPreset; selected: boolean; onPick: () => void }) {
  const [failed, setFailed] = useState(false);
  return (
    <button
      type="button"
      title={preset.name}
      aria-pressed={selected}
      onClick={onPick}
      className={`relative h-12 overflow-hidden rounded-lg border bg-gradient-to-br from-graphite-800 to-graphite-950 transition ${
        selected ? 'border-gold-400 ring-2 ring-gold-400/40' : 'border-white/[0.08] hover:border-white/25'
      }`}
    >
      {/* Offline the thumbnail fails: the dark tile with its name stays. */}
      {!failed && (
        <img
          src={preset.url}
          alt=""
          draggable={false}
          onError={() => setFailed(true)}
          className="absolute inset-0 h-full w-full object-cover brightness-75"
        />
      )}
      <span className="absolute inset-x-0 bottom-0 truncate bg-gradient-to-t from-black/85 to-transparent px-1 pb-0.5 pt-2 text-[10px] font-semibold text-white">
        {preset.name}
      </span>
    </button>
  );
}

export function NewsEditor({
  adding,
  fields,
  onChange,
  saving,
  error,
  onClearError,
  onSave,
  onClose,
}: {
  adding: boolean;
  fields: NewsFields;
  onChange: (patch: Partial<NewsFields>) => void;
  saving: boolean;
  error: string | null;
  onClearError: () => void;
  onSave: () => void;
  onClose: () => void;
}) {
  const text = (key: 'tag' | 'title' | 'date' | 'summary' | 'imageUrl') => ({
    value: fields[key],
    onChange: (e: { target: { value: string } }) => onChange({ [key]: e.target.value }),
  });
  return (
    <Overlay z={9999} dim={0.85}>
      <div
        role="dialog"
        aria-label={adding ? 'Добавить слайд обновления' : 'Редактировать слайд новости'}
        className="glass-card flex max-h-[88vh] w-full max-w-[36rem] flex-col overflow-hidden rounded-2xl border-gold-500/30"
        style={NO_BACKDROP_BLUR}
      >
        <div className="flex shrink-0 items-center justify-between gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-3.5">
          <div className="flex min-w-0 items-center gap-2.5">
            <Megaphone className="h-5 w-5 shrink-0 text-gold-400" />
            <h2 className="truncate font-heading text-base font-bold text-white">
              {adding ? 'Добавить слайд обновления' : 'Редактировать слайд новости'}
            </h2>
          </div>
          <button
            type="button"
            title="Закрыть"
            onClick={onClose}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-white"
          >
            <X className="h-4 w-4" />
          </button>
        </div>

        <form
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            onSave();
          }}
          className="flex min-h-0 flex-1 flex-col"
        >
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-5 py-4">
            {error && (
              <div
                role="alert"
                className="flex items-start gap-2 rounded-lg border border-red-400/30 bg-red-600/15 px-3 py-2 text-sm text-red-300"
              >
                <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
                <span className="min-w-0 flex-1">{error}</span>
                <button type="button" title="Скрыть" onClick={onClearError} className="shrink-0 text-red-300 hover:text-white">
                  <X className="h-4 w-4" />
                </button>
              </div>
            )}

            <div className="grid grid-cols-2 gap-3">
              <label className="block min-w-0">
                <span className={LABEL}>Тег (категория)</span>
                <input type="text" name="tag" placeholder="UPDATE 1, ПАТЧ, ИВЕНТ..." className={FIELD} {...text('tag')} />
              </label>
              <label className="block min-w-0">
                <span className={LABEL}>Цвет бейджа</span>
                <select
                  name="tagColor"
                  value={fields.tagColor}
                  onChange={(e) => onChange({ tagColor: e.target.value as BadgeColor })}
                  className={`${FIELD} cursor-pointer`}
                >
                  {BADGE_COLORS.map((c) => (
                    <option key={c.value} value={c.value} className="bg-graphite-900">
                      {c.label}
                    </option>
                  ))}
                </select>
              </label>
            </div>

            <label className="block">
              <span className={LABEL}>Заголовок новости</span>
              <input
                type="text"
                name="title"
                placeholder="Например: Обновленный движок и новый режим"
                className={FIELD}
                {...text('title')}
              />
            </label>

            <div className="rounded-xl border border-white/[0.07] bg-black/25 p-3.5">
              <div className="mb-1.5 flex items-center justify-between gap-2">
                <span className="flex items-center gap-1.5 font-heading text-[11px] font-bold uppercase tracking-wider text-stone-400">
                  <ImageIcon className="h-3.5 w-3.5 text-gold-400" />
                  Фоновое изображение (URL)
                </span>
                {fields.imageUrl !== '' && <span className="text-[11px] font-semibold text-emerald-400">Фото задано</span>}
              </div>
              <input
                type="text"
                name="imageUrl"
                aria-label="Фоновое изображение (URL)"
                placeholder={`${PHOTO_PLACEHOLDER} или ссылка на PNG/JPG`}
                className={`${FIELD} font-mono text-xs`}
                {...text('imageUrl')}
              />
              {DEFAULT_BACKGROUND_PRESETS.length > 0 && (
                <>
                  <div className="mb-1.5 mt-3 text-xs text-stone-400">Или выберите готовый эпичный фон:</div>
                  <div className="grid grid-cols-4 gap-2">
                    {DEFAULT_BACKGROUND_PRESETS.map((p) => (
                      <PresetButton
                        key={p.url}
                        preset={p}
                        selected={p.url === fields.imageUrl}
                        onPick={() => onChange({ imageUrl: p.url })}
                      />
                    ))}
                  </div>
                </>
              )}
              <div className="mt-3.5 border-t border-white/[0.06] pt-3">
                <div className="flex items-center justify-between">
                  <span className="flex items-center gap-1.5 text-xs font-semibold text-stone-300">
                    <SlidersHorizontal className="h-3.5 w-3.5 text-gold-400" />
                    Затемнение оверлея над фото
                  </span>
                  <span data-testid="overlay-value" className="font-mono text-xs font-bold text-gold-400">
                    {fields.overlayOpacity}%
                  </span>
                </div>
                <div className="mt-1.5 flex items-center gap-2 font-mono text-[10px] text-stone-500">
                  <span>10%</span>
                  <input
                    type="range"
                    name="overlayOpacity"
                    aria-label="Затемнение оверлея над фото"
                    min={10}
                    max={90}
                    step={5}
                    value={fields.overlayOpacity}
                    onChange={(e) => onChange({ overlayOpacity: Number(e.target.value) })}
                    className="h-1.5 min-w-0 flex-1 cursor-pointer accent-gold-400"
                  />
                  <span>90%</span>
                </div>
                <p className="mt-1.5 text-[11px] leading-snug text-stone-500">
                  Рекомендуется 50-65% для максимальной четкости и читаемости текста новостей.
                </p>
              </div>
            </div>

            <label className="block">
              <span className={LABEL}>Дата отображения</span>
              <input type="text" name="date" placeholder="17 Сентября 2026" className={FIELD} {...text('date')} />
            </label>

            <label className="block">
              <span className={LABEL}>Текст новости (описание)</span>
              <textarea
                name="summary"
                rows={3}
                placeholder="Расскажите игрокам, что изменилось в этом обновлении..."
                className={`${FIELD} resize-none`}
                {...text('summary')}
              />
            </label>
          </div>

          <div className="flex shrink-0 justify-end gap-2 border-t border-white/5 bg-graphite-900/60 px-5 py-3">
            <button
              type="button"
              onClick={onClose}
              className="rounded-lg border border-white/[0.08] bg-white/[0.04] px-4 py-2 font-heading text-sm font-semibold text-stone-300 transition hover:bg-white/[0.08]"
            >
              Отмена
            </button>
            <button
              type="submit"
              disabled={saving}
              className="bg-gold-gradient flex items-center gap-1.5 rounded-lg px-4 py-2 font-heading text-sm font-bold text-graphite-950 transition hover:brightness-110 disabled:cursor-wait disabled:opacity-70"
            >
              <Check className="h-4 w-4" />
              {saving ? 'Сохранение...' : 'Сохранить слайд'}
            </button>
          </div>
        </form>
      </div>
    </Overlay>
  );
}
