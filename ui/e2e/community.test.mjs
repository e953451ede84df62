// Browser runs of the news carousel with its editor and of the players panel against the dev backend.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  checkPrerequisites,
  dialogProblems,
  layoutProblems,
  login,
  screenshot,
  seed,
  SIZES,
  startDevserver,
  waitFor,
  withBrowser,
} from './harness.mjs';

const TITLE = '[data-testid=news-title]';
const CACHE_KEY = 'tarnhold_news_cache';

let devserver;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
});
after(async () => {
  await devserver?.stop();
});

// The carousel runs on by itself (7 s a slide) and comes round again: a wait outlasts a whole turn of three
// slides, for a page whose news came in late, on a slide further on.
const waitTitle = (page, title) =>
  waitFor(page, ([sel, t]) => document.querySelector(sel)?.textContent === t, [TITLE, title], `slide "${title}"`, {
    timeout: 30_000,
  });
// Title and counter read together: the carousel may move on between two separate reads.
const waitSlide = (page, title, counter) =>
  waitFor(
    page,
    ([sel, t, c]) =>
      document.querySelector(sel)?.textContent === t &&
      document.querySelector('[data-testid=news-counter]')?.textContent === c,
    [TITLE, title, counter],
    `slide "${title}" as ${counter}`,
    { timeout: 30_000 },
  );

async function backendNews(target = devserver) {
  const res = await fetch(`${target.url}/api/news`);
  return (await res.json()).news;
}

async function backendUsers(token) {
  const res = await fetch(`${devserver.url}/api/admin/users`, { headers: { Authorization: `Bearer ${token}` } });
  return (await res.json()).users;
}

const cachedTitles = (page) =>
  page.evaluate((key) => (JSON.parse(localStorage.getItem(key) ?? '[]') || []).map((n) => n.title), CACHE_KEY);

async function fillEditor(page, values) {
  for (const [name, value] of Object.entries(values)) await page.fill(`[role=dialog] [name=${name}]`, value);
}

describe('news carousel and editor', () => {
  it('carousel at both sizes: backend news, advancing by itself, cached for the next start', async () => {
    const [first, second] = seed.news;
    for (const size of SIZES) {
      await withBrowser({ size, route: devserver }, async ({ page }) => {
        await page.goto(`${devserver.url}/`);
        await waitSlide(page, first.title, '1 / 2');
        assert.deepEqual(await cachedTitles(page), [first.title, second.title]);
        assert.deepEqual(await layoutProblems(page), [], 'layout problems');
        await screenshot(page, `news-carousel-${size.width}x${size.height}`);
        // The slide changes by itself (7 s), with the pointer away from the feed.
        await page.mouse.move(2, 2);
        await waitSlide(page, second.title, '2 / 2');
      });
    }
  });

  it('an administrator adds, edits and deletes a slide; a fresh browser sees each change', async () => {
    const session = await login(devserver.url, 'admin');
    await withBrowser({ session, route: devserver }, async ({ page }) => {
      await page.goto(`${devserver.url}/`);
      await waitTitle(page, seed.news[0].title);
      const feed = page.locator('[data-testid=news-feed]');
      await feed.hover();
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await layoutProblems(page), [], `admin carousel at ${size.width}x${size.height}`);
        await screenshot(page, `news-carousel-admin-${size.width}x${size.height}`);
      }
      await page.setViewportSize(SIZES[0]);

      // Add: the form proposes the next tag; Enter in a field saves.
      await page.click('button[title="Добавить новый слайд с фоном"]');
      assert.equal(await page.inputValue('[role=dialog] [name=tag]'), 'UPDATE 3');
      assert.match(await page.inputValue('[role=dialog] [name=date]'), /^\d{1,2} [а-я]+ \d{4} г\.$/);
      await fillEditor(page, { title: 'Турнир кланов', summary: 'Финал в субботу в 20:00 по Москве.' });
      await page.click('[role=dialog] button[title="Лес"]');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await dialogProblems(page), [], `editor at ${size.width}x${size.height}`);
        await screenshot(page, `news-editor-${size.width}x${size.height}`);
      }
      await page.setViewportSize(SIZES[0]);
      await page.press('[role=dialog] [name=title]', 'Enter');
      await waitFor(page, () => !document.querySelector('[role=dialog]'), null, 'the editor to close');
      await waitTitle(page, 'Турнир кланов');
      let news = await backendNews();
      assert.deepEqual(
        news.map((n) => n.title),
        ['Турнир кланов', seed.news[0].title, seed.news[1].title],
      );
      assert.equal(news[0].tag, 'UPDATE 3');
      assert.match(news[0].imageUrl, /^https:\/\/images\.unsplash\.com\//);
      assert.deepEqual(
        await cachedTitles(page),
        news.map((n) => n.title),
      );
      assert.equal(await page.locator('[data-testid=news-notice]').count(), 0);

      await withBrowser({ route: devserver }, async ({ page: other }) => {
        await other.goto(`${devserver.url}/`);
        await waitTitle(other, 'Турнир кланов');
        assert.equal(
          await other.locator('button[title="Добавить новый слайд с фоном"]').count(),
          0,
          'no editor for a guest',
        );
      });

      // Edit the new slide (the carousel ran on while the other browser looked).
      await feed.hover();
      await page.click('button[title="Перейти к слайду 1"]');
      await page.click('button[title="Редактировать текущий слайд и фото"]');
      assert.equal(await page.inputValue('[role=dialog] [name=title]'), 'Турнир кланов');
      // A photo that loads here (the presets' outside photos cannot): the launcher's own logo.
      const photo = `${devserver.url}/logo.png`;
      await fillEditor(page, { title: 'Турнир кланов перенесен', imageUrl: photo });
      await page.selectOption('[role=dialog] [name=tagColor]', 'purple');
      for (let i = 0; i < 5; i++) await page.press('[role=dialog] [name=overlayOpacity]', 'ArrowLeft');
      assert.equal(await page.textContent('[data-testid=overlay-value]'), '30%');
      await page.click('[role=dialog] button:has-text("Сохранить слайд")');
      await waitTitle(page, 'Турнир кланов перенесен');
      news = await backendNews();
      assert.equal(news[0].title, 'Турнир кланов перенесен');
      assert.equal(news[0].tagColor, 'purple');
      assert.equal(news[0].imageUrl, photo);
      assert.equal(news[0].overlayOpacity, 30);
      await waitFor(page, () => document.querySelector('[data-testid=news-feed] img')?.complete, null, 'the photo');
      assert.equal(
        await page.$eval('[data-testid=news-overlay]', (e) => e.style.backgroundColor),
        'rgba(9, 10, 13, 0.3)',
      );
      await screenshot(page, 'news-photo-slide-1180x740');
      await withBrowser({ route: devserver }, async ({ page: other }) => {
        await other.goto(`${devserver.url}/`);
        await waitTitle(other, 'Турнир кланов перенесен');
      });

      // Delete it.
      await feed.hover();
      await page.click('button[title="Перейти к слайду 1"]');
      await page.click('button[title="Удалить этот слайд"]');
      const confirm = page.locator('[role=alertdialog]');
      assert.match(await confirm.textContent(), /«Турнир кланов перенесен»\? Это действие необратимо\./);
      await screenshot(page, 'news-delete-confirm-1180x740');
      await confirm.locator('button:has-text("Удалить")').click();
      await waitFor(page, () => !document.querySelector('[role=alertdialog]'), null, 'the confirmation to close');
      await waitTitle(page, seed.news[0].title);
      assert.deepEqual(
        (await backendNews()).map((n) => n.id),
        seed.news.map((n) => n.id),
      );
      await waitSlide(page, seed.news[0].title, '1 / 2');
      await withBrowser({ route: devserver }, async ({ page: other }) => {
        await other.goto(`${devserver.url}/`);
        await waitSlide(other, seed.news[0].title, '1 / 2');
      });
    });
  });

  it('the editor closes while a save waits; a stored change answered without the list shows no local-only notice', async () => {
    const own = await startDevserver();
    try {
      const session = await login(own.url, 'admin');
      await withBrowser({ session, route: { url: own.url } }, async ({ context, page }) => {
        // Saves wait until the test lets them through; the second one is answered without its list.
        let release;
        let arrived;
        let saves = 0;
        await context.route('**/api/news/*', async (route) => {
          const req = route.request();
          if (req.method() !== 'PUT') return route.fallback();
          saves += 1;
          const url = new URL(req.url());
          const response = await route.fetch({ url: own.url + url.pathname });
          const headers = { ...response.headers(), 'access-control-allow-origin': req.headers()['origin'] ?? '*' };
          if (saves === 1) {
            arrived();
            await new Promise((r) => (release = r));
            return route.fulfill({ response, headers });
          }
          const body = await response.json();
          delete body.news;
          return route.fulfill({ status: response.status(), headers, json: body });
        });
        await page.goto(`${devserver.url}/`);
        await waitTitle(page, seed.news[0].title);
        await page.hover('[data-testid=news-feed]');

        const pushed = new Promise((r) => (arrived = r));
        await page.click('button[title="Перейти к слайду 1"]');
        await page.click('button[title="Редактировать текущий слайд и фото"]');
        await fillEditor(page, { title: 'Сохранение в пути' });
        await page.click('[role=dialog] button:has-text("Сохранить слайд")');
        await pushed;
        await page.click('[role=dialog] button:has-text("Отмена")');
        await waitFor(page, () => !document.querySelector('[role=dialog]'), null, 'the editor to close');
        release();
        await waitTitle(page, 'Сохранение в пути');
        assert.equal((await backendNews(own))[0].title, 'Сохранение в пути');

        await page.hover('[data-testid=news-feed]');
        await page.click('button[title="Перейти к слайду 1"]');
        await page.click('button[title="Редактировать текущий слайд и фото"]');
        await fillEditor(page, { title: 'Ответ без списка' });
        await page.click('[role=dialog] button:has-text("Сохранить слайд")');
        await waitFor(page, () => !document.querySelector('[role=dialog]'), null, 'the editor to close');
        await waitTitle(page, 'Ответ без списка');
        assert.equal((await backendNews(own))[0].title, 'Ответ без списка');
        assert.equal(await page.locator('[data-testid=news-notice]').count(), 0);
        assert.equal(saves, 2);
      });
    } finally {
      await own.stop();
    }
  });

  it('with the backend stopped, an added slide is shown, cached and still there after a reload', async () => {
    const own = await startDevserver();
    const target = { url: own.url };
    try {
      const session = await login(own.url, 'admin');
      await withBrowser({ session, route: target }, async ({ page }) => {
        // The page comes from the other backend: only the backend calls go to the one stopped here.
        await page.goto(`${devserver.url}/`);
        await waitTitle(page, seed.news[0].title);
        await own.stop();
        assert.ok(
          await fetch(`${own.url}/api/news`).then(
            () => false,
            () => true,
          ),
          'the backend is down',
        );

        await page.hover('[data-testid=news-feed]');
        await page.click('button[title="Добавить новый слайд с фоном"]');
        await fillEditor(page, { title: 'Офлайн-слайд', summary: 'Сохранен без связи с сервером.' });
        await page.click('[role=dialog] button:has-text("Сохранить слайд")');
        await waitSlide(page, 'Офлайн-слайд', '1 / 3');
        assert.match(await page.textContent('[data-testid=news-notice]'), /Сервер недоступен/);
        assert.deepEqual(await cachedTitles(page), ['Офлайн-слайд', seed.news[0].title, seed.news[1].title]);
        await screenshot(page, 'news-offline-added-1180x740');

        await page.reload();
        await waitSlide(page, 'Офлайн-слайд', '1 / 3');
      });
    } finally {
      await own.stop();
    }
  });
});

/** A tiny PNG: the backend checks the signature and the header chunk. */
function pngBytes() {
  const header = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
  const ihdr = Buffer.concat([
    Buffer.from('IHDR'),
    Buffer.from([0, 0, 0, 64, 0, 0, 0, 64, 8, 6, 0, 0, 0]),
    Buffer.alloc(4),
  ]);
  return Buffer.concat([header, ihdr]);
}

describe('players panel', () => {
  it('approve, ban and re-approve, edit an e-mail, reset a skin and delete a player, each reaching the backend', async () => {
    const session = await login(devserver.url, 'admin');
    const steve = await login(devserver.url, 'Steve');
    const form = new FormData();
    form.append('file', new Blob([pngBytes()], { type: 'image/png' }), 'skin.png');
    const upload = await fetch(`${devserver.url}/api/user/skin?model=classic`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${steve.token}` },
      body: form,
    });
    assert.equal(upload.status, 200, await upload.text());
    const stateOf = async (name) => (await backendUsers(session.token)).find((u) => u.username === name);
    assert.ok((await stateOf('Steve')).skinUrl, 'Steve has a skin to reset');

    await withBrowser({ session, route: devserver }, async ({ page }) => {
      await page.goto(`${devserver.url}/`);
      await page.click('footer button:has-text("Игроки")');
      const panel = page.locator('[data-testid=admin-panel]');
      const row = (name) => panel.locator(`[data-testid=player-row][data-player="${name}"]`);
      const banner = () => page.textContent('[data-testid=admin-banner-text]');
      await row('Newbie').waitFor();
      assert.equal(await panel.locator('[data-testid=player-row]').count(), seed.accounts.length);
      assert.match(await row('Newbie').textContent(), /Код: TH-7KQ4ZP/);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await dialogProblems(page), [], `panel at ${size.width}x${size.height}`);
        await screenshot(page, `admin-panel-${size.width}x${size.height}`);
      }
      await page.setViewportSize(SIZES[0]);

      const expectStatus = async (status) => {
        await waitFor(
          page,
          (s) =>
            document.querySelector('[data-testid=admin-banner-text]')?.textContent ===
            `Статус игрока Newbie изменен на ${s}`,
          status,
          `banner for ${status}`,
        );
        assert.equal((await stateOf('Newbie')).status, status);
      };
      await row('Newbie').locator('button[title="Одобрить в вайтлист"]').click();
      await expectStatus('ACTIVE');
      await row('Newbie').locator('button[title="Заблокировать игрока"]').click();
      await expectStatus('BANNED');
      assert.match(await row('Newbie').textContent(), /BANNED/);
      await row('Newbie').locator('button[title="Одобрить в вайтлист"]').click();
      await expectStatus('ACTIVE');

      // Edit Steve's e-mail.
      await row('Steve').locator('button[title="Редактировать профиль игрока"]').click();
      const editor = page.locator('[role=dialog][aria-label="Редактировать профиль игрока"]');
      assert.equal(await editor.locator('[name=email]').inputValue(), 'steve@tarnhold.local');
      await editor.locator('[name=email]').fill('steve.new@tarnhold.local');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        assert.deepEqual(await dialogProblems(page), [], `player editor at ${size.width}x${size.height}`);
        await screenshot(page, `admin-editor-${size.width}x${size.height}`);
      }
      await page.setViewportSize(SIZES[0]);
      await editor.locator('button:has-text("Сохранить")').click();
      await editor.waitFor({ state: 'detached' });
      assert.equal(await banner(), 'Профиль Steve успешно обновлен');
      assert.match(await row('Steve').textContent(), /steve\.new@tarnhold\.local/);
      const edited = await stateOf('Steve');
      assert.equal(edited.email, 'steve.new@tarnhold.local');
      assert.equal(edited.telegramUsername, 'steve_mc', 'other fields kept');

      // Reset his skin from the editor.
      await row('Steve').locator('button[title="Редактировать профиль игрока"]').click();
      await editor.locator('button:has-text("Сбросить скин")').click();
      const confirm = page.locator('[role=alertdialog]');
      assert.match(await confirm.textContent(), /Скин будет сброшен до стандартного \(Steve\/Alex\)\./);
      await confirm.locator('button:has-text("Подтвердить")').click();
      await confirm.waitFor({ state: 'detached' });
      assert.equal(await banner(), 'Скин игрока сброшен к стандартному');
      assert.equal((await stateOf('Steve')).skinUrl, null);
      await editor.locator('button:has-text("Отмена")').click();

      // The own row cannot be deleted; Newbie can.
      assert.equal(await row('admin').locator('button[title="Нельзя удалить себя"]').isDisabled(), true);
      await row('Newbie').locator('button[title="Удалить аккаунт"]').click();
      await screenshot(page, 'admin-delete-confirm-1180x740');
      await page.locator('[role=alertdialog] button:has-text("Удалить игрока")').click();
      await waitFor(
        page,
        () => document.querySelector('[data-testid=admin-banner-text]')?.textContent === 'Игрок Newbie удален',
        null,
        'delete banner',
      );
      assert.equal(await row('Newbie').count(), 0);
      assert.equal(await stateOf('Newbie'), undefined);
      assert.equal(await panel.locator('[data-testid=player-row]').count(), seed.accounts.length - 1);
    });
  });
});

describe('news carousel with 500 slides', () => {
  it('keeps its dots inside the feed and clear of the arrows, the counter whole, at every size', async () => {
    const many = await startDevserver();
    try {
      const { token } = await login(many.url, 'admin');
      for (let i = 0; i < 500; i++) {
        const res = await fetch(`${many.url}/api/news`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify({ tag: 'ПАТЧ', title: `Новость ${i + 1}`, summary: 'Текст', date: 'сегодня' }),
        });
        if (res.status !== 201) assert.fail(`news ${i + 1}: ${res.status} ${await res.text()}`);
        await res.arrayBuffer();
      }
      await withBrowser({ route: many }, async ({ page }) => {
        await page.goto(`${many.url}/`);
        await waitFor(
          page,
          () => /^\d+ \/ 502$/.test(document.querySelector('[data-testid=news-counter]')?.textContent ?? ''),
          null,
          'the counter of 502 slides',
        );
        for (const size of SIZES) {
          await page.setViewportSize(size);
          const problems = await page.evaluate(() => {
            const box = (el) => el.getBoundingClientRect();
            const feed = box(document.querySelector('[data-testid=news-feed]'));
            const arrows = ['Предыдущая новость', 'Следующая новость'].map((t) =>
              box(document.querySelector(`[title="${t}"]`)),
            );
            const counter = document.querySelector('[data-testid=news-counter]');
            const out = [];
            const dots = [...document.querySelectorAll('[title^="Перейти к слайду"]')];
            if (dots.length > 9) out.push(`${dots.length} dots`);
            for (const el of [...dots, counter]) {
              const b = box(el);
              if (b.left < feed.left || b.right > feed.right || b.top < feed.top || b.bottom > feed.bottom)
                out.push(`${el.title || 'counter'} outside the feed`);
              if (arrows.some((a) => b.right > a.left && b.left < a.right && b.bottom > a.top && b.top < a.bottom))
                out.push(`${el.title || 'counter'} under an arrow`);
            }
            if (counter.scrollWidth > counter.clientWidth + 0.5) out.push('counter cut');
            return out;
          });
          assert.deepEqual(problems, [], `carousel at ${size.width}x${size.height}`);
          await screenshot(page, `news-500-${size.width}x${size.height}`);
        }
      });
    } finally {
      await many.stop();
    }
  });
});
