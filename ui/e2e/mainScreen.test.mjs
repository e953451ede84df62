// Browser runs of the built front end against the dev backend: plain browser and a stand-in desktop shell.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  assertLayout,
  checkPrerequisites,
  injectStandInShell,
  launcherConfig,
  login,
  routeBackend,
  screenshot,
  seed,
  standInCalls,
  startDevserver,
  useSession,
  waitFor,
  withBrowser,
} from './harness.mjs';

// The account card alone: the news feed and the players panel carry DEV badges of their own.
const accountCard = (page) => page.locator('section', { has: page.locator('[data-testid=account-status-dot]') });
const gameServerHost = launcherConfig.game_server.replace(/:\d+$/, '');
const PLAY = 'footer > button:last-child';

let devserver;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
});
after(async () => {
  await devserver?.stop();
});

async function waitText(page, selector, expected, timeout = 10_000) {
  await waitFor(
    page,
    ([sel, text]) => {
      const el = document.querySelector(sel);
      return !!el && el.textContent.trim() === text;
    },
    [selector, expected],
    `${selector} to read "${expected}"`,
    { timeout, seen: () => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? '(missing)', selector) },
  );
}

async function playLabel(page) {
  return (await page.locator(PLAY).textContent()).trim();
}

describe('plain browser', () => {
  it('guest main screen at both window sizes, fonts bundled, Play of a guest opens the sign-in dialog only', async () => {
    for (const size of [
      { width: 1180, height: 740 },
      { width: 1040, height: 660 },
    ]) {
      await withBrowser({ size }, async ({ context, page }) => {
        await routeBackend(context, devserver.url);
        await page.addInitScript(() => {
          new MutationObserver((_, observer) => {
            if (!document.querySelector('[data-testid=server-name]')) return;
            observer.disconnect();
            const faces = [...document.fonts];
            window.__facesAtFirstRender = {
              count: faces.length,
              pending: faces.filter((f) => f.status !== 'loaded').length,
            };
            window.__firstRenderAt = performance.now();
          }).observe(document, { childList: true, subtree: true });
        });
        await page.goto(`${devserver.url}/`);
        assert.equal(await page.title(), 'Tarnhold Launcher');
        assert.equal(await page.getAttribute('html', 'lang'), 'ru');

        await waitText(page, '[data-testid=motd]', seed.server.motd);
        await waitText(page, '[data-testid=server-name]', seed.server.serverName);
        await waitText(page, '[data-testid=online]', `${seed.server.onlinePlayers} / ${seed.server.maxPlayers}`);
        assert.equal(await page.locator('text=Гостевой режим').count(), 1);
        assert.equal(await page.locator('button[title="Скопировать IP сервера"]').textContent(), gameServerHost);

        // Fonts come with the app: the three families load with no outside network.
        const fonts = await page.evaluate(async () => {
          await document.fonts.ready;
          const wanted = ['400 12px "JetBrains Mono"', '800 16px Outfit', '400 14px "Plus Jakarta Sans"'];
          await Promise.all(wanted.map((f) => document.fonts.load(f)));
          return wanted.map((f) => document.fonts.check(f));
        });
        assert.deepEqual(fonts, [true, true, true]);
        // ... and are in before the first render, which then needs no stand-in fonts. The render waits
        // for them at most 500 ms, so on a busy machine a face may still be loading after that bound.
        const atFirstRender = await page.evaluate(() => window.__facesAtFirstRender);
        assert.ok(atFirstRender.count >= 20, `faces known at the first render: ${atFirstRender.count}`);
        // The window's frame is on screen before the app has rendered at all.
        const [paint, render] = await page.evaluate(() => [
          performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
          window.__firstRenderAt,
        ]);
        assert.ok(
          atFirstRender.pending === 0 || render >= 500,
          `${atFirstRender.pending} faces still loading at the first render, ${render} ms after navigation`,
        );
        assert.ok(paint < render, `first contentful paint at ${paint} ms, first render at ${render} ms`);

        // A guest's Play opens the sign-in dialog and starts nothing.
        await page.locator(PLAY).click();
        await page.locator('[role=dialog] h2', { hasText: 'Вход в аккаунт' }).waitFor();
        assert.equal(await playLabel(page), 'ИГРАТЬ');
        assert.equal(await page.locator('[data-testid=progress]').count(), 0);
        await page.locator('[role=dialog] button[title="Закрыть"]').click();
        await page.locator('[role=dialog]').waitFor({ state: 'detached' });

        await assertLayout(page, `guest ${size.width}x${size.height}`);
        await screenshot(page, `guest-${size.width}x${size.height}`);
      });
    }
  });

  it('signed-in player: account card, Play stays at the first step with no host', async () => {
    const session = await login(devserver.url, 'Steve');
    await withBrowser({ size: { width: 1180, height: 740 } }, async ({ context, page }) => {
      await routeBackend(context, devserver.url);
      await useSession(context, session);
      await page.goto(`${devserver.url}/`);
      await page.locator('text=Вайтлист активен').waitFor();
      // Exact: the wardrobe's model buttons name Steve too.
      assert.equal(await page.getByText('Steve', { exact: true }).count(), 1);
      assert.equal(await accountCard(page).locator('text=DEV').count(), 0);

      await page.locator(PLAY).click();
      await waitText(page, '[data-testid=progress-step]', 'Подготовка к запуску игры...');
      await waitText(page, '[data-testid=progress-percent]', '10%');
      assert.equal(await playLabel(page), 'ЗАГРУЗКА...');
      assert.equal(await page.locator(PLAY).isDisabled(), true);
      await assertLayout(page, 'signed-in');
      await screenshot(page, 'signed-in-plain-browser');
    });
  });

  it('pending and administrator accounts fit both window sizes', async () => {
    const newbie = seed.accounts.find((a) => a.status === 'PENDING_TELEGRAM');
    const admin = seed.accounts.find((a) => a.role === 'ADMIN');
    for (const [account, width, height] of [
      [newbie, 1040, 660],
      [admin, 1040, 660],
      [admin, 1180, 740],
    ]) {
      const shot = `${account === admin ? 'admin' : 'pending'}-${width}x${height}`;
      const session = await login(devserver.url, account.username);
      await withBrowser({ size: { width, height } }, async ({ context, page }) => {
        await routeBackend(context, devserver.url);
        await useSession(context, session);
        await page.goto(`${devserver.url}/`);
        await waitText(page, '[data-testid=motd]', seed.server.motd);
        if (account === newbie) {
          await page.locator('text=Вайтлист на проверке').waitFor();
          await waitText(page, '[data-testid=bot-code]', newbie.telegramVerificationCode);
          assert.equal(await playLabel(page), 'ОЖИДАЕТ ВАЙТЛИСТ');
          assert.equal(await page.locator(PLAY).isDisabled(), true);
        } else {
          assert.equal(await page.locator('button:has-text("Игроки")').count(), 1);
          assert.equal(await accountCard(page).locator('text=DEV').count(), 1);
        }
        await assertLayout(page, shot);
        await screenshot(page, shot);
        if (account === admin) {
          // The busiest bottom bar: administrator button, progress and the Play label while loading.
          await page.locator(PLAY).click();
          await waitText(page, '[data-testid=progress-percent]', '10%');
          await assertLayout(page, `${shot} loading`);
          await screenshot(page, `${shot}-loading`);
        }
      });
    }
  });

  it('a narrow page hides the middle of the title bar and still lays out', async () => {
    await withBrowser({ size: { width: 700, height: 660 } }, async ({ context, page }) => {
      await routeBackend(context, devserver.url);
      await page.goto(`${devserver.url}/`);
      await waitText(page, '[data-testid=motd]', seed.server.motd);
      assert.equal(await page.locator('text=Universal Gaming Client').isVisible(), false);
      await screenshot(page, 'narrow-700x660');
    });
    await withBrowser({ size: { width: 1180, height: 740 } }, async ({ page }) => {
      await page.goto(`${devserver.url}/`);
      await page.locator('text=Universal Gaming Client').waitFor({ state: 'visible' });
    });
  });
});

describe('desktop shell (stand-in bridge injected before the page)', () => {
  it('settings, events, progress, console colours, window buttons and launch failures', async () => {
    const session = await login(devserver.url, 'Steve');
    const stored = {
      ram_mb: 6144,
      java_path: '',
      backend_url: devserver.url,
      auto_connect_server: 'play.example.org:25565',
      fullscreen: true,
      profile: 'apex',
    };
    await withBrowser({ size: { width: 1180, height: 740 } }, async ({ context, page }) => {
      const defaultBackendRequests = await routeBackend(context, devserver.url, { offline: true });
      await injectStandInShell(context, stored);
      await useSession(context, session);
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: devserver.url });
      await page.goto(`${devserver.url}/`);

      // The poll starts at the built-in address (offline here) and moves to the stored backend.
      await waitText(page, '[data-testid=motd]', seed.server.motd);
      assert.ok(defaultBackendRequests.some((u) => u.startsWith(launcherConfig.backend_url)));

      let calls = await standInCalls(page);
      const startup = calls.filter((c) => c.name === 'get_settings' || c.kind === 'listen').map((c) => c.name);
      // The window's rest signal is heard after the three streams, a crash after that.
      assert.deepEqual(startup, [
        'get_settings',
        'game:progress',
        'game:log',
        'game:status',
        'window:rest',
        'game:crashed',
      ]);
      // The backend's game server differs from the stored one: saved, with everything else as stored.
      assert.deepEqual(
        calls.filter((c) => c.name === 'save_settings').map((c) => c.args),
        [{ settings: { ...stored, auto_connect_server: seed.server.connectServer } }],
      );
      assert.equal(await page.getAttribute('button[title^="Сборка Apex"]', 'aria-pressed'), 'true');

      // Title bar: dragging from the name, window buttons through the shell's window operations.
      await page.locator('[data-testid=server-name]').dispatchEvent('mousedown', { button: 0 });
      await page.locator('[data-testid=server-name]').click({ button: 'right' });
      await page.locator('button[title="Свернуть"]').click();
      await page.locator('button[title="Развернуть"]').click();
      await page.locator('button[title="Развернуть"]').click();
      await page.locator('button[title="Закрыть"]').click();
      calls = await standInCalls(page);
      assert.deepEqual(
        calls.filter((c) => c.kind === 'window').map((c) => c.name),
        ['startDragging', 'minimize', 'isMaximized', 'maximize', 'isMaximized', 'unmaximize', 'close'],
      );
      assert.ok(!calls.some((c) => ['minimize_window', 'maximize_window', 'close_window'].includes(c.name)));

      await page.locator('button[title="Скопировать IP сервера"]').click();
      await page.locator('[data-testid=copied-icon]').waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), gameServerHost);
      await page.locator('[data-testid=copy-icon]').waitFor({ timeout: 3000 });

      // Play: the launch command with the mapped record, then the host drives the screen.
      await page.locator(PLAY).click();
      calls = await standInCalls(page);
      assert.deepEqual(calls.find((c) => c.name === 'launch_minecraft').args, {
        params: {
          username: session.user.username,
          uuid: session.user.id,
          access_token: session.token,
          ram_mb: 6144,
          java_path: '',
          backend_url: devserver.url,
          profile: 'apex',
        },
      });
      await page.evaluate(() => {
        const host = window.__standIn;
        host.emit('game:status', 'DOWNLOADING');
        host.emit('game:progress', {
          step: 'Синхронизация модов сборки',
          progress: 45,
          currentFile: 'mods/create-1.20.1-0.5.1.f.jar',
        });
        [
          '> Подготовка Java 17...',
          '[main/INFO]: Loading Minecraft 1.20.1 with Forge 47.3.0',
          '[main/WARN]: Mod file without mods.toml',
          '[ERR] Exception in thread "main" java.lang.IllegalStateException',
          '[main/WARN]: then an ERROR in the same line',
          'an error and a warn in lower case',
        ].forEach((line) => host.emit('game:log', line));
      });
      await waitText(page, '[data-testid=progress-step]', 'Синхронизация модов сборки');
      await waitText(page, '[data-testid=progress-percent]', '45%');
      await waitText(page, '[data-testid=progress-file]', 'mods/create-1.20.1-0.5.1.f.jar');
      // The width moves there over a short transition.
      const fillRatio = () =>
        page.evaluate(() => {
          const bar = document.querySelector('[data-testid=progress-fill]');
          return bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width;
        });
      await page
        .waitForFunction(
          () => {
            const bar = document.querySelector('[data-testid=progress-fill]');
            const r = bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width;
            return Math.abs(r - 0.45) < 0.01;
          },
          null,
          { timeout: 3000 },
        )
        .catch(() => {});
      const fill = await fillRatio();
      assert.ok(Math.abs(fill - 0.45) < 0.01, `bar filled to ${fill}`);
      assert.equal(await playLabel(page), 'ЗАГРУЗКА...');
      await assertLayout(page, 'downloading');
      await screenshot(page, 'desktop-downloading');

      await page.locator('button[title="Консоль игры и лог запуска"]').click();
      // Computed colours come in several notations (rgb, oklab); a 1-pixel canvas turns them into RGBA.
      const colours = await page.evaluate(() => {
        const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
        return [...document.querySelectorAll('[data-testid=console-body] > div')].map((d) => {
          ctx.clearRect(0, 0, 1, 1);
          ctx.fillStyle = getComputedStyle(d).color;
          ctx.fillRect(0, 0, 1, 1);
          return [...ctx.getImageData(0, 0, 1, 1).data];
        });
      });
      const grey = [214, 211, 209, 255];
      const emerald90 = [52, 211, 153, 230];
      const amber = [251, 191, 36, 255];
      const red = [248, 113, 113, 255];
      const expected = [grey, emerald90, amber, red, red, grey];
      assert.equal(colours.length, expected.length);
      colours.forEach((c, i) =>
        assert.ok(
          c.every((v, k) => Math.abs(v - expected[i][k]) <= 3),
          `line ${i + 1}: colour ${c} instead of ${expected[i]}`,
        ),
      );
      // New lines while open scroll the body to its end.
      await page.evaluate(() => {
        for (let i = 0; i < 60; i++) window.__standIn.emit('game:log', `[main/INFO]: line ${i}`);
      });
      await page.waitForFunction(() => {
        const b = document.querySelector('[data-testid=console-body]');
        return b.scrollHeight > b.clientHeight && Math.abs(b.scrollTop + b.clientHeight - b.scrollHeight) < 2;
      });
      await screenshot(page, 'desktop-console');
      await page.locator('button[title="Закрыть"]').last().click();

      await page.evaluate(() => {
        window.__standIn.emit('game:progress', { step: 'Запуск игры', progress: 100 });
        window.__standIn.emit('game:status', 'RUNNING');
        window.__standIn.settleLaunch();
      });
      await page.waitForFunction((sel) => document.querySelector(sel).textContent.trim() === 'В ИГРЕ', PLAY);
      await screenshot(page, 'desktop-running');
      await page.evaluate(() => window.__standIn.emit('game:status', 'IDLE'));
      await page.locator('button[title^="Сборка Scout"]').waitFor();

      // A refused launch: the alert with the host's text, back to the profiles.
      const dialog = new Promise((resolve) =>
        page.once('dialog', async (d) => {
          resolve(d.message());
          await d.accept();
        }),
      );
      await page.locator(PLAY).click();
      await page.evaluate(() => window.__standIn.settleLaunch('Failed to spawn Java: No such file or directory'));
      assert.equal(await dialog, 'Ошибка при запуске игры: Failed to spawn Java: No such file or directory');
      await page.locator('button[title^="Сборка Scout"]').waitFor();
      assert.equal(await playLabel(page), 'ИГРАТЬ');

      // A profile choice is saved through the host with its memory.
      await page.locator('button[title^="Сборка Scout"]').click();
      calls = await standInCalls(page);
      assert.deepEqual(calls.filter((c) => c.name === 'save_settings').at(-1).args, {
        settings: { ...stored, auto_connect_server: seed.server.connectServer, profile: 'scout', ram_mb: 3072 },
      });
    });
  });
});
