import type { ReactNode } from 'react';

/** A settings field's label: icon and text at the left, an optional note at the right. */
export function SettingsFieldLabel({
  icon,
  children,
  note,
}: {
  icon: ReactNode;
  children: ReactNode;
  note?: ReactNode;
}) {
  return (
    <span className="mb-1 flex items-center justify-between gap-2">
      <span className="flex min-w-0 items-center gap-1.5 text-xs font-semibold text-stone-300">
        {icon}
        {children}
      </span>
      {note}
    </span>
  );
}
