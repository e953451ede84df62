// Sign-in, registration and settings dialogs of the built front end against the dev backend (plain browser).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  assertLayout,
  checkPrerequisites,
  launcherConfig,
  login,
  routeBackend,
  screenshot,
  seed,
  SIZES,
  startDevserver,
  useSession,
  withBrowser,
} from './harness.mjs';

const PLAY = 'footer > button:last-child';
const DIALOG = '[role=dialog]';

let devserver;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
});
after(async () => {
  await devserver?.stop();
});

/** The launcher's screen in a plain browser, its default backend answered by the dev backend. */
async function openLauncher({ context, page }) {
  const seen = await routeBackend(context, devserver.url);
  await page.goto(`${devserver.url}/`);
  await page.locator('[data-testid=motd]').filter({ hasText: seed.server.motd }).waitFor();
  return seen;
}

const authCalls = (seen) => seen.filter((u) => u.includes('/api/auth/'));

async function fillAuth(page, name, password) {
  await page.locator(`${DIALOG} input[placeholder="Steve"]`).fill(name);
  await page.locator(`${DIALOG} input[type=password]`).fill(password);
}

const submitAuth = (page) => page.locator(`${DIALOG} button[type=submit]`).click();

describe('sign-in and registration dialog', () => {
  it('register a new player, sign out, wrong password, sign in as a seeded player', async () => {
    await withBrowser({ size: SIZES[0] }, async (browser) => {
      const { page } = browser;
      const seen = await openLauncher(browser);

      // A guest's Play opens the dialog and starts nothing.
      await page.locator(PLAY).click();
      await page.locator(DIALOG).waitFor();
      assert.equal((await page.locator(`${DIALOG} h2`).textContent()).trim(), 'Вход в аккаунт');
      assert.equal((await page.locator(PLAY).textContent()).trim(), 'ИГРАТЬ');

      // Empty fields: the page's own check refuses, nothing is sent.
      await submitAuth(page);
      assert.equal(
        await page.locator(`${DIALOG} input[placeholder="Steve"]`).evaluate((el) => el.validity.valueMissing),
        true,
      );
      assert.deepEqual(authCalls(seen), []);

      await page.getByText('Еще нет аккаунта? Зарегистрироваться').click();
      assert.equal((await page.locator(`${DIALOG} h2`).textContent()).trim(), 'Регистрация');
      const name = `E2e_${Date.now().toString(36).slice(-8)}`;
      await fillAuth(page, name, 'e2e-pass-123');
      await submitAuth(page);
      await page.locator(DIALOG).waitFor({ state: 'detached' });

      // Registered and signed in at once: the pending account shows its whitelist card and bot code.
      await page.getByText('Вайтлист на проверке').waitFor();
      const code = (await page.locator('[data-testid=bot-code]').textContent()).trim();
      assert.match(code, /^TH-[A-Z0-9]{6}$/);
      assert.equal((await page.locator(PLAY).textContent()).trim(), 'ОЖИДАЕТ ВАЙТЛИСТ');
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('user')).username), name);

      await page.locator('button[title="Выйти из аккаунта"]').click();
      await page.getByText('Гостевой режим').waitFor();
      await page.getByRole('button', { name: 'Войти', exact: true }).click();
      // Reopened as it was left: register mode, the name typed.
      assert.equal((await page.locator(`${DIALOG} h2`).textContent()).trim(), 'Регистрация');
      assert.equal(await page.locator(`${DIALOG} input[placeholder="Steve"]`).inputValue(), name);

      await page.getByText('Уже есть аккаунт? Войти').click();
      const steve = seed.accounts.find((a) => a.username === 'Steve');
      await fillAuth(page, steve.username, 'not-the-password');
      await submitAuth(page);
      await page.locator(`${DIALOG} [role=alert]`).filter({ hasText: 'Неверный никнейм или пароль' }).waitFor();
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await assertLayout(page, `sign-in error ${size.width}x${size.height}`);
        await screenshot(page, `auth-login-error-${size.width}x${size.height}`);
      }
      await page.setViewportSize(SIZES[0]);

      await fillAuth(page, steve.username, steve.password);
      await submitAuth(page);
      await page.locator(DIALOG).waitFor({ state: 'detached' });
      await page.getByText('Вайтлист активен').waitFor();
      assert.equal(await page.getByText(steve.username, { exact: true }).count(), 1);
      assert.equal(await page.getByText('Вайтлист на проверке').count(), 0);
      assert.equal((await page.locator(PLAY).textContent()).trim(), 'ИГРАТЬ');
    });
  });

  it('both modes fit both window sizes', async () => {
    for (const size of SIZES) {
      await withBrowser({ size }, async (browser) => {
        const { page } = browser;
        await openLauncher(browser);
        await page.getByRole('button', { name: 'Войти', exact: true }).click();
        await page.locator(DIALOG).waitFor();
        await assertLayout(page, `sign-in ${size.width}x${size.height}`);
        await screenshot(page, `auth-login-${size.width}x${size.height}`);
        await page.getByText('Еще нет аккаунта? Зарегистрироваться').click();
        await assertLayout(page, `registration ${size.width}x${size.height}`);
        await screenshot(page, `auth-register-${size.width}x${size.height}`);
      });
    }
  });
});

describe('settings dialog', () => {
  it('a player sees no administrator section and causes no backend call on save', async () => {
    for (const size of SIZES) {
      await withBrowser({ size }, async (browser) => {
        const { context, page } = browser;
        await useSession(context, await login(devserver.url, 'Steve'));
        const seen = await openLauncher(browser);
        await page.locator('button[title="Настройки памяти и Java"]').click();
        await page.locator(DIALOG).waitFor();
        assert.equal(await page.getByText('Параметры администратора (Скрыто от игроков)').count(), 0);
        assert.equal((await page.locator('[data-testid=ram-label]').textContent()).trim(), '4.0 GB (4096 MB)');
        await assertLayout(page, `player settings ${size.width}x${size.height}`);
        await screenshot(page, `settings-player-${size.width}x${size.height}`);

        await page.locator(`${DIALOG} button`).filter({ hasText: 'Apex' }).click();
        await page.locator(`${DIALOG} input[type=range]`).fill('5120');
        assert.equal((await page.locator('[data-testid=ram-label]').textContent()).trim(), '5.0 GB (5120 MB)');
        const before = seen.length;
        await page.getByRole('button', { name: 'Сохранить' }).click();
        await page.locator(DIALOG).waitFor({ state: 'detached' });
        assert.equal(await page.locator('button[title^="Сборка Apex"]').getAttribute('aria-pressed'), 'true');
        assert.deepEqual(
          seen.slice(before).filter((u) => u.includes('/api/admin/')),
          [],
        );
      });
    }
  });

  it('an administrator changes the game server address: the backend reports it, the next poll brings it back', async () => {
    await withBrowser({ size: SIZES[1] }, async (browser) => {
      const { context, page } = browser;
      await useSession(context, await login(devserver.url, 'admin'));
      await openLauncher(browser);
      await page.locator('button[title="Настройки памяти и Java"]').click();
      await page.locator(DIALOG).waitFor();
      await page.getByText('Параметры администратора (Скрыто от игроков)').waitFor();
      const serverField = page.locator(`${DIALOG} input[placeholder="192.168.1.10:25565"]`);
      const backendField = page.locator(`${DIALOG} input[placeholder="${launcherConfig.backend_url}"]`);
      assert.equal(await backendField.inputValue(), launcherConfig.backend_url);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await assertLayout(page, `admin settings ${size.width}x${size.height}`);
        await screenshot(page, `settings-admin-${size.width}x${size.height}`);
      }

      const address = `10.${Date.now() % 200}.7.9:25570`;
      await serverField.fill(`  ${address} `);
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await page.locator(DIALOG).waitFor({ state: 'detached' });

      const info = await (await fetch(`${devserver.url}/api/server/info`)).json();
      assert.equal(info.connectServer, address);

      // The next status poll (10 s) reports the trimmed address; the settings take it over from there.
      await page.waitForFunction(
        (url) => performance.getEntriesByType('resource').filter((e) => e.name.startsWith(url)).length >= 2,
        `${launcherConfig.backend_url}/api/server/info`,
        { timeout: 30_000 },
      );
      await page.locator('button[title="Настройки памяти и Java"]').click();
      await page.waitForFunction(
        (value) => document.querySelector('[role=dialog] input[placeholder="192.168.1.10:25565"]')?.value === value,
        address,
        { timeout: 30_000 },
      );
    });
  });

  it('a server address the backend refuses keeps the dialog open with its reason and changes nothing', async () => {
    await withBrowser({ size: SIZES[1] }, async (browser) => {
      const { context, page } = browser;
      await useSession(context, await login(devserver.url, 'admin'));
      await openLauncher(browser);
      const before = (await (await fetch(`${devserver.url}/api/server/info`)).json()).connectServer;
      await page.locator('button[title="Настройки памяти и Java"]').click();
      const serverField = page.locator(`${DIALOG} input[placeholder="192.168.1.10:25565"]`);
      await serverField.fill('bad address:25565');
      await page.getByRole('button', { name: 'Сохранить' }).click();
      const alert = page.locator(`${DIALOG} [role=alert]`);
      await alert.waitFor();
      assert.equal((await alert.textContent()).trim(), 'Укажите адрес игрового сервера в виде host:port');
      assert.equal(await serverField.inputValue(), 'bad address:25565');
      const info = await (await fetch(`${devserver.url}/api/server/info`)).json();
      assert.equal(info.connectServer, before);
      await page.screenshot({ path: '/tmp/settings-refused-1040x660.png' });
      await assertLayout(page, 'settings refusal');

      await page.getByRole('button', { name: 'Отмена' }).click();
      await page.locator(DIALOG).waitFor({ state: 'detached' });
      await page.locator('button[title="Настройки памяти и Java"]').click();
      assert.equal(await serverField.inputValue(), before);
      assert.equal(await page.locator(`${DIALOG} [role=alert]`).count(), 0);
    });
  });

  it('a save still waiting for the backend when the dialog is cancelled and opened again leaves the new edits alone', async () => {
    await withBrowser({ size: SIZES[0] }, async (browser) => {
      const { context, page } = browser;
      await useSession(context, await login(devserver.url, 'admin'));
      await openLauncher(browser);
      // The push waits until the test lets it through to the dev backend.
      let release;
      const held = new Promise((r) => (release = r));
      let arrived;
      const pushed = new Promise((r) => (arrived = r));
      await context.route('**/api/admin/server-config', async (route) => {
        arrived();
        await held;
        await route.fallback();
      });
      await page.locator('button[title="Настройки памяти и Java"]').click();
      const serverField = page.locator(`${DIALOG} input[placeholder="192.168.1.10:25565"]`);
      const address = `10.${Date.now() % 200}.8.8:25571`;
      await serverField.fill(address);
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await pushed;
      await page.getByRole('button', { name: 'Отмена' }).click();
      await page.locator(DIALOG).waitFor({ state: 'detached' });

      await page.locator('button[title="Настройки памяти и Java"]').click();
      const javaField = page.locator(`${DIALOG} input[placeholder="Автоопределение (Temurin / Oracle JDK 17)"]`);
      await javaField.fill('/typed/after/cancel/java');
      const answered = page.waitForResponse('**/api/admin/server-config');
      release();
      await (await answered).finished();
      // The page has read the reply once two frames have passed after it arrived.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.locator(DIALOG).count(), 1, 'the reopened dialog stays open');
      assert.equal(await javaField.inputValue(), '/typed/after/cancel/java');
      const info = await (await fetch(`${devserver.url}/api/server/info`)).json();
      assert.equal(info.connectServer, address, 'the backend took the push it was sent');
    });
  });
});
