import { useCallback, useEffect, useRef, useState, type ChangeEvent } from 'react';
import { backendError, isRecord, requestJson, unanswered, type JsonReply } from '../common/http';
import { reducedMotion, useReducedMotion } from '../common/motion';
import { useResting } from '../common/wake';
import { shown } from '../common/text';
import { createPreviewViewer, type AnimationKind, type PreviewViewer } from './skinViewer';
import { DEFAULT_SKIN_URL, isPngName, resolveTextureUrl, toSkinModel, type SkinModel } from './skinTextures';
import type { UserRecord } from '../common/types';

export interface WardrobeProps {
  user: UserRecord | null;
  backendUrl: string;
  token: string | null;
  onSkinUpdated: (skinUrl: string, skinModel: string) => void;
  onCapeUpdated: (capeUrl: string) => void;
  /** A dialog covers the whole window: nobody sees the model there. */
  held?: boolean;
}

const STATUS_MS = 2500;
const REFUSED_STATUS_MS = 5000;

/** The backend's reason when it refused the model ("" when it gave none), or null when it took it or was not reached. */
function modelRefusal(reply: JsonReply): string | null {
  if (reply.kind === 'refused' || (reply.kind === 'ok' && reply.body.success === false))
    return backendError(reply.body);
  if (reply.kind === 'network' && reply.status !== undefined && (reply.status < 200 || reply.status > 299)) return '';
  return null;
}

/**
 * Sends a texture file. Resolves with the address the backend stored it under (maybe none), or with the
 * backend's refusal (its text, maybe ""); rejects when no readable answer came.
 */
async function sendTexture(
  url: string,
  token: string,
  form: FormData,
): Promise<{ stored: unknown } | { refused: string }> {
  const reply = await requestJson(url, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  if (reply.kind === 'refused') return { refused: backendError(reply.body) };
  // A refusal that is not JSON still counts as the server's; a success that is not JSON does not.
  if (reply.kind === 'network') {
    if (reply.status !== undefined && (reply.status < 200 || reply.status > 299)) return { refused: '' };
    throw reply.error;
  }
  return { stored: reply.body };
}

/** The address the backend keeps the texture under: from its reply, else from the user record it sent. */
function storedAddress(body: unknown, key: 'skinUrl' | 'capeUrl', backendUrl: string): string | null {
  if (!isRecord(body)) return null;
  const user = isRecord(body.user) ? body.user : {};
  return resolveTextureUrl(body[key], backendUrl) ?? resolveTextureUrl(user[key], backendUrl);
}

/**
 * The wardrobe's state: the 3D viewer (created once, fed the player's textures as they change), the chosen
 * animation and arm model, and the texture uploads with their status line.
 */
export function useWardrobe({ user, backendUrl, token, onSkinUpdated, onCapeUpdated, held = false }: WardrobeProps) {
  const [animation, setAnimation] = useState<AnimationKind>('idle');
  const animationChosen = useRef(false);
  const stillAtStart = useRef(false);
  const [model, setModel] = useState<SkinModel>(() => toSkinModel(user?.skinModel) ?? 'classic');
  const [uploading, setUploading] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [statusFailed, setStatusFailed] = useState(false);
  const [viewer, setViewer] = useState<PreviewViewer | null>(null);

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const skinInput = useRef<HTMLInputElement>(null);
  const capeInput = useRef<HTMLInputElement>(null);
  const statusTimer = useRef<number | undefined>(undefined);
  const modelRequest = useRef(0);
  const [grabbing, setGrabbing] = useState(false);

  // The first texture is whatever the panel opens with (or shows when the viewer is built again); later
  // changes arrive through the reload below.
  const initial = useRef({ user, backendUrl });
  initial.current = { user, backendUrl };
  const chosen = useRef(animation);
  chosen.current = animation;
  // While the window rests (a game runs) the renderer and its textures are let go, and built again on return.
  const resting = useResting();
  // Building the model (three.js, a WebGL context: a few hundred ms of the page's only thread and, painted in
  // software, some 20 MB) waits while a dialog covers the window, where it would weigh on the dialog's first
  // frames (the console's flood) for nothing seen. A build under way when a dialog opens is given up; a model
  // already built stays.
  const live = !resting && (viewer !== null || !held);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !live) return;
    let created: PreviewViewer | null = null;
    // Aborted once this effect is over: a build still under way is given up, one that came too late let go.
    const build = new AbortController();
    (async () => {
      const { user: firstUser, backendUrl: firstBase } = initial.current;
      try {
        created = await createPreviewViewer(
          canvas,
          resolveTextureUrl(firstUser?.skinUrl, firstBase) ?? DEFAULT_SKIN_URL,
          build.signal,
        );
      } catch (e) {
        if (!build.signal.aborted) console.error('Failed to initialize 3D skin viewer:', e);
        return;
      }
      if (build.signal.aborted) {
        created.dispose();
        return;
      }
      try {
        // With less motion asked for, the model stands still until dragged or an animation is chosen.
        stillAtStart.current = reducedMotion();
        if (animationChosen.current) created.setAnimation(chosen.current);
        else if (!stillAtStart.current) created.setAnimation('idle');
      } catch (e) {
        console.warn('Animation init warning', e);
      }
      const cape = resolveTextureUrl(firstUser?.capeUrl, firstBase);
      if (cape) created.loadCape(cape).catch((e) => console.warn('Cape load error', e));
      setViewer(created);
    })();
    return () => {
      build.abort();
      created?.dispose();
      setViewer(null);
    };
  }, [live]);

  const skinUrl = resolveTextureUrl(user?.skinUrl, backendUrl);
  const capeUrl = resolveTextureUrl(user?.capeUrl, backendUrl);

  useEffect(() => {
    if (!viewer) return;
    try {
      if (skinUrl) viewer.loadSkin(skinUrl, model).catch((e) => console.warn('Skin load error', e));
      if (capeUrl) viewer.loadCape(capeUrl).catch((e) => console.warn('Cape load error', e));
      else viewer.removeCape();
    } catch (e) {
      console.warn('Skin/Cape reload error', e);
    }
  }, [viewer, skinUrl, capeUrl, model]);

  const userModel = toSkinModel(user?.skinModel);
  useEffect(() => {
    if (userModel) setModel(userModel);
  }, [userModel]);

  useEffect(() => () => window.clearTimeout(statusTimer.current), []);

  const showStatus = useCallback((text: string | null, clearAfterMs?: number, failed = false) => {
    window.clearTimeout(statusTimer.current);
    setStatus(text);
    setStatusFailed(failed);
    if (clearAfterMs !== undefined) statusTimer.current = window.setTimeout(() => setStatus(null), clearAfterMs);
  }, []);

  // The switch for less motion can change while the panel shows: the idle the player did not choose follows it.
  const still = useReducedMotion();
  useEffect(() => {
    if (!viewer || animationChosen.current || still === stillAtStart.current) return;
    stillAtStart.current = still;
    try {
      viewer.setAnimation(still ? null : 'idle');
    } catch (e) {
      console.warn('Animation change error', e);
    }
  }, [viewer, still]);

  const chooseAnimation = (kind: AnimationKind) => {
    if (!viewer) return;
    try {
      viewer.setAnimation(kind);
    } catch (e) {
      console.warn('Animation change error', e);
      return;
    }
    animationChosen.current = true;
    setAnimation(kind);
  };

  const chooseModel = (next: SkinModel) => {
    const before = model;
    const mine = ++modelRequest.current;
    setModel(next);
    if (viewer && skinUrl) viewer.loadSkin(skinUrl, next).catch((e) => console.warn('Model change reload error', e));
    if (user) onSkinUpdated(typeof user.skinUrl === 'string' ? user.skinUrl : '', next);
    if (token) {
      void requestJson(`${backendUrl}/api/user/skin-model`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ model: next }),
      }).then((reply) => {
        if (unanswered(reply)) console.warn('Could not save model to backend:', reply.error);
        const refused = modelRefusal(reply);
        // Only the newest choice counts; a refused one goes back to the model the backend keeps.
        if (refused === null || mine !== modelRequest.current) return;
        setModel(before);
        if (user) onSkinUpdated(typeof user.skinUrl === 'string' ? user.skinUrl : '', before);
        showStatus(refused ? `Модель не сохранена: ${refused}` : 'Модель не сохранена', REFUSED_STATUS_MS, true);
      });
    }
  };

  const uploadSkin = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    try {
      if (!file || !token) return;
      if (!isPngName(file.name)) {
        window.alert('Пожалуйста, выберите файл в формате PNG.');
        return;
      }
      const localUrl = URL.createObjectURL(file);
      viewer?.loadSkin(localUrl, model).catch((e) => console.warn('Local preview error', e));
      setUploading(true);
      showStatus('Загрузка скина...');
      try {
        const form = new FormData();
        form.append('model', model);
        form.append('file', file);
        const reply = await sendTexture(`${backendUrl}/api/user/skin?model=${model}`, token, form);
        if ('refused' in reply) {
          showStatus(null);
          window.alert('Ошибка сервера: ' + (reply.refused || 'Не удалось сохранить скин'));
          return;
        }
        const stored = storedAddress(reply.stored, 'skinUrl', backendUrl);
        // Without the backend's address the preview keeps the local file, but the user record does not:
        // a local address means nothing after a restart.
        if (stored) {
          onSkinUpdated(stored, model);
          if (viewer) await viewer.loadSkin(stored, model);
        }
        showStatus('Скин обновлен!', STATUS_MS);
      } catch (e) {
        console.error('Skin upload failed:', e);
        showStatus(null);
        window.alert('Ошибка соединения при загрузке скина. Проверьте сеть или адрес сервера.');
      }
    } finally {
      setUploading(false);
      input.value = '';
    }
  };

  const uploadCape = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    try {
      if (!file || !token) return;
      if (!isPngName(file.name)) {
        window.alert('Пожалуйста, выберите плащ в формате PNG.');
        return;
      }
      const localUrl = URL.createObjectURL(file);
      viewer?.loadCape(localUrl).catch((e) => console.warn('Local cape preview error', e));
      setUploading(true);
      showStatus('Загрузка плаща...');
      try {
        const form = new FormData();
        form.append('file', file);
        const reply = await sendTexture(`${backendUrl}/api/user/cape`, token, form);
        if ('refused' in reply) {
          showStatus(null);
          window.alert('Ошибка сервера: ' + (reply.refused || 'Не удалось сохранить плащ'));
          return;
        }
        const stored = storedAddress(reply.stored, 'capeUrl', backendUrl);
        if (stored) {
          onCapeUpdated(stored);
          if (viewer) await viewer.loadCape(stored);
        }
        showStatus('Плащ установлен!', STATUS_MS);
      } catch (e) {
        console.error('Cape upload failed:', e);
        showStatus(null);
        window.alert('Ошибка соединения при загрузке плаща.');
      }
    } finally {
      setUploading(false);
      input.value = '';
    }
  };

  return {
    animations: { animation, onChoose: chooseAnimation },
    status: { text: status, failed: statusFailed },
    preview: {
      canvasRef,
      // A new canvas when the rest begins and ends: the resting one holds no context, the one shown again gets
      // a fresh one (the old one's context was given up with the viewer).
      canvasKey: resting ? 'resting' : 'shown',
      grabbing,
      onGrab: setGrabbing,
      // What the model shows, for screen readers: whose skin and which arm model.
      label: `3D-модель скина: ${user ? shown(user.username) : 'гость'}, модель ${model === 'slim' ? 'Slim 3px (Alex)' : 'Classic 4px (Steve)'}`,
    },
    models: { model, onChoose: chooseModel },
    uploads: { locked: !user || uploading, uploading, skinInput, capeInput, uploadSkin, uploadCape },
  };
}
