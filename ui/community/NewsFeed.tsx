import { useResting } from '../common/wake';
import { Calendar, ChevronLeft, ChevronRight, Pen, Plus, Sparkles, TriangleAlert, Trash2, X } from 'lucide-react';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { NO_BACKDROP_BLUR } from '../common/Dialog';
import { shown } from '../common/text';
import type { UserRecord } from '../common/types';
import { isAdminView } from '../common/user';
import { dotWindow, overlayOf, type NewsItem } from './news';
import { NewsEditor } from './NewsEditor';
import { useNews } from './useNews';

const PHOTO_GRADIENT =
  'linear-gradient(180deg, rgba(9, 10, 13, 0.45) 0%, rgba(9, 10, 13, 0.75) 50%, rgba(9, 10, 13, 0.95) 100%)';

export interface NewsFeedProps {
  user: UserRecord | null;
  token: string | null;
  backendUrl: string;
}

type NewsView = ReturnType<typeof useNews>;

function SlideBackdrop({ slide, imageUrl, hasPhoto, rgb, onPhotoFailed }: NewsView['slide']) {
  // While the window rests the photo leaves the page, and its decoded pixels with it; it comes back on return.
  const resting = useResting();
  return hasPhoto ? (
    <div className="pointer-events-none absolute inset-0">
      {!resting && (
        <img
          key={imageUrl}
          src={imageUrl}
          alt=""
          draggable={false}
          onError={onPhotoFailed}
          className="absolute inset-0 h-full w-full object-cover object-center transition-transform duration-1000 group-hover:scale-105"
        />
      )}
      <div
        data-testid="news-overlay"
        className="absolute inset-0"
        style={{ backgroundColor: `rgba(9, 10, 13, ${overlayOf(slide) / 100})`, backgroundImage: PHOTO_GRADIENT }}
      />
    </div>
  ) : (
    // The glow is a gradient, not a blurred shape: the slide repaints every few seconds.
    <div
      data-testid="news-glow"
      className="pointer-events-none absolute -right-40 -top-48 h-[32rem] w-[32rem] rounded-full"
      style={{
        background: `radial-gradient(closest-side, rgb(${rgb} / 0.12), rgb(${rgb} / 0.05) 55%, transparent)`,
      }}
    />
  );
}

function EditorTools({ onAdd, onEdit, onDelete }: NewsView['tools']) {
  return (
    <div className="flex shrink-0 items-center gap-1 rounded-xl border border-gold-500/25 bg-black/50 p-1">
      <span className="px-1.5 font-heading text-[9px] font-bold tracking-wider text-gold-400">DEV РЕДАКТОР</span>
      <button
        type="button"
        title="Добавить новый слайд с фоном"
        onClick={onAdd}
        className="flex h-7 items-center gap-1 rounded-lg bg-gold-500/15 px-2 font-heading text-[11px] font-bold text-gold-300 transition hover:bg-gold-500/25"
      >
        <Plus className="h-3.5 w-3.5" />
        Добавить
      </button>
      <button
        type="button"
        title="Редактировать текущий слайд и фото"
        onClick={onEdit}
        className="flex h-7 w-7 items-center justify-center rounded-lg text-stone-300 transition hover:bg-white/10 hover:text-white"
      >
        <Pen className="h-3.5 w-3.5" />
      </button>
      <button
        type="button"
        title="Удалить этот слайд"
        onClick={onDelete}
        className="flex h-7 w-7 items-center justify-center rounded-lg text-red-400 transition hover:bg-red-600/20 hover:text-red-300"
      >
        <Trash2 className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

function NoticeLine({ text, onHide }: NonNullable<NewsView['notice']>) {
  return (
    <div className="mt-2 flex justify-end">
      <div
        role="alert"
        data-testid="news-notice"
        className="flex max-w-md items-start gap-2 rounded-lg border border-red-400/40 bg-red-950/80 px-3 py-2 text-xs text-red-200"
      >
        <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0 text-red-400" />
        <span className="min-w-0 flex-1">{text}</span>
        <button type="button" title="Скрыть" onClick={onHide} className="shrink-0 text-red-300 hover:text-white">
          <X className="h-3.5 w-3.5" />
        </button>
      </div>
    </div>
  );
}

function SlideNav({ news, index, count, onPick, onMove }: NewsView['carousel']) {
  // Many slides get a window of dots around the current one; its ends shrink where more lie beyond.
  const [start, end] = dotWindow(news.length, index);
  return (
    <div className="flex shrink-0 items-center justify-between gap-3">
      <div className="flex min-w-0 items-center gap-3">
        <div data-testid="news-dots" className="flex min-w-0 items-center gap-1.5 overflow-hidden">
          {news.slice(start, end).map((item, k) => {
            const i = start + k;
            const more = (i === start && start > 0) || (i === end - 1 && end < news.length);
            return (
              <button
                key={shown(item.id) || i}
                type="button"
                title={`Перейти к слайду ${i + 1}`}
                aria-current={i === index}
                onClick={() => onPick(i)}
                className={`slide-pill shrink-0 rounded-full transition-all ${
                  i === index
                    ? 'h-1.5 w-6 bg-gold-400'
                    : more
                      ? 'h-1 w-1 bg-white/30 hover:bg-white/60'
                      : 'h-1.5 w-1.5 bg-white/30 hover:bg-white/60'
                }`}
              />
            );
          })}
        </div>
        <span
          data-testid="news-counter"
          className="shrink-0 whitespace-nowrap font-mono text-xs tabular-nums text-stone-400"
        >
          {index + 1} / {count}
        </span>
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        <button
          type="button"
          title="Предыдущая новость"
          onClick={() => onMove(-1)}
          className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/10 bg-black/30 text-stone-300 transition hover:border-gold-500/40 hover:text-gold-300"
        >
          <ChevronLeft className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="Следующая новость"
          onClick={() => onMove(1)}
          className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/10 bg-black/30 text-stone-300 transition hover:border-gold-500/40 hover:text-gold-300"
        >
          <ChevronRight className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}

/** The slide's tag and date pills. */
function SlideHeading({ slide, badge }: { slide: NewsItem; badge: string }) {
  return (
    <div className="flex min-w-0 flex-wrap items-center gap-2">
      <span
        data-testid="news-tag"
        className={`flex max-w-full items-center gap-1.5 rounded-full border px-2.5 py-1 font-heading text-[11px] font-bold tracking-wider ${badge}`}
      >
        <Sparkles className="h-3.5 w-3.5 shrink-0" />
        <span className="truncate">{shown(slide.tag)}</span>
      </span>
      <span className="flex min-w-0 items-center gap-1.5 rounded-full border border-white/10 bg-black/30 px-2.5 py-1 font-mono text-[11px] text-stone-300">
        <Calendar className="h-3.5 w-3.5 shrink-0 text-stone-400" />
        <span data-testid="news-date" className="truncate">
          {shown(slide.date)}
        </span>
      </span>
    </div>
  );
}

function DeleteConfirm({ title, deleting, onCancel, onConfirm }: NonNullable<NewsView['deletion']>) {
  return (
    <ConfirmDialog
      tone="red"
      heading="Удалить слайд новости?"
      confirmLabel="Удалить"
      busyLabel="Удаление..."
      busy={deleting}
      width="max-w-[24rem]"
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      Вы действительно хотите удалить новость <span className="font-semibold text-gold-400">«{title}»</span>? Это
      действие необратимо.
    </ConfirmDialog>
  );
}

export function NewsFeed({ user, token, backendUrl }: NewsFeedProps) {
  const adminView = isAdminView(user);
  const news = useNews(backendUrl, token);
  const { slide } = news.slide;

  return (
    <section
      ref={news.feedRef}
      data-testid="news-feed"
      className="glass-card group relative flex min-h-0 flex-1 flex-col overflow-hidden rounded-2xl"
      style={NO_BACKDROP_BLUR}
    >
      <SlideBackdrop {...news.slide} />

      <div className="relative flex min-h-0 flex-1 flex-col p-4 min-[1100px]:p-5">
        <div className="flex min-w-0 items-start justify-between gap-2">
          <SlideHeading slide={slide} badge={news.badge} />
          {adminView && <EditorTools {...news.tools} />}
        </div>

        {news.notice && <NoticeLine {...news.notice} />}

        <div className="flex min-h-0 flex-1 flex-col justify-end overflow-hidden py-3">
          <h2
            data-testid="news-title"
            className="shrink-0 font-heading text-2xl font-extrabold leading-tight text-white transition-colors group-hover:text-gold-200 min-[1100px]:text-[28px]"
          >
            {shown(slide.title)}
          </h2>
          <p data-testid="news-summary" className="mt-2 line-clamp-3 text-sm leading-relaxed text-stone-300">
            {shown(slide.summary)}
          </p>
        </div>

        <SlideNav {...news.carousel} />
      </div>

      {news.editor && <NewsEditor {...news.editor} />}
      {news.deletion && <DeleteConfirm {...news.deletion} />}
    </section>
  );
}

export default NewsFeed;
