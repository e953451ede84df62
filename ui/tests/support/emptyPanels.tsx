import type * as Parts from '../../app/parts';
import type { SkinPanelProps } from '../../account/SkinPanel';
import type { AdminPanelProps } from '../../community/AdminPanel';
import type { NewsFeedProps } from '../../community/NewsFeed';

type PartsModule = typeof Parts;

// The panels' places for screen tests that are not about them: the two panels as empty cards of their real
// size, the players dialog as nothing.
export function SkinPanelSlot(_props: SkinPanelProps) {
  return <div data-slot="skin-panel" className="glass-card min-h-0 flex-1 rounded-2xl" />;
}

export function NewsFeedSlot(_props: NewsFeedProps) {
  return <div data-slot="news-feed" className="glass-card min-h-0 flex-1 rounded-2xl" />;
}

export function AdminPanelSlot(_props: AdminPanelProps) {
  return null;
}

/**
 * The app's parts with the panels in their empty places (each has its own tests), for a `vi.mock` of
 * `app/parts`; `overrides` replace further parts.
 */
export async function withEmptyPanels(
  importOriginal: () => Promise<PartsModule>,
  overrides: Partial<PartsModule> = {},
): Promise<PartsModule> {
  return {
    ...(await importOriginal()),
    SkinPanel: SkinPanelSlot,
    NewsFeed: NewsFeedSlot,
    AdminPanel: AdminPanelSlot,
    ...overrides,
  };
}
