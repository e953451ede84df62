import { ExternalLink, ShieldCheck } from 'lucide-react';
import { shown } from '../common/text';
import type { UserRecord } from '../common/types';

export function WhitelistCard({ user, onOpenBot }: { user: UserRecord; onOpenBot: () => void }) {
  const code = shown(user.telegramVerificationCode);
  return (
    <section className="glass-card shrink-0 rounded-2xl border-amber-400/20 p-3.5">
      <div className="flex items-center gap-2">
        <ShieldCheck className="h-4 w-4 shrink-0 text-amber-400" />
        <h3 className="font-heading text-sm font-bold text-amber-200">Вайтлист на проверке</h3>
      </div>
      <p className="mt-1.5 text-xs leading-relaxed text-stone-400">
        Вы можете настроить скин. Запуск игры откроется после одобрения заявки администратором.
      </p>
      {code && (
        <div className="mt-2.5 flex items-stretch gap-2">
          <div className="min-w-0 flex-1 rounded-lg border border-gold-500/20 bg-black/30 px-2.5 py-1.5">
            <div className="text-[10px] uppercase tracking-wider text-stone-500">Код для бота</div>
            <div data-testid="bot-code" className="truncate font-mono text-sm font-bold text-gold-400 select-all">
              {code}
            </div>
          </div>
          <button
            type="button"
            onClick={onOpenBot}
            className="flex shrink-0 items-center gap-1.5 rounded-lg border border-sky-400/30 bg-sky-600/20 px-3 font-heading text-xs font-bold text-sky-400 transition hover:bg-sky-600/30"
          >
            Бот
            <ExternalLink className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
    </section>
  );
}
