import { useEffect, useRef, useState } from 'react';
import { backendError, bearer, jsonHeaders, requestJson, type JsonReply } from '../common/http';
import { sameJson } from '../common/equal';
import { shown } from '../common/text';
import { useAwake } from '../common/wake';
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
import { EMPTY_NEWS_FIELDS, type NewsEditorProps, type NewsFields } from './NewsEditor';

/**
 * When the backend did not take a change, the change still shows locally; the administrator is told so,
 * because other players will not see it.
 */
function localOnlyNotice(reply: JsonReply): string {
  if (reply.kind === 'network') return 'Сервер недоступен: изменение видно только в этом лаунчере';
  const why =
    reply.kind === 'refused' ? backendError(reply.body) || 'сервер отклонил запрос' : 'сервер не вернул список';
  return `${why}. Изменение видно только в этом лаунчере`;
}

/** How long the notice about a change kept only in this launcher stays. */
const LOCAL_NOTICE_MS = 8000;

const SENT_TEXTS = ['tag', 'title', 'date', 'summary', 'imageUrl'] as const;

type SentRecord = Record<(typeof SENT_TEXTS)[number], string>;

const sameTexts = (entry: NewsItem, record: SentRecord) =>
  SENT_TEXTS.every((key) => (typeof entry[key] === 'string' ? entry[key] : '') === record[key]);

/**
 * Whether `list` holds the change: the edited entry with the texts sent, or (for an addition) one entry more
 * with those texts than `before` had.
 */
function holdsChange(list: NewsItem[], record: SentRecord, editedId: string | undefined, before: NewsItem[]) {
  if (editedId !== undefined) return list.some((e) => e.id === editedId && sameTexts(e, record));
  const count = (l: NewsItem[]) => l.filter((e) => sameTexts(e, record)).length;
  return count(list) > count(before);
}

/**
 * The news carousel's data: the slides (cache first, then the backend's list), the turning of the slides,
 * the notice line, the open editor and the pending deletion, and the requests that change the list.
 */
export function useNews(backendUrl: string, token: string | null) {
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
  // Each opening and closing of the editor starts a new one; a save belongs to the editor it was started in.
  const editorRef = useRef(0);
  const savingIn = useRef<number | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedRef = useRef<HTMLElement>(null);

  const count = news.length;
  const dialogOpen = editorOpen || pendingDelete !== null;

  const replaceNews = (list: NewsItem[]) => {
    setNews(list);
    setFailedPhotos(new Set());
    writeNewsCache(list);
  };

  // A list from the backend is the truth again: a notice about a change kept only here is no longer so.
  const loaded = (list: NewsItem[]) => {
    replaceNews(list);
    closeNotice();
  };

  /** The backend's list as it is now, or null when it cannot be had. */
  const loadNow = async (): Promise<NewsItem[] | null> => {
    const reply = await requestJson(`${backendUrl}/api/news`);
    return reply.kind === 'ok' ? asNewsList(reply.body.news) : null;
  };

  // One load at mount and per backend address; a reply for an address no longer in use is dropped.
  useEffect(() => {
    let current = true;
    void requestJson(`${backendUrl}/api/news`).then((reply) => {
      if (!current || reply.kind !== 'ok') return;
      const list = asNewsList(reply.body.news);
      if (!list) return;
      // The slides already showing (from the cache): nothing to draw again.
      if (!sameJson(list, newsRef.current)) replaceNews(list);
      clearTimeout(noticeTimer.current);
      setNotice(null);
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

  // While a dialog is open, or no one sees the window, the slide stays put.
  const awake = useAwake();
  useEffect(() => {
    if (hovered || count <= 1 || dialogOpen || !awake) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), NEWS_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [hovered, count, dialogOpen, awake]);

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

  const showEditor = (open: boolean) => {
    editorRef.current += 1;
    setSaving(false);
    setEditorOpen(open);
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
    showEditor(true);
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
    showEditor(true);
  };

  // Always closes: a save under way then only brings its result to the list, as a late reply would.
  const closeEditor = () => showEditor(false);

  const save = async () => {
    const editor = editorRef.current;
    if (savingIn.current === editor) return;
    if (fields.title.trim() === '' || fields.summary.trim() === '') {
      setEditorError('Заполните заголовок и текст новости');
      return;
    }
    savingIn.current = editor;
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
    let list = reply.kind === 'ok' ? asNewsList(reply.body.news) : null;
    if (!list && reply.kind === 'ok') {
      // Taken but answered without the list: it is probably stored, so look before saying it is not.
      const now = await loadNow();
      if (now && holdsChange(now, record, target?.id, newsRef.current)) list = now;
    }
    if (list) {
      loaded(list);
    } else if (target) {
      // An edit the backend did not take lives in memory only.
      setNews(newsRef.current.map((e) => (e.id === target.id ? { ...e, ...record } : e)));
      showNotice(localOnlyNotice(reply), LOCAL_NOTICE_MS);
    } else {
      replaceNews([{ id: `update-${Date.now()}`, ...record }, ...newsRef.current]);
      showNotice(localOnlyNotice(reply), LOCAL_NOTICE_MS);
    }
    if (!target) setIndex(0);
    if (savingIn.current === editor) savingIn.current = null;
    if (editorRef.current === editor) showEditor(false);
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
      showNotice(localOnlyNotice(reply), LOCAL_NOTICE_MS);
    }
    const at = indexRef.current;
    setIndex(at > 0 ? at - 1 : 0);
    busyRef.current = false;
    setDeleting(false);
    setPendingDelete(null);
  };

  const editor: NewsEditorProps | null = editorOpen
    ? {
        adding: editing === null,
        fields,
        onChange: (patch) => setFields((f) => ({ ...f, ...patch })),
        saving,
        error: editorError,
        onClearError: () => setEditorError(null),
        onSave: () => void save(),
        onClose: closeEditor,
      }
    : null;

  return {
    feedRef,
    slide: {
      slide,
      imageUrl,
      hasPhoto,
      rgb: style.rgb,
      onPhotoFailed: () => setFailedPhotos((failed) => new Set(failed).add(imageUrl)),
    },
    badge: style.badge,
    tools: { onAdd: openAdd, onEdit: openEdit, onDelete: askDelete },
    notice: notice === null ? null : { text: notice, onHide: closeNotice },
    carousel: { news, index, count, onPick: setIndex, onMove: move },
    editor,
    deletion: pendingDelete && {
      title: shown(pendingDelete.title),
      deleting,
      onCancel: () => setPendingDelete(null),
      onConfirm: () => void confirmDelete(),
    },
  };
}
