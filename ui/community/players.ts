// Player records of the administration list and the rules the panel applies to them.

export interface PlayerRecord {
  id: string;
  username: string;
  email?: string | null;
  role?: string;
  status?: string;
  telegramUsername?: string | null;
  telegramVerificationCode?: string | null;
  capeUrl?: string | null;
  [key: string]: unknown;
}

export type PlayerFilter = 'ALL' | 'PENDING' | 'ACTIVE' | 'BANNED' | 'ADMIN';

export const FILTERS: { id: PlayerFilter; label: string; chosen: string }[] = [
  { id: 'ALL', label: 'Все', chosen: 'border-gold-500/40 bg-gold-500/15 text-gold-300' },
  { id: 'PENDING', label: 'Ожидают', chosen: 'border-amber-500/40 bg-amber-500/15 text-amber-300' },
  { id: 'ACTIVE', label: 'Активны', chosen: 'border-emerald-500/40 bg-emerald-500/15 text-emerald-300' },
  { id: 'BANNED', label: 'Бан', chosen: 'border-red-400/40 bg-red-600/15 text-red-300' },
  { id: 'ADMIN', label: 'DEV', chosen: 'border-purple-400/40 bg-purple-400/15 text-purple-300' },
];

export function matchesFilter(p: PlayerRecord, filter: PlayerFilter): boolean {
  switch (filter) {
    case 'ALL':
      return true;
    case 'PENDING':
      return p.status === 'PENDING_TELEGRAM';
    case 'ACTIVE':
      return p.status === 'ACTIVE';
    case 'BANNED':
      return p.status === 'BANNED';
    case 'ADMIN':
      return p.role === 'ADMIN';
  }
}

const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');

export function matchesSearch(p: PlayerRecord, search: string): boolean {
  const q = search.toLowerCase();
  if (q === '') return true;
  return [p.username, p.email, p.telegramUsername, p.telegramVerificationCode].some((v) => lower(v).includes(q));
}

export function visiblePlayers(players: PlayerRecord[], search: string, filter: PlayerFilter): PlayerRecord[] {
  return players.filter((p) => matchesSearch(p, search) && matchesFilter(p, filter));
}

export type PlayerCounts = Record<PlayerFilter, number>;

/** Every filter's count in one pass over the list. */
export function countAll(players: PlayerRecord[]): PlayerCounts {
  const counts: PlayerCounts = { ALL: 0, PENDING: 0, ACTIVE: 0, BANNED: 0, ADMIN: 0 };
  for (const p of players) for (const f of FILTERS) if (matchesFilter(p, f.id)) counts[f.id]++;
  return counts;
}

export interface ProfileFields {
  username: string;
  email: string;
  password: string;
  role: string;
  status: string;
  telegramUsername: string;
}

export const EMPTY_PROFILE: ProfileFields = {
  username: '',
  email: '',
  password: '',
  role: 'USER',
  status: 'ACTIVE',
  telegramUsername: '',
};

export function profileFields(p: PlayerRecord): ProfileFields {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    username: text(p.username),
    email: text(p.email),
    password: '',
    role: text(p.role) || 'USER',
    status: text(p.status) || 'ACTIVE',
    telegramUsername: text(p.telegramUsername),
  };
}

/** The profile save's body: a password only when one was typed, an empty Telegram name as null. */
export function profileBody(f: ProfileFields): Record<string, string | null> {
  const telegram = f.telegramUsername.trim();
  const body: Record<string, string | null> = {
    username: f.username.trim(),
    email: f.email.trim(),
    role: f.role,
    status: f.status,
    telegramUsername: telegram === '' ? null : telegram,
  };
  const password = f.password.trim();
  if (password !== '') body.password = password;
  return body;
}

/** Head avatar of a player, from the public head-avatar service. */
export function avatarUrl(username: string): string {
  return `https://minotar.net/helm/${encodeURIComponent(username)}/40.png`;
}
