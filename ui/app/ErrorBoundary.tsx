import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reloadPage } from '../common/page';

interface Props {
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  error: unknown;
}

function messageOf(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return 'Неизвестная ошибка';
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: undefined };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Uncaught component error:', error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    return (
      <div className="flex h-full w-full items-center justify-center bg-graphite-950 p-6">
        <div className="glass-card flex w-full max-w-lg flex-col items-center gap-4 rounded-2xl p-8 text-center">
          <div className="flex h-14 w-14 items-center justify-center rounded-full border border-red-400/40 bg-red-600/20 font-heading text-2xl font-extrabold text-red-400">
            !
          </div>
          <h1 className="gold-gradient-text font-heading text-xl font-extrabold uppercase tracking-wider">
            Ошибка интерфейса
          </h1>
          <pre className="selectable max-h-48 w-full overflow-auto whitespace-pre-wrap break-words rounded-lg border border-white/5 bg-black/50 p-3 text-left font-mono text-xs text-red-400">
            {messageOf(this.state.error)}
          </pre>
          <button
            type="button"
            onClick={reloadPage}
            className="bg-emerald-gradient shadow-emerald-glow rounded-xl px-6 py-2.5 font-heading text-sm font-bold text-white transition hover:brightness-110"
          >
            Перезагрузить страницу
          </button>
        </div>
      </div>
    );
  }
}

export default ErrorBoundary;
