import { LoaderCircle, Sparkles, Upload } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ChangeEvent } from 'react';
import { backendError, requestJson, unanswered } from '../common/http';
import type { UserRecord } from '../common/types';
import { createPreviewViewer, VIEWER_HEIGHT, VIEWER_WIDTH, type AnimationKind, type PreviewViewer } from './skinViewer';
import { DEFAULT_SKIN_URL, isPngName, resolveTextureUrl, toSkinModel, type SkinModel } from './skinTextures';

export interface SkinPanelProps {
  user: UserRecord | null;
  backendUrl: string;
  token: string | null;
  onSkinUpdated: (skinUrl: string, skinModel: string) => void;
  onCapeUpdated: (capeUrl: string) => void;
}

const STATUS_MS = 2500;

const ANIMATIONS: { kind: AnimationKind; label: string }[] = [
  { kind: 'idle', label: 'Покой' },
  { kind: 'walk', label: 'Шаг' },
  { kind: 'run', label: 'Бег' },
];

const MODELS: { model: SkinModel; label: string }[] = [
  { model: 'classic', label: 'Classic 4px (Steve)' },
  { model: 'slim', label: 'Slim 3px (Alex)' },
];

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

/** "3D Гардероб": the player's skin and cape on a live model, arm model switch and texture uploads. */
export function SkinPanel({ user, backendUrl, token, onSkinUpdated, onCapeUpdated }: SkinPanelProps) {
  const [animation, setAnimation] = useState<AnimationKind>('idle');
  const [model, setModel] = useState<SkinModel>(() => toSkinModel(user?.skinModel) ?? 'classic');
  const [uploading, setUploading] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [viewer, setViewer] = useState<PreviewViewer | null>(null);

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const skinInput = useRef<HTMLInputElement>(null);
  const capeInput = useRef<HTMLInputElement>(null);
  const statusTimer = useRef<number | undefined>(undefined);
  const [grabbing, setGrabbing] = useState(false);

  // The first texture is whatever the panel opens with; later changes arrive through the reload below.
  const initial = useRef({ user, backendUrl });

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let gone = false;
    let created: PreviewViewer | null = null;
    (async () => {
      const { user: firstUser, backendUrl: firstBase } = initial.current;
      try {
        created = await createPreviewViewer(
          canvas,
          resolveTextureUrl(firstUser?.skinUrl, firstBase) ?? DEFAULT_SKIN_URL,
        );
      } catch (e) {
        console.error('Failed to initialize 3D skin viewer:', e);
        return;
      }
      if (gone) {
        created.dispose();
        return;
      }
      try {
        created.setAnimation('idle');
      } catch (e) {
        console.warn('Animation init warning', e);
      }
      const cape = resolveTextureUrl(firstUser?.capeUrl, firstBase);
      if (cape) created.loadCape(cape).catch((e) => console.warn('Cape load error', e));
      setViewer(created);
    })();
    return () => {
      gone = true;
      created?.dispose();
    };
  }, []);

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

  const showStatus = useCallback((text: string | null, clearAfterMs?: number) => {
    window.clearTimeout(statusTimer.current);
    setStatus(text);
    if (clearAfterMs !== undefined) statusTimer.current = window.setTimeout(() => setStatus(null), clearAfterMs);
  }, []);

  const chooseAnimation = (kind: AnimationKind) => {
    if (!viewer) return;
    try {
      viewer.setAnimation(kind);
    } catch (e) {
      console.warn('Animation change error', e);
      return;
    }
    setAnimation(kind);
  };

  const chooseModel = (next: SkinModel) => {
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
        const stored = resolveTextureUrl((reply.stored as { skinUrl?: unknown }).skinUrl, backendUrl) ?? localUrl;
        onSkinUpdated(stored, model);
        if (viewer) await viewer.loadSkin(stored, model);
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
        const stored = resolveTextureUrl((reply.stored as { capeUrl?: unknown }).capeUrl, backendUrl) ?? localUrl;
        onCapeUpdated(stored);
        if (viewer) await viewer.loadCape(stored);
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

  const locked = !user || uploading;

  return (
    <section
      data-testid="skin-panel"
      className="glass-card relative flex min-h-0 flex-1 flex-col gap-2.5 overflow-hidden rounded-2xl p-3.5"
    >
      {/* Soft glows as gradients, not blur filters: the model redraws beneath them many times a second and
          software rendering pays for every filtered repaint. */}
      <div className="pointer-events-none absolute inset-0 bg-[radial-gradient(ellipse_60%_30%_at_50%_0%,rgb(16_185_129/0.14),transparent_70%),radial-gradient(circle_at_50%_50%,rgb(229_184_66/0.05),transparent_45%)]" />

      <header className="relative flex shrink-0 items-center gap-2">
        <span className="h-2 w-2 shrink-0 animate-pulse rounded-full bg-emerald-400" />
        {/* The status sits under the title: beside it the row has no room for "Загрузка скина...". */}
        <div className="min-w-0">
          <h2 className="font-heading text-xs leading-4 font-bold tracking-wider whitespace-nowrap text-stone-200 uppercase">
            3D Гардероб
          </h2>
          {status && (
            <div
              data-testid="skin-status"
              className="font-mono text-[10px] leading-3 whitespace-nowrap text-emerald-400"
            >
              {status}
            </div>
          )}
        </div>
        <div className="ml-auto flex shrink-0 rounded-full border border-white/[0.07] bg-black/30 p-0.5">
          {ANIMATIONS.map(({ kind, label }) => (
            <button
              key={kind}
              type="button"
              aria-pressed={animation === kind}
              onClick={() => chooseAnimation(kind)}
              className={`rounded-full border px-2 py-0.5 font-heading text-[10px] font-semibold transition ${
                animation === kind
                  ? 'border-gold-500/40 bg-gold-500/15 text-gold-300'
                  : 'border-transparent text-stone-400 hover:text-stone-200'
              }`}
            >
              {label}
            </button>
          ))}
        </div>
      </header>

      {/* Takes all the height the column leaves: 300 px and more unless the whitelist card is shown too,
          when the box gives way rather than push the buttons out of the window; the model scales down. */}
      <div className="relative min-h-0 flex-1 overflow-hidden rounded-xl border border-white/[0.05] bg-graphite-950/70">
        <div className="pointer-events-none absolute bottom-8 left-1/2 h-8 w-40 -translate-x-1/2 -rotate-12 bg-[radial-gradient(closest-side,rgb(16_185_129/0.22),transparent)]" />
        <canvas
          ref={canvasRef}
          width={VIEWER_WIDTH}
          height={VIEWER_HEIGHT}
          data-testid="skin-canvas"
          onPointerDown={() => setGrabbing(true)}
          onPointerUp={() => setGrabbing(false)}
          onPointerLeave={() => setGrabbing(false)}
          className={`absolute top-1/2 left-1/2 !h-[min(380px,100%)] !w-auto -translate-x-1/2 -translate-y-1/2 ${
            grabbing ? 'cursor-grabbing' : 'cursor-grab'
          }`}
          style={{ aspectRatio: `${VIEWER_WIDTH} / ${VIEWER_HEIGHT}` }}
        />
        <div className="pointer-events-none absolute inset-x-0 bottom-2 text-center font-mono text-[10px] text-stone-500">
          Вращение мышью 360°
        </div>
      </div>

      <div className="relative flex shrink-0 rounded-lg border border-white/[0.07] bg-black/30 p-0.5">
        {MODELS.map(({ model: m, label }) => (
          <button
            key={m}
            type="button"
            aria-pressed={model === m}
            onClick={() => chooseModel(m)}
            className={`flex-1 rounded-md px-2 py-1.5 font-heading text-[11px] font-bold transition ${
              model === m ? 'bg-gold-500 text-graphite-950' : 'text-stone-400 hover:text-stone-200'
            }`}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="relative grid shrink-0 grid-cols-2 gap-2">
        <button
          type="button"
          disabled={locked}
          onClick={() => skinInput.current?.click()}
          className="flex items-center justify-center gap-1.5 rounded-lg border border-gold-500/30 bg-gold-500/10 px-2 py-2 font-heading text-xs font-bold text-gold-300 transition hover:bg-gold-500/20 disabled:pointer-events-none disabled:opacity-40"
        >
          {uploading ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" /> : <Upload className="h-3.5 w-3.5" />}
          {uploading ? 'Загрузка...' : 'Сменить Скин'}
        </button>
        <button
          type="button"
          disabled={locked}
          onClick={() => capeInput.current?.click()}
          className="flex items-center justify-center gap-1.5 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-2 py-2 font-heading text-xs font-bold text-emerald-300 transition hover:bg-emerald-500/20 disabled:pointer-events-none disabled:opacity-40"
        >
          {uploading ? <LoaderCircle className="h-3.5 w-3.5 animate-spin" /> : <Sparkles className="h-3.5 w-3.5" />}
          {uploading ? 'Загрузка...' : 'Сменить Плащ'}
        </button>
        <input ref={skinInput} type="file" accept=".png" hidden data-testid="skin-file" onChange={uploadSkin} />
        <input ref={capeInput} type="file" accept=".png" hidden data-testid="cape-file" onChange={uploadCape} />
      </div>
    </section>
  );
}
