import { CircleCheck, LoaderCircle, RefreshCw, Search, ShieldCheck, TriangleAlert, X } from 'lucide-react';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { Dialog, TitleIcon } from '../common/Dialog';
import { INPUT_LOOK, TextInput } from '../common/form';
import { shown } from '../common/text';
import { PlayerEditor } from './PlayerEditor';
import { useMemo } from 'react';
import { PlayerList } from './PlayerList';
import { PlayerRow } from './PlayerRow';
import { countAll, FILTERS, visiblePlayers, type PlayerCounts, type PlayerFilter } from './players';
import { usePlayers, type Banner } from './usePlayers';

export interface AdminPanelProps {
  isOpen: boolean;
  onClose: () => void;
  backendUrl: string;
  token: string | null;
  currentUserId: string;
}

function PanelTitle({ counts }: { counts: PlayerCounts }) {
  const counters: [string, number, string][] = [
    ['Всего: ', counts.ALL, 'text-stone-200'],
    ['Вайтлист: ', counts.ACTIVE, 'text-emerald-300'],
    ['Ожидают: ', counts.PENDING, 'text-amber-300'],
    ['Бан: ', counts.BANNED, 'text-red-300'],
  ];
  return (
    <div className="flex shrink-0 items-center gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-4 pr-14">
      <TitleIcon size="h-11 w-11">
        <ShieldCheck className="h-5 w-5 text-gold-400" />
      </TitleIcon>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h2 className="truncate font-heading text-lg font-bold text-white">Управление игроками</h2>
          <span className="shrink-0 rounded-full border border-gold-500/30 bg-gold-500/15 px-2 py-0.5 font-heading text-[10px] font-bold tracking-wider text-gold-400">
            DEV PANEL
          </span>
        </div>
        <p className="text-xs leading-snug text-stone-400">
          Администрирование вайтлиста, редактирование профилей и модерация
        </p>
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
  );
}

function BannerLine({ banner, onHide }: { banner: Banner; onHide: () => void }) {
  return (
    <div
      role={banner.kind === 'error' ? 'alert' : 'status'}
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
      <button type="button" title="Скрыть" onClick={onHide} className="shrink-0 opacity-80 hover:opacity-100">
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

function Toolbar({
  search,
  setSearch,
  filter,
  setFilter,
  counts,
  loading,
  onReload,
}: {
  search: string;
  setSearch: (text: string) => void;
  filter: PlayerFilter;
  setFilter: (filter: PlayerFilter) => void;
  counts: PlayerCounts;
  loading: boolean;
  onReload: () => void;
}) {
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-2 px-5 py-3">
      <label className="relative min-w-[14rem] flex-1">
        <TextInput
          icon={Search}
          wrap=""
          type="text"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Поиск по нику, email, коду или Telegram..."
          className={`${INPUT_LOOK.panel} pl-9`}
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
            {f.label} ({counts[f.id]})
          </button>
        ))}
      </div>
      <button
        type="button"
        title="Обновить список"
        disabled={loading}
        onClick={onReload}
        className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/[0.08] bg-white/[0.04] text-stone-300 transition hover:border-gold-500/30 hover:text-gold-300 disabled:opacity-60"
      >
        <RefreshCw className={`h-4 w-4 ${loading ? 'animate-spin' : ''}`} />
      </button>
    </div>
  );
}

/** "Управление игроками": the whitelist, profile editing and moderation, for administrators. */
export function AdminPanel({ isOpen, onClose, backendUrl, token, currentUserId }: AdminPanelProps) {
  const data = usePlayers({ isOpen, backendUrl, token, currentUserId });
  const { players, loading, search, filter, banner, editingPlayer, fields, saving, editorError } = data;
  const { pendingDelete, deleting, pendingReset, resetting, sameId } = data;
  const { setEditingPlayer, setFields, setEditorError, setPendingDelete, setPendingReset } = data;
  const { setStatus, openEditor, saveProfile, confirmReset, askDelete, confirmDelete } = data;

  // Filtering and counting work on the records, once per change of the list, the search or the filter.
  const rows = useMemo(() => visiblePlayers(players, search, filter), [players, search, filter]);
  const counts = useMemo(() => countAll(players), [players]);

  if (!isOpen) return null;

  return (
    <>
      <Dialog
        layer={{ z: 9000, dim: 0.85 }}
        card={{
          role: 'dialog',
          'aria-label': 'Управление игроками',
          'data-testid': 'admin-panel',
          className: 'glass-card relative flex max-h-[88vh] w-full max-w-[56rem] flex-col overflow-hidden rounded-2xl',
        }}
        onClose={onClose}
        closeAt="absolute right-3 top-3 z-10"
      >
        <PanelTitle counts={counts} />
        {banner && <BannerLine banner={banner} onHide={() => data.setBanner(null)} />}
        <Toolbar
          search={search}
          setSearch={data.setSearch}
          filter={filter}
          setFilter={data.setFilter}
          counts={counts}
          loading={loading}
          onReload={() => void data.load()}
        />
        {loading && players.length === 0 ? (
          <div className="flex flex-col items-center gap-2 px-5 py-12 text-sm text-stone-400">
            <LoaderCircle className="h-6 w-6 animate-spin text-gold-400" />
            Загрузка списка игроков...
          </div>
        ) : rows.length === 0 ? (
          <div className="px-5 py-12 text-center text-sm text-stone-500">Игроки не найдены по заданным критериям</div>
        ) : (
          <PlayerList
            items={rows}
            label="Игроки"
            resetKey={`${filter}\n${search}`}
            keyOf={(p, i) => shown(p.id) || i}
            renderRow={(p, _i, rowProps) => (
              <PlayerRow
                player={p}
                rowProps={rowProps}
                isSelf={sameId(p.id, currentUserId)}
                onStatus={(status) => void setStatus(p, status)}
                onEdit={() => openEditor(p)}
                onDelete={() => askDelete(p)}
              />
            )}
          />
        )}
      </Dialog>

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
        <ConfirmDialog
          tone="amber"
          heading={pendingReset === 'skin' ? 'Сбросить скин игрока?' : 'Удалить плащ игрока?'}
          confirmLabel="Подтвердить"
          busyLabel="Сброс..."
          busy={resetting}
          onCancel={() => setPendingReset(null)}
          onConfirm={() => void confirmReset()}
        >
          {pendingReset === 'skin'
            ? 'Скин будет сброшен до стандартного (Steve/Alex).'
            : 'Плащ игрока будет полностью удален.'}
        </ConfirmDialog>
      )}
      {pendingDelete && (
        <ConfirmDialog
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
        </ConfirmDialog>
      )}
    </>
  );
}

export default AdminPanel;
