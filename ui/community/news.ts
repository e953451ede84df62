// News records, the built-in slides, the local cache and the editor's ready-made backgrounds.

export interface NewsItem {
  id: string;
  tag: string;
  tagColor?: string;
  title: string;
  date: string;
  summary: string;
  imageUrl?: string;
  overlayOpacity?: number | null;
  [key: string]: unknown;
}

export const NEWS_CACHE_KEY = 'tarnhold_news_cache';
export const NEWS_INTERVAL_MS = 7000;
export const NOTICE_MS = 3500;
export const DEFAULT_OVERLAY = 55;

const PHOTO_SERVICE = 'https://images.unsplash.com';
const PHOTO_QUERY = 'auto=format&fit=crop&w=1200&q=80';
const photo = (id: string) => `${PHOTO_SERVICE}/${id}?${PHOTO_QUERY}`;

export const PHOTO_PLACEHOLDER = `${PHOTO_SERVICE}/photo-1579783900882-c0d3dad7b119?${PHOTO_QUERY}`;

export const builtinNews: NewsItem[] = [
  {
    id: 'update-1',
    tag: 'UPDATE 1',
    tagColor: 'gold',
    title: 'Глобальный старт 4 Сезона: Last Dance',
    date: '17 Сентября 2026',
    summary:
      'Королевская битва за выживание началась. Вас ждет полностью переработанный мир, уникальные механики кланов, обновленное оружие и редкие награды сезона.',
    imageUrl: photo('photo-1579783900882-c0d3dad7b119'),
    overlayOpacity: 55,
  },
  {
    id: 'update-2',
    tag: 'UPDATE 2',
    tagColor: 'emerald',
    title: 'Модернизация графики и ультра-плавный FPS',
    date: '17 Сентября 2026',
    summary:
      'Внедрен оптимизированный графический движок Metal/OpenGL. Загрузка локаций и стабильность фреймрейта в массовых битвах увеличены более чем в 2 раза.',
    imageUrl: photo('photo-1518709268805-4e9042af9f23'),
    overlayOpacity: 55,
  },
];

export interface BackgroundPreset {
  name: string;
  url: string;
}

export const DEFAULT_BACKGROUND_PRESETS: BackgroundPreset[] = [
  { name: 'Сезон', url: photo('photo-1579783900882-c0d3dad7b119') },
  { name: 'Графика', url: photo('photo-1518709268805-4e9042af9f23') },
  { name: 'Горы', url: photo('photo-1506905925346-21bda4d32df4') },
  { name: 'Лес', url: photo('photo-1441974231531-c6227db76b6e') },
];

/** A list of news records, or null when the value is not one (entries that are not records are dropped). */
export function asNewsList(value: unknown): NewsItem[] | null {
  if (!Array.isArray(value)) return null;
  const list = value.filter((e): e is NewsItem => e !== null && typeof e === 'object' && !Array.isArray(e));
  return list.length > 0 ? list : null;
}

export function readNewsCache(): NewsItem[] {
  try {
    const raw = localStorage.getItem(NEWS_CACHE_KEY);
    if (raw !== null) return asNewsList(JSON.parse(raw)) ?? builtinNews;
  } catch {
    // unreadable cache: the built-in slides
  }
  return builtinNews;
}

/**
 * The cache's most characters: a list up to it is kept whole (hundreds of entries), a longer one as its longest
 * beginning that fits, so one origin's storage never fills with news.
 */
export const NEWS_CACHE_LIMIT = 512 * 1024;

/** The JSON text the cache keeps of `list`: the whole list, or the entries from its start that fit the limit. */
export function newsCacheText(list: NewsItem[], limit = NEWS_CACHE_LIMIT): string {
  const whole = JSON.stringify(list);
  if (whole.length <= limit) return whole;
  const kept: string[] = [];
  let length = 2; // the brackets
  for (const item of list) {
    const text = JSON.stringify(item);
    if (length + text.length + (kept.length > 0 ? 1 : 0) > limit) break;
    length += text.length + (kept.length > 0 ? 1 : 0);
    kept.push(text);
  }
  return `[${kept.join(',')}]`;
}

/** The dots shown for `count` slides at `index`: all of them up to `most`, else `most` around the current one. */
export function dotWindow(count: number, index: number, most = 9): [number, number] {
  if (count <= most) return [0, count];
  const start = Math.max(0, Math.min(count - most, index - Math.floor(most / 2)));
  return [start, start + most];
}

export function writeNewsCache(list: NewsItem[]): void {
  try {
    localStorage.setItem(NEWS_CACHE_KEY, newsCacheText(list));
  } catch {
    // a full or disabled storage only costs the offline copy
  }
}

export const overlayOf = (item: NewsItem): number =>
  typeof item.overlayOpacity === 'number' && Number.isFinite(item.overlayOpacity)
    ? item.overlayOpacity
    : DEFAULT_OVERLAY;

export type BadgeColor = 'gold' | 'emerald' | 'cyan' | 'purple' | 'amber';

export const BADGE_COLORS: { value: BadgeColor; label: string }[] = [
  { value: 'gold', label: 'Золотой (Gold)' },
  { value: 'emerald', label: 'Изумрудный (Emerald)' },
  { value: 'cyan', label: 'Голубой (Cyan)' },
  { value: 'purple', label: 'Пурпурный (Purple)' },
  { value: 'amber', label: 'Янтарный (Amber)' },
];

/** Badge classes and the glow colour (r, g, b) per colour; anything unknown is gold. */
const BADGE_STYLES: Record<BadgeColor, { badge: string; rgb: string }> = {
  gold: { badge: 'border-gold-500/50 bg-gold-500/20 text-gold-400', rgb: '229 184 66' },
  emerald: { badge: 'border-emerald-500/50 bg-emerald-500/20 text-emerald-400', rgb: '16 185 129' },
  cyan: { badge: 'border-cyan-300/50 bg-cyan-300/20 text-cyan-300', rgb: '103 232 249' },
  purple: { badge: 'border-purple-400/50 bg-purple-400/20 text-purple-300', rgb: '192 132 252' },
  amber: { badge: 'border-amber-500/50 bg-amber-500/20 text-amber-400', rgb: '245 158 11' },
};

export function badgeColor(tagColor: unknown): BadgeColor {
  return typeof tagColor === 'string' && Object.hasOwn(BADGE_STYLES, tagColor) ? (tagColor as BadgeColor) : 'gold';
}

export const badgeStyle = (tagColor: unknown) => BADGE_STYLES[badgeColor(tagColor)];

/** Today as the Russian locale writes it in long form, e.g. "17 сентября 2026 г.". */
export function russianLongDate(now: Date = new Date()): string {
  return now.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
}
