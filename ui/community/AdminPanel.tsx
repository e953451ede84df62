import { useEffect, useRef, useState } from 'react';
import { CircleCheck, LoaderCircle, RefreshCw, Search, ShieldCheck, TriangleAlert, X } from 'lucide-react';
import { errorText, jsonHeaders, bearer, requestJson, shown } from './http';
import { NO_BACKDROP_BLUR, Overlay } from '../common/Overlay';
import { PlayerConfirm } from './PlayerConfirm';
import { PlayerEditor } from './PlayerEditor';
import { PlayerRow } from './PlayerRow';
import {
  countPlayers,
  EMPTY_PROFILE,
  FILTERS,
  profileBody,
  profileFields,
  visiblePlayers,
  type PlayerFilter,
  type PlayerRecord,
  type ProfileFields,
} from './players';

export interface AdminPanelProps {
  isOpen: boolean;
  onClose: () => void;
  backendUrl: string;
  token: string | null;
  currentUserId: string;
}

type Banner = { kind: 'success' | 'error'; text: string };

function asPlayers(value: unknown): PlayerRecord[] {
  return Array.isArray(value)
    ? value.filter((p): p is PlayerRecord => p !== null && typeof p === 'object' && !Array.isArray(p))
    : [];
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function AdminPanel({ isOpen, onClose, backendUrl, token, currentUserId }: AdminPanelProps) {
  const [players, setPlayers] = useState<PlayerRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<PlayerFilter>('ALL');
  const [banner, setBanner] = useState<Banner | null>(null);
  const [editingPlayer, setEditingPlayer] = useState<PlayerRecord | null>(null);
  const [fields, setFields] = useState<ProfileFields>(EMPTY_PROFILE);
  const [saving, setSaving] = useState(false);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PlayerRecord | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [pendingReset, setPendingReset] = useState<'skin' | 'cape' | null>(null);
  const [resetting, setResetting] = useState(false);
  // Only the newest list request may set the list: an older one may answer for another backend or session.
  const loadSeq = useRef(0);

  const userUrl = (id: unknown) => `${backendUrl}/api/admin/users/${encodeURIComponent(shown(id))}`;
  const sameId = (a: unknown, b: unknown) => shown(a) !== '' && shown(a) === shown(b);
  const merge = (id: unknown, record: Record<string, unknown>) =>
    setPlayers((list) => list.map((p) => (sameId(p.id, id) ? { ...p, ...record } : p)));

  const load = async () => {
    if (!token) return;
    const seq = ++loadSeq.current;
    setLoading(true);
    const reply = await requestJson(`${backendUrl}/api/admin/users`, { headers: bearer(token) });
    if (seq !== loadSeq.current) return;
    if (reply.kind === 'ok') setPlayers(asPlayers(reply.body.users));
    else if (reply.kind === 'refused') setBanner({ kind: 'error', text: errorText(reply.body) || 'Ошибка загрузки игроков' });
    else setBanner({ kind: 'error', text: 'Не удалось связаться с сервером' });
    setLoading(false);
  };

  useEffect(() => {
    if (!isOpen) return;
    setBanner(null);
    void load();
  }, [isOpen, backendUrl, token]);

  if (!isOpen) return null;

  const setStatus = async (player: PlayerRecord, status: 'ACTIVE' | 'BANNED') => {
    const reply = await requestJson(userUrl(player.id), {
      method: 'PUT',
      headers: jsonHeaders(token),
      body: JSON.stringify({ status }),
    });
    if (reply.kind === 'ok') {
      merge(player.id, { status });
      setBanner({ kind: 'success', text: `Статус игрока ${shown(player.username)} изменен на ${status}` });
    } else if (reply.kind === 'refused') {
      setBanner({ kind: 'error', text: errorText(reply.body) || 'Ошибка изменения статуса' });
    } else {
      setBanner({ kind: 'error', text: 'Ошибка сети при изменении статуса' });
    }
  };

  const openEditor = (player: PlayerRecord) => {
    setEditingPlayer(player);
    setFields(profileFields(player));
    setEditorError(null);
  };

  const saveProfile = async () => {
    if (!editingPlayer || saving) return;
    const typedName = fields.username;
    setSaving(true);
    setEditorError(null);
    const reply = await requestJson(userUrl(editingPlayer.id), {
      method: 'PUT',
      headers: jsonHeaders(token),
      body: JSON.stringify(profileBody(fields)),
    });
    const user = reply.kind === 'ok' ? asRecord(reply.body.user) : null;
    if (user) {
      merge(editingPlayer.id, user);
      setBanner({ kind: 'success', text: `Профиль ${typedName} успешно обновлен` });
      setEditingPlayer(null);
    } else if (reply.kind === 'network') {
      setEditorError('Сетевая ошибка при сохранении');
    } else {
      setEditorError(errorText(reply.body) || 'Ошибка сохранения профиля');
    }
    setSaving(false);
  };

  const confirmReset = async () => {
    if (!editingPlayer || !pendingReset) return;
    const skin = pendingReset === 'skin';
    const id = editingPlayer.id;
    setResetting(true);
    const reply = await requestJson(userUrl(id), {
      method: 'PUT',
      headers: jsonHeaders(token),
      body: JSON.stringify(skin ? { resetSkin: true } : { resetCape: true }),
    });
    const user = reply.kind === 'ok' ? asRecord(reply.body.user) : null;
    if (user) {
      merge(id, user);
      // The open editor's record follows; the fields the administrator may be typing in stay as they are.
      setEditingPlayer((p) => (p && sameId(p.id, id) ? { ...p, ...user } : p));
      setBanner({ kind: 'success', text: skin ? 'Скин игрока сброшен к стандартному' : 'Плащ игрока удален' });
    } else if (reply.kind === 'network') {
      setBanner({ kind: 'error', text: 'Ошибка сети при сбросе' });
    } else {
      setBanner({ kind: 'error', text: errorText(reply.body) || 'Ошибка при сбросе' });
    }
    setResetting(false);
    setPendingReset(null);
  };

  const askDelete = (player: PlayerRecord) => {
    if (sameId(player.id, currentUserId)) {
      setBanner({ kind: 'error', text: 'Вы не можете удалить собственный аккаунт администратора!' });
      return;
    }
    setPendingDelete(player);
  };

  const confirmDelete = async () => {
    const player = pendingDelete;
    if (!player) return;
    setDeleting(true);
    const reply = await requestJson(userUrl(player.id), { method: 'DELETE', headers: bearer(token) });
    if (reply.kind === 'ok') {
      setPlayers((list) => list.filter((p) => !sameId(p.id, player.id)));
      setBanner({ kind: 'success', text: `Игрок ${shown(player.username)} удален` });
    } else if (reply.kind === 'refused') {
      setBanner({ kind: 'error', text: errorText(reply.body) || 'Ошибка удаления игрока' });
    } else {
      setBanner({ kind: 'error', text: 'Ошибка сети при удалении' });
    }
    setPendingDelete(null);
    setDeleting(false);
  };

  const rows = visiblePlayers(players, search, filter);
  const counters: [string, number, string][] = [
    ['Всего: ', players.length, 'text-stone-200'],
    ['Вайтлист: ', countPlayers(players, 'ACTIVE'), 'text-emerald-300'],
    ['Ожидают: ', countPlayers(players, 'PENDING'), 'text-amber-300'],
    ['Бан: ', countPlayers(players, 'BANNED'), 'text-red-300'],
  ];

  return (
    <>
      <Overlay z={9000} dim={0.85}>
        <div
          role="dialog"
          aria-label="Управление игроками"
          data-testid="admin-panel"
          className="glass-card relative flex max-h-[88vh] w-full max-w-[56rem] flex-col overflow-hidden rounded-2xl"
          style={NO_BACKDROP_BLUR}
        >
          <button
            type="button"
            title="Закрыть"
            onClick={onClose}
            className="absolute right-3 top-3 z-10 flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-white"
          >
            <X className="h-4 w-4" />
          </button>

          <div className="flex shrink-0 items-center gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-4 pr-14">
            <div className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl border border-gold-500/30 bg-gold-500/15">
              <ShieldCheck className="h-5 w-5 text-gold-400" />
            </div>
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2">
                <h2 className="truncate font-heading text-lg font-bold text-white">Управление игроками</h2>
                <span className="shrink-0 rounded-full border border-gold-500/30 bg-gold-500/15 px-2 py-0.5 font-heading text-[10px] font-bold tracking-wider text-gold-400">
                  DEV PANEL
                </span>
              </div>
              <p className="text-xs leading-snug text-stone-400">Администрирование вайтлиста, редактирование профилей и модерация</p>
            </div>
            <div data-testid="admin-counters" className="hidden shrink-0 items-center gap-1.5 min-[1100px]:flex">
              {counters.map(([label, n, tone]) => (
                <span
                  key={label}
                  className="rounded-lg border border-white/[0.06] bg-black/30 px-2 py-1 font-mono text-[11px] text-stone-400"
                >
                  {label}
                  <b className={tone}>{n}</b>
                </span>
              ))}
            </div>
          </div>

          {banner && (
            <div
              role="status"
              data-testid="admin-banner"
              data-kind={banner.kind}
              className={`mx-5 mt-3 flex shrink-0 items-start gap-2 rounded-lg border px-3 py-2 text-sm ${
                banner.kind === 'success'
                  ? 'border-emerald-500/30 bg-emerald-500/10 text-emerald-300'
                  : 'border-red-400/30 bg-red-600/15 text-red-300'
              }`}
            >
              {banner.kind === 'success' ? (
                <CircleCheck className="mt-0.5 h-4 w-4 shrink-0" />
              ) : (
                <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" />
              )}
              <span data-testid="admin-banner-text" className="min-w-0 flex-1">
                {banner.text}
              </span>
              <button type="button" title="Скрыть" onClick={() => setBanner(null)} className="shrink-0 opacity-80 hover:opacity-100">
                <X className="h-4 w-4" />
              </button>
            </div>
          )}

          <div className="flex shrink-0 flex-wrap items-center gap-2 px-5 py-3">
            <label className="relative min-w-[14rem] flex-1">
              <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-stone-500" />
              <input
                type="text"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                placeholder="Поиск по нику, email, коду или Telegram..."
                className="w-full rounded-lg border border-white/[0.08] bg-black/40 py-2 pl-9 pr-3 text-sm text-slate-100 placeholder:text-stone-600 outline-none transition focus:border-gold-500/50"
              />
            </label>
            <div className="flex items-center gap-1">
              {FILTERS.map((f) => (
                <button
                  key={f.id}
                  type="button"
                  aria-pressed={filter === f.id}
                  onClick={() => setFilter(f.id)}
                  className={`rounded-lg border px-2.5 py-1.5 font-heading text-xs font-bold transition ${
                    filter === f.id ? f.chosen : 'border-white/[0.06] bg-white/[0.03] text-stone-400 hover:text-stone-200'
                  }`}
                >
                  {f.label} ({countPlayers(players, f.id)})
                </button>
              ))}
            </div>
            <button
              type="button"
              title="Обновить список"
              disabled={loading}
              onClick={() => void load()}
              className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/[0.08] bg-white/[0.04] text-stone-300 transition hover:border-gold-500/30 hover:text-gold-300 disabled:opacity-60"
            >
              <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
            </button>
          </div>

          <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-5">
            {loading && players.length === 0 ? (
              <div className="flex flex-col items-center gap-2 py-12 text-sm text-stone-400">
                <LoaderCircle className="h-6 w-6 animate-spin text-gold-400" />
                Загрузка списка игроков...
              </div>
            ) : rows.length === 0 ? (
              <div className="py-12 text-center text-sm text-stone-500">Игроки не найдены по заданным критериям</div>
            ) : (
              <ul className="space-y-1.5">
                {rows.map((p, i) => (
                  <PlayerRow
                    key={shown(p.id) || i}
                    player={p}
                    isSelf={sameId(p.id, currentUserId)}
                    onStatus={(status) => void setStatus(p, status)}
                    onEdit={() => openEditor(p)}
                    onDelete={() => askDelete(p)}
                  />
                ))}
              </ul>
            )}
          </div>
        </div>
      </Overlay>

      {editingPlayer && (
        <PlayerEditor
          player={editingPlayer}
          fields={fields}
          onChange={(patch) => setFields((f) => ({ ...f, ...patch }))}
          saving={saving}
          error={editorError}
          onClearError={() => setEditorError(null)}
          onSave={() => void saveProfile()}
          onReset={setPendingReset}
          onClose={() => setEditingPlayer(null)}
        />
      )}
      {pendingReset && editingPlayer && (
        <PlayerConfirm
          tone="amber"
          heading={pendingReset === 'skin' ? 'Сбросить скин игрока?' : 'Удалить плащ игрока?'}
          confirmLabel="Подтвердить"
          busyLabel="Сброс..."
          busy={resetting}
          onCancel={() => setPendingReset(null)}
          onConfirm={() => void confirmReset()}
        >
          {pendingReset === 'skin' ? 'Скин будет сброшен до стандартного (Steve/Alex).' : 'Плащ игрока будет полностью удален.'}
        </PlayerConfirm>
      )}
      {pendingDelete && (
        <PlayerConfirm
          tone="red"
          heading="Удалить аккаунт игрока?"
          confirmLabel="Удалить игрока"
          busyLabel="Удаление..."
          busy={deleting}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => void confirmDelete()}
        >
          Вы действительно хотите навсегда удалить аккаунт игрока{' '}
          <b className="text-white">{shown(pendingDelete.username)}</b>{' '}
          <span className="text-stone-500">({shown(pendingDelete.email)})</span>?
          <br />
          Все данные, сессии и скины будут полностью стерты. Это действие необратимо.
        </PlayerConfirm>
      )}
    </>
  );
}

export default AdminPanel;
