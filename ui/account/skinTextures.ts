// Texture addresses and file checks of the wardrobe.

export type SkinModel = 'classic' | 'slim';

/** Shown for a guest and for a player without a skin of their own. */
export const DEFAULT_SKIN_URL =
  'https://textures.minecraft.net/texture/292009a4925b331006eb469d511894d07d17fa9d8bfeb2ff30740a6b73814de1';

/**
 * The backend hands out texture paths relative to itself; full, blob: and data: addresses pass unchanged.
 * Nothing (null, undefined, "") stays nothing.
 */
export function resolveTextureUrl(url: unknown, backendUrl: string): string | null {
  if (typeof url !== 'string' || url === '') return null;
  if (/^(https?:\/\/|blob:|data:)/.test(url)) return url;
  const base = backendUrl.replace(/\/+$/, '');
  return base + (url.startsWith('/') ? url : '/' + url);
}

/** Any letter case: SKIN.PNG is a PNG too. */
export function isPngName(name: string): boolean {
  return name.toLowerCase().endsWith('.png');
}

export function toSkinModel(value: unknown): SkinModel | null {
  return value === 'classic' || value === 'slim' ? value : null;
}
