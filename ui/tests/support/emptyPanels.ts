import type * as Parts from '../../shell/parts';

type PartsModule = typeof Parts;

/**
 * The shell's parts with the panels in their empty places (each has its own tests), for a `vi.mock` of
 * `shell/parts`; `overrides` replace further parts.
 */
export async function withEmptyPanels(
  importOriginal: () => Promise<PartsModule>,
  overrides: Partial<PartsModule> = {},
): Promise<PartsModule> {
  const slots = await import('../../shell/slots');
  return {
    ...(await importOriginal()),
    SkinPanel: slots.SkinPanelSlot,
    NewsFeed: slots.NewsFeedSlot,
    AdminPanel: slots.AdminPanelSlot,
    ...overrides,
  };
}
