import { useEffect, useRef, useState } from 'react';
import { Calendar, ChevronLeft, ChevronRight, Pen, Plus, Sparkles, TriangleAlert, Trash2, X } from 'lucide-react';
import type { UserRecord } from '../common/types';
import { isAdminView } from '../common/user';
import { bearer, errorText, jsonHeaders, requestJson, shown, type JsonReply } from './http';
import {
  asNewsList,
  badgeStyle,
  builtinNews,
  NEWS_INTERVAL_MS,
  NOTICE_MS,
  overlayOf,
  readNewsCache,
  russianLongDate,
  writeNewsCache,
  type NewsItem,
} from './news';
import { NewsDeleteDialog } from './NewsDeleteDialog';
import { EMPTY_NEWS_FIELDS, NewsEditor, type NewsFields } from './NewsEditor';
import { NO_BACKDROP_BLUR } from '../common/Overlay';

const PHOTO_GRADIENT =
  'linear-gradient(180deg, rgba(9, 10, 13, 0.45) 0%, rgba(9, 10, 13, 0.75) 50%, rgba(9, 10, 13, 0.95) 100%)';

/**
 * When the backend did not take a change, the change still shows locally; the administrator is told so,
 * because other players will not see it.
 */
function localOnlyNotice(reply: JsonReply): string {
  if (reply.kind === 'network') return 'Сервер недоступен: изменение видно только в этом лаунчере';
  const why = reply.kind === 'refused' ? errorText(reply.body) || 'сервер отклонил запрос' : 'сервер не вернул список';
  return `${why}. Изменение видно только в этом лаунчере`;
}

export interface NewsFeedProps {
  user: UserRecord | null;
  token: string | null;
  backendUrl: string;
}

export function NewsFeed({ user, token, backendUrl }: NewsFeedProps) {
  const [news, setNews] = useState<NewsItem[]>(readNewsCache);
  const [index, setIndex] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [editing, setEditing] = useState<NewsItem | null>(null);
  const [fields, setFields] = useState<NewsFields>(EMPTY_NEWS_FIELDS);
  const [saving, setSaving] = useState(false);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<NewsItem | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  // Photos that failed stay failed until the list is loaded or changed: trying one again each time its slide
  // comes round would flash its overlay and repaint the card twice per slide.
  const [failedPhotos, setFailedPhotos] = useState<ReadonlySet<string>>(() => new Set());

  // Async steps work on the list as it is when their reply arrives, not as it was when they started.
  const newsRef = useRef(news);
  newsRef.current = news;
  const indexRef = useRef(index);
  indexRef.current = index;
  const busyRef = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedRef = useRef<HTMLElement>(null);

  const adminView = isAdminView(user);
  const count = news.length;
  const dialogOpen = editorOpen || pendingDelete !== null;

  const replaceNews = (list: NewsItem[]) => {
    setNews(list);
    setFailedPhotos(new Set());
    writeNewsCache(list);
  };

  // One load at mount and per backend address; a reply for an address no longer in use is dropped.
  useEffect(() => {
    let current = true;
    void requestJson(`${backendUrl}/api/news`).then((reply) => {
      if (!current || reply.kind !== 'ok') return;
      const list = asNewsList(reply.body.news);
      if (list) replaceNews(list);
    });
    return () => {
      current = false;
    };
  }, [backendUrl]);

  // The pointer is tracked on the element itself: the editor's portal is a React child of the feed, so
  // React's own enter/leave would count the pointer over the dialog as over the feed.
  useEffect(() => {
    const el = feedRef.current;
    if (!el) return;
    const enter = () => setHovered(true);
    const leave = () => setHovered(false);
    el.addEventListener('mouseenter', enter);
    el.addEventListener('mouseleave', leave);
    return () => {
      el.removeEventListener('mouseenter', enter);
      el.removeEventListener('mouseleave', leave);
    };
  }, []);

  // While a dialog is open the slide behind it stays put.
  useEffect(() => {
    if (hovered || count <= 1 || dialogOpen) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), NEWS_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [hovered, count, dialogOpen]);

  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const showNotice = (text: string, autoClearMs?: number) => {
    clearTimeout(noticeTimer.current);
    setNotice(text);
    if (autoClearMs !== undefined) noticeTimer.current = setTimeout(() => setNotice(null), autoClearMs);
  };
  const closeNotice = () => {
    clearTimeout(noticeTimer.current);
    setNotice(null);
  };

  const current: NewsItem | undefined = news[index];
  const slide = current ?? builtinNews[0];
  const style = badgeStyle(slide.tagColor);
  const imageUrl = typeof slide.imageUrl === 'string' ? slide.imageUrl : '';
  const hasPhoto = imageUrl !== '' && !failedPhotos.has(imageUrl);

  const move = (delta: number) => {
    if (count === 0) return;
    setIndex((i) => (((i + delta) % count) + count) % count);
  };

  const openAdd = () => {
    setEditing(null);
    setEditorError(null);
    setFields({
      tag: `UPDATE ${count + 1}`,
      tagColor: 'gold',
      title: '',
      date: russianLongDate(),
      summary: '',
      imageUrl: '',
      overlayOpacity: 55,
    });
    setEditorOpen(true);
  };

  const openEdit = () => {
    if (!current) return;
    setEditing(current);
    setEditorError(null);
    setFields({
      tag: shown(current.tag),
      tagColor: typeof current.tagColor === 'string' && current.tagColor ? current.tagColor : 'gold',
      title: shown(current.title),
      date: shown(current.date),
      summary: shown(current.summary),
      imageUrl: typeof current.imageUrl === 'string' ? current.imageUrl : '',
      overlayOpacity: overlayOf(current),
    });
    setEditorOpen(true);
  };

  const closeEditor = () => {
    if (!busyRef.current) setEditorOpen(false);
  };

  const save = async () => {
    if (busyRef.current) return;
    if (fields.title.trim() === '' || fields.summary.trim() === '') {
      setEditorError('Заполните заголовок и текст новости');
      return;
    }
    busyRef.current = true;
    setSaving(true);
    setEditorError(null);
    const record = {
      tag: fields.tag.trim(),
      tagColor: fields.tagColor,
      title: fields.title.trim(),
      date: fields.date.trim(),
      summary: fields.summary.trim(),
      imageUrl: fields.imageUrl.trim(),
      overlayOpacity: fields.overlayOpacity,
    };
    const target = editing;
    const reply = await requestJson(
      target ? `${backendUrl}/api/news/${encodeURIComponent(target.id)}` : `${backendUrl}/api/news`,
      { method: target ? 'PUT' : 'POST', headers: jsonHeaders(token), body: JSON.stringify(record) },
    );
    const list = reply.kind === 'ok' ? asNewsList(reply.body.news) : null;
    if (list) {
      replaceNews(list);
    } else if (target) {
      // An edit the backend did not take lives in memory only.
      setNews(newsRef.current.map((e) => (e.id === target.id ? { ...e, ...record } : e)));
      showNotice(localOnlyNotice(reply));
    } else {
      replaceNews([{ id: `update-${Date.now()}`, ...record }, ...newsRef.current]);
      showNotice(localOnlyNotice(reply));
    }
    if (!target) setIndex(0);
    busyRef.current = false;
    setSaving(false);
    setEditorOpen(false);
  };

  const askDelete = () => {
    if (!current) return;
    if (count <= 1) {
      showNotice('Нельзя удалить единственный слайд', NOTICE_MS);
      return;
    }
    setPendingDelete(current);
  };

  const confirmDelete = async () => {
    const target = pendingDelete;
    if (!target || busyRef.current) return;
    busyRef.current = true;
    setDeleting(true);
    const reply = await requestJson(`${backendUrl}/api/news/${encodeURIComponent(target.id)}`, {
      method: 'DELETE',
      headers: bearer(token),
    });
    const list = reply.kind === 'ok' ? asNewsList(reply.body.news) : null;
    if (list) {
      replaceNews(list);
    } else {
      replaceNews(newsRef.current.filter((e) => e.id !== target.id));
      showNotice(localOnlyNotice(reply));
    }
    const at = indexRef.current;
    setIndex(at > 0 ? at - 1 : 0);
    busyRef.current = false;
    setDeleting(false);
    setPendingDelete(null);
  };

  return (
    <section
      ref={feedRef}
      data-testid="news-feed"
      className="glass-card group relative flex min-h-0 flex-1 flex-col overflow-hidden rounded-2xl"
      style={NO_BACKDROP_BLUR}
    >
      {hasPhoto ? (
        <div className="pointer-events-none absolute inset-0">
          <img
            key={imageUrl}
            src={imageUrl}
            alt=""
            draggable={false}
            onError={() => setFailedPhotos((failed) => new Set(failed).add(imageUrl))}
            className="absolute inset-0 h-full w-full object-cover object-center transition-transform duration-1000 group-hover:scale-105"
          />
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
          style={{ background: `radial-gradient(closest-side, rgb(${style.rgb} / 0.12), rgb(${style.rgb} / 0.05) 55%, transparent)` }}
        />
      )}

      <div className="relative flex min-h-0 flex-1 flex-col p-4 min-[1100px]:p-5">
        <div className="flex min-w-0 items-start justify-between gap-2">
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <span
              data-testid="news-tag"
              className={`flex max-w-full items-center gap-1.5 rounded-full border px-2.5 py-1 font-heading text-[11px] font-bold tracking-wider ${style.badge}`}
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
          {adminView && (
            <div className="flex shrink-0 items-center gap-1 rounded-xl border border-gold-500/25 bg-black/50 p-1">
              <span className="px-1.5 font-heading text-[9px] font-bold tracking-wider text-gold-400">
                DEV РЕДАКТОР
              </span>
              <button
                type="button"
                title="Добавить новый слайд с фоном"
                onClick={openAdd}
                className="flex h-7 items-center gap-1 rounded-lg bg-gold-500/15 px-2 font-heading text-[11px] font-bold text-gold-300 transition hover:bg-gold-500/25"
              >
                <Plus className="h-3.5 w-3.5" />
                Добавить
              </button>
              <button
                type="button"
                title="Редактировать текущий слайд и фото"
                onClick={openEdit}
                className="flex h-7 w-7 items-center justify-center rounded-lg text-stone-300 transition hover:bg-white/10 hover:text-white"
              >
                <Pen className="h-3.5 w-3.5" />
              </button>
              <button
                type="button"
                title="Удалить этот слайд"
                onClick={askDelete}
                className="flex h-7 w-7 items-center justify-center rounded-lg text-red-400 transition hover:bg-red-600/20 hover:text-red-300"
              >
                <Trash2 className="h-3.5 w-3.5" />
              </button>
            </div>
          )}
        </div>

        {notice && (
          <div className="mt-2 flex justify-end">
            <div
              role="alert"
              data-testid="news-notice"
              className="flex max-w-md items-start gap-2 rounded-lg border border-red-400/40 bg-red-950/80 px-3 py-2 text-xs text-red-200"
            >
              <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0 text-red-400" />
              <span className="min-w-0 flex-1">{notice}</span>
              <button type="button" title="Скрыть" onClick={closeNotice} className="shrink-0 text-red-300 hover:text-white">
                <X className="h-3.5 w-3.5" />
              </button>
            </div>
          </div>
        )}

        <div className="flex min-h-0 flex-1 flex-col justify-end overflow-hidden py-3">
          <h2
            data-testid="news-title"
            className="line-clamp-2 shrink-0 font-heading text-2xl font-extrabold leading-tight text-white transition-colors group-hover:text-gold-200 min-[1100px]:text-[28px]"
          >
            {shown(slide.title)}
          </h2>
          <p data-testid="news-summary" className="mt-2 line-clamp-3 text-sm leading-relaxed text-stone-300">
            {shown(slide.summary)}
          </p>
        </div>

        <div className="flex shrink-0 items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-3">
            <div className="flex items-center gap-1.5">
              {news.map((item, i) => (
                <button
                  key={shown(item.id) || i}
                  type="button"
                  title={`Перейти к слайду ${i + 1}`}
                  aria-current={i === index}
                  onClick={() => setIndex(i)}
                  className={`slide-pill h-1.5 rounded-full transition-all ${
                    i === index ? 'w-6 bg-gold-400' : 'w-1.5 bg-white/30 hover:bg-white/60'
                  }`}
                />
              ))}
            </div>
            <span data-testid="news-counter" className="font-mono text-xs text-stone-400">
              {index + 1} / {count}
            </span>
          </div>
          <div className="flex items-center gap-1.5">
            <button
              type="button"
              title="Предыдущая новость"
              onClick={() => move(-1)}
              className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/10 bg-black/30 text-stone-300 transition hover:border-gold-500/40 hover:text-gold-300"
            >
              <ChevronLeft className="h-4 w-4" />
            </button>
            <button
              type="button"
              title="Следующая новость"
              onClick={() => move(1)}
              className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/10 bg-black/30 text-stone-300 transition hover:border-gold-500/40 hover:text-gold-300"
            >
              <ChevronRight className="h-4 w-4" />
            </button>
          </div>
        </div>
      </div>

      {editorOpen && (
        <NewsEditor
          adding={editing === null}
          fields={fields}
          onChange={(patch) => setFields((f) => ({ ...f, ...patch }))}
          saving={saving}
          error={editorError}
          onClearError={() => setEditorError(null)}
          onSave={() => void save()}
          onClose={closeEditor}
        />
      )}
      {pendingDelete && (
        <NewsDeleteDialog
          title={pendingDelete.title}
          deleting={deleting}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => void confirmDelete()}
        />
      )}
    </section>
  );
}

export default NewsFeed;
