import { AlertCircle, KeyRound, RefreshCw, Shield, User } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { Dialog } from '../common/Dialog';
import { INPUT_LOOK, TextInput } from '../common/form';
import { backendError, isRecord, requestJson } from '../common/http';
import type { UserRecord } from '../common/types';

export interface AuthModalProps {
  isOpen: boolean;
  onClose: () => void;
  backendUrl: string;
  onLoginSuccess: (token: string, user: UserRecord) => void;
}

type Mode = 'login' | 'register';

const CONNECTION_ERROR = 'Не удалось подключиться к серверу авторизации.';
const REFUSED: Record<Mode, string> = { login: 'Ошибка авторизации', register: 'Ошибка при регистрации' };

/** Signs the player in, or registers a new player; stays mounted so an attempt survives closing. */
export function AuthModal({ isOpen, onClose, backendUrl, onLoginSuccess }: AuthModalProps) {
  const [mode, setMode] = useState<Mode>('login');
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  // A reply may come after closing or a re-render: it reaches the callbacks that are current then.
  const callbacks = useRef({ onClose, onLoginSuccess });
  callbacks.current = { onClose, onLoginSuccess };

  if (!isOpen) return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setError('');
    setBusy(true);
    const sentMode = mode;
    try {
      const body = sentMode === 'login' ? { login: name, password } : { username: name, password };
      const reply = await requestJson(`${backendUrl}/api/auth/${sentMode}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (reply.kind === 'network') throw reply.error;
      if (reply.kind === 'refused') {
        setError(backendError(reply.body) || REFUSED[sentMode]);
        return;
      }
      // A success without a session in it cannot sign anyone in.
      const { token, user } = reply.body;
      if (typeof token !== 'string' || token === '' || !isRecord(user)) throw new Error('reply without token and user');
      callbacks.current.onLoginSuccess(token, user as UserRecord);
      callbacks.current.onClose();
    } catch {
      setError(CONNECTION_ERROR);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const switchMode = () => {
    setMode(mode === 'login' ? 'register' : 'login');
    setError('');
  };

  return (
    <Dialog
      backdrop="fixed inset-0 z-[60] flex items-center justify-center bg-black/85 p-4 backdrop-blur-xl"
      card={{
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'auth-title',
        className: 'glass-card relative w-full max-w-md overflow-hidden rounded-2xl p-7',
      }}
      behind={
        <div className="pointer-events-none absolute -top-24 left-1/2 h-40 w-72 -translate-x-1/2 rounded-full bg-gold-400/15 blur-[60px]" />
      }
      onClose={onClose}
      closeAt="absolute right-3 top-3"
    >
      <div className="relative flex flex-col items-center text-center">
        <div className="bg-gold-gradient flex h-12 w-12 items-center justify-center rounded-xl shadow-[0_0_24px_-6px_rgb(243_207_101/0.6)]">
          <Shield className="h-6 w-6 text-graphite-950" />
        </div>
        <h2 id="auth-title" className="mt-3 font-heading text-2xl font-bold text-white">
          {mode === 'login' ? 'Вход в аккаунт' : 'Регистрация'}
        </h2>
        <p className="mt-1 text-sm text-stone-400">Единая экосистема Tarnhold</p>
      </div>

      {error && (
        <div
          role="alert"
          className="relative mt-5 flex items-start gap-2 rounded-xl border border-red-400/30 bg-red-600/10 px-3 py-2.5 text-sm text-red-300"
        >
          <AlertCircle className="mt-px h-4 w-4 shrink-0" />
          <span className="min-w-0 break-words">{error}</span>
        </div>
      )}

      <form onSubmit={submit} className="relative mt-5 flex flex-col gap-4">
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-semibold text-stone-300">Никнейм игрока</span>
          <TextInput
            icon={User}
            wrap="relative"
            type="text"
            required
            autoComplete="username"
            placeholder="Steve"
            value={name}
            onChange={(e) => setName(e.target.value)}
            className={INPUT_LOOK.roomy}
          />
        </label>
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-semibold text-stone-300">Пароль</span>
          <TextInput
            icon={KeyRound}
            wrap="relative"
            type="password"
            required
            autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
            placeholder="••••••••"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            className={INPUT_LOOK.roomy}
          />
        </label>
        <button
          type="submit"
          disabled={busy}
          className="bg-emerald-gradient shadow-emerald-glow mt-1 flex h-11 w-full items-center justify-center rounded-xl border border-emerald-400/30 font-heading text-sm font-bold tracking-wide text-white transition hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-70"
        >
          {busy ? (
            <RefreshCw data-testid="auth-busy" className="h-5 w-5 animate-spin" />
          ) : mode === 'login' ? (
            'Войти в аккаунт'
          ) : (
            'Зарегистрироваться'
          )}
        </button>
        <button
          type="button"
          onClick={switchMode}
          className="self-center text-xs text-stone-400 transition hover:text-gold-300"
        >
          {mode === 'login' ? 'Еще нет аккаунта? Зарегистрироваться' : 'Уже есть аккаунт? Войти'}
        </button>
      </form>
    </Dialog>
  );
}

export default AuthModal;
