import type { InputHTMLAttributes, ReactNode } from 'react';
import { AlertCircle, ChevronDown, X, type LucideIcon } from 'lucide-react';

// The text boxes of the dialogs: one look per kind of dialog, one markup for a box with an icon inside.
export const INPUT_LOOK = {
  /** The community editors and the players search. */
  panel:
    'w-full rounded-lg border border-white/[0.08] bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-stone-600 outline-none transition focus:border-gold-500/50',
  /** The settings dialog's address and path boxes. */
  compact:
    'w-full rounded-lg border border-white/[0.08] bg-black/30 px-3 py-1.5 font-mono text-xs text-white outline-none transition placeholder:text-stone-600 focus:border-gold-500/50',
  /** The sign-in dialog. */
  roomy:
    'w-full rounded-xl border border-white/[0.08] bg-black/30 py-2.5 pl-10 pr-3 text-sm text-white outline-none transition placeholder:text-stone-600 focus:border-gold-500/50',
} as const;

export const FIELD_LABEL = 'mb-1.5 block font-heading text-[11px] font-bold uppercase tracking-wider text-stone-400';

/** A community form field: the small capital label above its control. */
export function Field({ label, wide = true, children }: { label: ReactNode; wide?: boolean; children: ReactNode }) {
  return (
    <label className={wide ? 'block' : 'block min-w-0'}>
      <span className={FIELD_LABEL}>{label}</span>
      {children}
    </label>
  );
}

type PanelFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'> & {
  label: ReactNode;
  wide?: boolean;
  icon?: LucideIcon;
  iconClass?: string;
  onValue: (value: string) => void;
};

/** A community editor's one-line field: its label, the panel look, and `icon` inside at the left when given. */
export function PanelField({ label, wide, icon, iconClass, onValue, className, ...input }: PanelFieldProps) {
  const look = `${INPUT_LOOK.panel}${icon ? ' pl-9' : ''}${className ? ` ${className}` : ''}`;
  return (
    <Field label={label} wide={wide}>
      <TextInput
        type="text"
        icon={icon}
        iconClass={iconClass}
        className={look}
        onChange={(e) => onValue(e.target.value)}
        {...input}
      />
    </Field>
  );
}

/** A community editor's choice box with its label: the theme's field with its own arrow (style.css). */
export function PanelSelect({
  label,
  name,
  value,
  options,
  onValue,
}: {
  label: ReactNode;
  name: string;
  value: string;
  options: ReadonlyArray<{ value: string; label: string }>;
  onValue: (value: string) => void;
}) {
  return (
    <Field label={label} wide={false}>
      <span className="relative block">
        <select
          name={name}
          value={value}
          onChange={(e) => onValue(e.target.value)}
          className={`${INPUT_LOOK.panel} choice-box cursor-pointer truncate pr-9`}
        >
          {options.map((o) => (
            <option key={o.value} value={o.value} className="bg-graphite-900 text-slate-100">
              {o.label}
            </option>
          ))}
        </select>
        <ChevronDown
          aria-hidden="true"
          className="pointer-events-none absolute right-3 top-1/2 h-4 w-4 -translate-y-1/2 text-stone-400"
        />
      </span>
    </Field>
  );
}

/**
 * A text box, with `icon` inside at its left when given (the box's own padding leaves it room).
 * `wrap` is the classes of the box's positioning wrapper; "" when the parent already is one (no wrapper).
 */
export function TextInput({
  icon: Icon,
  iconClass = 'text-stone-500',
  wrap = 'relative block',
  className,
  ...input
}: InputHTMLAttributes<HTMLInputElement> & { icon?: LucideIcon; iconClass?: string; wrap?: string }) {
  if (!Icon) return <input className={className} {...input} />;
  const boxed = (
    <>
      <Icon className={`pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 ${iconClass}`} />
      <input className={className} {...input} />
    </>
  );
  return wrap === '' ? boxed : <span className={wrap}>{boxed}</span>;
}

/** A failure shown inside an editor, with its own hide control. */
export function ErrorAlert({ text, onHide }: { text: string; onHide: () => void }) {
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-lg border border-red-400/30 bg-red-600/15 px-3 py-2 text-sm text-red-300"
    >
      <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="min-w-0 flex-1">{text}</span>
      <button type="button" title="Скрыть" onClick={onHide} className="shrink-0 text-red-300 hover:text-white">
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

/** An editor's Cancel / Save row; `children` is the save button's content. */
export function DialogFooter({
  onCancel,
  saving,
  children,
}: {
  onCancel: () => void;
  saving: boolean;
  children: ReactNode;
}) {
  return (
    <div className="flex shrink-0 justify-end gap-2 border-t border-white/5 bg-graphite-900/60 px-5 py-3">
      <button
        type="button"
        onClick={onCancel}
        className="rounded-lg border border-white/[0.08] bg-white/[0.04] px-4 py-2 font-heading text-sm font-semibold text-stone-300 transition hover:bg-white/[0.08]"
      >
        Отмена
      </button>
      <button
        type="submit"
        disabled={saving}
        className="bg-gold-gradient flex items-center gap-1.5 rounded-lg px-4 py-2 font-heading text-sm font-bold text-graphite-950 transition hover:brightness-110 disabled:cursor-wait disabled:opacity-70"
      >
        {children}
      </button>
    </div>
  );
}
