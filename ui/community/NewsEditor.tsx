import { useState } from 'react';
import { Check, ImageIcon, Megaphone, SlidersHorizontal } from 'lucide-react';
import {
  BADGE_COLORS,
  DEFAULT_BACKGROUND_PRESETS,
  PHOTO_PLACEHOLDER,
  type BadgeColor,
  type BackgroundPreset,
} from './news';
import { CloseButton, Dialog } from '../common/Dialog';
import { DialogFooter, ErrorAlert, Field, INPUT_LOOK, PanelField, PanelSelect } from '../common/form';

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

function PresetButton({
  preset,
  selected,
  onPick,
}: {
  preset: BackgroundPreset;
  selected: boolean;
  onPick: () => void;
}) {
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

/** The slide's photo: an address or a ready-made background, and how dark the overlay above it is. */
function BackgroundField({ fields, onChange }: { fields: NewsFields; onChange: (patch: Partial<NewsFields>) => void }) {
  return (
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
        className={`${INPUT_LOOK.panel} font-mono text-xs`}
        value={fields.imageUrl}
        onChange={(e) => onChange({ imageUrl: e.target.value })}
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
  );
}

export interface NewsEditorProps {
  adding: boolean;
  fields: NewsFields;
  onChange: (patch: Partial<NewsFields>) => void;
  saving: boolean;
  error: string | null;
  onClearError: () => void;
  onSave: () => void;
  onClose: () => void;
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
}: NewsEditorProps) {
  const text = (key: 'tag' | 'title' | 'date') => ({
    name: key,
    value: fields[key],
    onValue: (value: string) => onChange({ [key]: value }),
  });
  return (
    <Dialog
      layer={{ z: 9999, dim: 0.85 }}
      card={{
        role: 'dialog',
        'aria-label': adding ? 'Добавить слайд обновления' : 'Редактировать слайд новости',
        className:
          'glass-card flex max-h-[88vh] w-full max-w-[36rem] flex-col overflow-hidden rounded-2xl border-gold-500/30',
      }}
    >
      <div className="flex shrink-0 items-center justify-between gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-3.5">
        <div className="flex min-w-0 items-center gap-2.5">
          <Megaphone className="h-5 w-5 shrink-0 text-gold-400" />
          <h2 className="truncate font-heading text-base font-bold text-white">
            {adding ? 'Добавить слайд обновления' : 'Редактировать слайд новости'}
          </h2>
        </div>
        <CloseButton onClick={onClose} className="shrink-0" />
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
          {error && <ErrorAlert text={error} onHide={onClearError} />}

          <div className="grid grid-cols-2 gap-3">
            <PanelField label="Тег (категория)" wide={false} placeholder="UPDATE 1, ПАТЧ, ИВЕНТ..." {...text('tag')} />
            <PanelSelect
              label="Цвет бейджа"
              name="tagColor"
              value={fields.tagColor}
              options={BADGE_COLORS}
              onValue={(tagColor) => onChange({ tagColor: tagColor as BadgeColor })}
            />
          </div>

          <PanelField
            label="Заголовок новости"
            placeholder="Например: Обновленный движок и новый режим"
            {...text('title')}
          />

          <BackgroundField fields={fields} onChange={onChange} />

          <PanelField label="Дата отображения" placeholder="17 Сентября 2026" {...text('date')} />

          <Field label="Текст новости (описание)">
            <textarea
              name="summary"
              rows={3}
              placeholder="Расскажите игрокам, что изменилось в этом обновлении..."
              className={`${INPUT_LOOK.panel} resize-none`}
              value={fields.summary}
              onChange={(e) => onChange({ summary: e.target.value })}
            />
          </Field>
        </div>

        <DialogFooter onCancel={onClose} saving={saving}>
          <Check className="h-4 w-4" />
          {saving ? 'Сохранение...' : 'Сохранить слайд'}
        </DialogFooter>
      </form>
    </Dialog>
  );
}
