import { useCallback, useEffect, useRef, useState } from 'react';
import { backendError, bearer, isRecord, jsonHeaders, requestJson } from '../common/http';
import { shown } from '../common/text';
import {
  EMPTY_PROFILE,
  profileBody,
  profileFields,
  type PlayerFilter,
  type PlayerRecord,
  type ProfileFields,
} from './players';

export type Banner = { kind: 'success' | 'error'; text: string };

function asPlayers(value: unknown): PlayerRecord[] {
  return Array.isArray(value)
    ? value.filter((p): p is PlayerRecord => p !== null && typeof p === 'object' && !Array.isArray(p))
    : [];
}

/**
 * The players panel's data: the list (loaded at each opening and per backend or session), the search and
 * filter, the open editor and the pending confirmations, and the requests that change a player.
 */
export function usePlayers({
  isOpen,
  backendUrl,
  token,
  currentUserId,
}: {
  isOpen: boolean;
  backendUrl: string;
  token: string | null;
  currentUserId: string;
}) {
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

  const load = useCallback(async () => {
    if (!token) return;
    const seq = ++loadSeq.current;
    setLoading(true);
    const reply = await requestJson(`${backendUrl}/api/admin/users`, { headers: bearer(token) });
    if (seq !== loadSeq.current) return;
    if (reply.kind === 'ok') setPlayers(asPlayers(reply.body.users));
    else if (reply.kind === 'refused')
      setBanner({ kind: 'error', text: backendError(reply.body) || 'Ошибка загрузки игроков' });
    else setBanner({ kind: 'error', text: 'Не удалось связаться с сервером' });
    setLoading(false);
  }, [backendUrl, token]);

  useEffect(() => {
    if (!isOpen) {
      // A closed panel holds no list: thousands of records are the backend's to keep.
      loadSeq.current++;
      setPlayers([]);
      return;
    }
    setBanner(null);
    void load();
  }, [isOpen, load]);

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
      setBanner({ kind: 'error', text: backendError(reply.body) || 'Ошибка изменения статуса' });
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
    const user = reply.kind === 'ok' && isRecord(reply.body.user) ? reply.body.user : null;
    if (user) {
      merge(editingPlayer.id, user);
      setBanner({ kind: 'success', text: `Профиль ${typedName} успешно обновлен` });
      setEditingPlayer(null);
    } else if (reply.kind === 'network') {
      setEditorError('Сетевая ошибка при сохранении');
    } else {
      setEditorError(backendError(reply.body) || 'Ошибка сохранения профиля');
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
    const user = reply.kind === 'ok' && isRecord(reply.body.user) ? reply.body.user : null;
    if (user) {
      merge(id, user);
      // The open editor's record follows; the fields the administrator may be typing in stay as they are.
      setEditingPlayer((p) => (p && sameId(p.id, id) ? { ...p, ...user } : p));
      setBanner({ kind: 'success', text: skin ? 'Скин игрока сброшен к стандартному' : 'Плащ игрока удален' });
    } else if (reply.kind === 'network') {
      setBanner({ kind: 'error', text: 'Ошибка сети при сбросе' });
    } else {
      setBanner({ kind: 'error', text: backendError(reply.body) || 'Ошибка при сбросе' });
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
      setBanner({ kind: 'error', text: backendError(reply.body) || 'Ошибка удаления игрока' });
    } else {
      setBanner({ kind: 'error', text: 'Ошибка сети при удалении' });
    }
    setPendingDelete(null);
    setDeleting(false);
  };

  return {
    players,
    loading,
    search,
    setSearch,
    filter,
    setFilter,
    banner,
    setBanner,
    editingPlayer,
    setEditingPlayer,
    fields,
    setFields,
    saving,
    editorError,
    setEditorError,
    pendingDelete,
    setPendingDelete,
    deleting,
    pendingReset,
    setPendingReset,
    resetting,
    load,
    setStatus,
    openEditor,
    saveProfile,
    confirmReset,
    askDelete,
    confirmDelete,
    sameId,
  };
}
