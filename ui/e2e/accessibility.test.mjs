// Keyboard and screen-reader use of the built front end against the dev backend: a whole session by keyboard
// alone, focus held by every dialog, and axe-core's serious and critical findings on every screen and dialog.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  axeFindings,
  checkPrerequisites,
  focused,
  injectStandInShell,
  login,
  routeBackend,
  seed,
  SIZES,
  standInCalls,
  startDevserver,
  tabTo,
  waitFor,
  withBrowser,
} from './harness.mjs';

const HOST_SETTINGS = {
  ram_mb: 4096,
  java_path: '',
  backend_url: 'http://127.0.0.1:1',
  auto_connect_server: 'play.example.test:25565',
  fullscreen: false,
  profile: 'vanguard',
};

let devserver;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
});
after(async () => {
  await devserver?.stop();
});

/** Counts every pointer press the page sees, so a journey can show it used none. */
async function countPointerPresses(context) {
  await context.addInitScript(() => {
    window.__pointerPresses = 0;
    for (const type of ['pointerdown', 'mousedown', 'touchstart'])
      document.addEventListener(type, () => (window.__pointerPresses += 1), true);
  });
}

const byName = (name) => (f) => f.name === name;
const account = (name) => seed.accounts.find((a) => a.username === name);

async function openLauncher({ context, page }, { shell = false } = {}) {
  await routeBackend(context, devserver.url);
  if (shell) await injectStandInShell(context, { ...HOST_SETTINGS, backend_url: devserver.url });
  await page.goto(`${devserver.url}/`);
  await page.locator('[data-testid=motd]').filter({ hasText: seed.server.motd }).waitFor();
}

describe('keyboard alone', () => {
  it('signs in, changes the profile in the settings and approves a player, never leaving an open dialog', async () => {
    await withBrowser({ size: SIZES[0] }, async (browser) => {
      const { context, page } = browser;
      await countPointerPresses(context);
      await openLauncher(browser, { shell: true });
      const admin = account('admin');

      // The sign-in dialog: opened by Enter, its first field takes the focus.
      await tabTo(page, byName('Войти'), '"Войти"');
      await page.keyboard.press('Enter');
      await page.locator('[role=dialog]').waitFor();
      let now = await focused(page);
      assert.deepEqual([now.tag, now.inDialog], ['input', true], 'the first field has the focus');
      await page.keyboard.type(admin.username);
      await tabTo(page, (f) => f.type === 'password', 'the password field');
      await page.keyboard.type(admin.password);

      // Round the dialog both ways: the focus stays inside, the cross is reachable.
      await tabTo(page, byName('Закрыть'), 'the close cross');
      await tabTo(page, (f) => f.type === 'password', 'the password field again', { back: true });
      await page.keyboard.press('Enter');
      await page.locator('[role=dialog]').waitFor({ state: 'detached' });
      await page.getByText(admin.username, { exact: true }).first().waitFor();

      // Settings: a profile card by keyboard, then save; the focus comes back to the gear.
      await tabTo(page, byName('Настройки памяти и Java'), 'the settings button');
      await page.keyboard.press('Enter');
      await page.locator('#settings-title').waitFor();
      assert.equal((await focused(page)).inDialog, true);
      await tabTo(page, (f) => f.tag === 'button' && f.name.startsWith('Apex'), 'the Apex card');
      await page.keyboard.press('Space');
      await tabTo(page, (f) => f.name === 'Сохранить', '"Сохранить"');
      await page.keyboard.press('Enter');
      await page.locator('#settings-title').waitFor({ state: 'detached' });
      now = await focused(page);
      assert.equal(now.name, 'Настройки памяти и Java', 'focus back on the control that opened the dialog');
      const saved = (await standInCalls(page)).filter((c) => c.name === 'save_settings').at(-1);
      assert.deepEqual([saved?.args.settings.profile, saved?.args.settings.ram_mb], ['apex', 6144]);

      // Players: approve the waiting player from the keyboard.
      await tabTo(page, byName('Панель управления игроками (Вайтлисты, роли, профили)'), '"Игроки"');
      await page.keyboard.press('Enter');
      await page.locator('[data-testid=player-row][data-player=Newbie]').waitFor();
      assert.equal((await focused(page)).inDialog, true);
      await tabTo(page, byName('Одобрить в вайтлист'), '"Одобрить" of the waiting player', { limit: 80 });
      const row = await page.evaluate(() => document.activeElement?.closest('[data-player]')?.dataset.player);
      assert.equal(row, 'Newbie');
      await page.keyboard.press('Enter');
      await waitFor(
        page,
        () => document.querySelector('[data-testid=admin-banner]')?.dataset.kind === 'success',
        undefined,
        'the approval banner',
      );
      assert.equal(await page.evaluate(() => window.__pointerPresses), 0, 'no pointer press on the way');
    });
  });
});

/** Opens each dialog from the keyboard and checks it takes the focus, keeps it round a full lap, and gives it back. */
describe('dialogs hold the keyboard focus', () => {
  const DIALOGS = [
    ['settings', 'Настройки памяти и Java', '#settings-title'],
    ['console', 'Консоль игры и лог запуска', '#console-title'],
    ['news editor', 'Добавить новый слайд с фоном', '[role=dialog][aria-label="Добавить слайд обновления"]'],
    ['slide deletion', 'Удалить этот слайд', '[role=alertdialog]'],
    ['players', 'Панель управления игроками (Вайтлисты, роли, профили)', '[data-testid=admin-panel]'],
  ];
  it(`${DIALOGS.map((d) => d[0]).join(', ')}: focus in, a lap each way inside, focus back`, async () => {
    const session = await login(devserver.url, 'admin');
    await withBrowser({ session }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser);
      for (const [what, opener, marker] of DIALOGS) {
        await tabTo(page, byName(opener), `the button of the ${what}`);
        await page.keyboard.press('Enter');
        await page.locator(marker).first().waitFor();
        const first = await focused(page);
        assert.equal(first.inDialog, true, `${what}: focus moved into the dialog`);
        const count = await page.evaluate(
          () =>
            [...document.querySelectorAll('[role=dialog], [role=alertdialog]')]
              .at(-1)
              .querySelectorAll('button:not([disabled]), input:not([disabled]), select, textarea, [tabindex="0"]')
              .length,
        );
        for (const back of [false, true]) {
          for (let i = 0; i < count + 2; i++) {
            await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
            const now = await focused(page);
            assert.equal(now.inDialog, true, `${what}: focus left the dialog for "${now.name}"`);
          }
        }
        await tabTo(page, (f) => f.name === 'Закрыть' || f.name === 'Отмена', `the way out of the ${what}`);
        await page.keyboard.press('Enter');
        await page.locator(marker).first().waitFor({ state: 'detached' });
        assert.equal((await focused(page)).name, opener, `${what}: focus back on its button`);
      }
    });
  });
  it('the player editor over the players panel, and a confirmation over the editor, each give the focus back to their opener', async () => {
    const session = await login(devserver.url, 'admin');
    await withBrowser({ session }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser);
      const inRow = (player, name) => (f) => f.name === name && f.row === player;
      const where = async () => ({
        ...(await focused(page)),
        row: await page.evaluate(() => document.activeElement?.closest('[data-player]')?.dataset.player ?? null),
      });
      const tabToRow = async (player, name) => {
        for (let i = 0; i < 80; i++) {
          await page.keyboard.press('Tab');
          const now = await where();
          assert.notEqual(now.inDialog, false, `focus left the players panel for "${now.name}"`);
          if (inRow(player, name)(now)) return;
        }
        assert.fail(`Tab never reached ${name} of ${player}`);
      };
      await tabTo(page, byName('Панель управления игроками (Вайтлисты, роли, профили)'), '"Игроки"');
      await page.keyboard.press('Enter');
      await page.locator('[data-player=Steve]').waitFor();
      await tabToRow('Steve', 'Редактировать профиль игрока');
      await page.keyboard.press('Enter');
      await page.getByText('Редактировать: Steve').waitFor();
      let now = await focused(page);
      assert.deepEqual([now.tag, now.inDialog], ['input', true], "the editor's first field has the focus");

      await tabTo(page, byName('Сбросить скин'), '"Сбросить скин"');
      await page.keyboard.press('Enter');
      await page.locator('[role=alertdialog]').waitFor();
      now = await focused(page);
      assert.deepEqual([now.name, now.dialog], ['Отмена', 'Сбросить скин игрока?'], 'the confirmation holds the focus');
      await tabTo(page, byName('Отмена'), 'a lap round the confirmation', { limit: 3 });
      await page.keyboard.press('Enter');
      await page.locator('[role=alertdialog]').waitFor({ state: 'detached' });
      assert.equal((await focused(page)).name, 'Сбросить скин', 'back on the reset button');

      await tabTo(page, byName('Отмена'), 'the editor\'s "Отмена"');
      await page.keyboard.press('Enter');
      await page.getByText('Редактировать: Steve').waitFor({ state: 'detached' });
      now = await where();
      assert.deepEqual([now.name, now.row], ['Редактировать профиль игрока', 'Steve'], "back on the row's edit button");
    });
  });
});

describe('axe-core', () => {
  it('finds nothing serious on the guest screen, the sign-in dialog and the registration form', async () => {
    await withBrowser({ size: SIZES[1] }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser);
      assert.deepEqual(await axeFindings(page), [], 'guest screen');
      await page.getByText('Войти', { exact: true }).first().click();
      await page.locator('[role=dialog]').waitFor();
      assert.deepEqual(await axeFindings(page), [], 'sign-in dialog');
      await page.getByText('Еще нет аккаунта? Зарегистрироваться').click();
      assert.deepEqual(await axeFindings(page), [], 'registration form');
    });
  });

  it('finds nothing serious on the administrator screen and in each of its dialogs', async () => {
    const session = await login(devserver.url, 'admin');
    await withBrowser({ session }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser);
      const check = async (what) => assert.deepEqual(await axeFindings(page), [], what);
      const open = async (title, marker) => {
        await page.locator(`[title="${title}"]`).first().click();
        await page.locator(marker).first().waitFor();
      };
      const cancel = () => page.getByText('Отмена', { exact: true }).last().click();
      await check('administrator screen');

      await open('Настройки памяти и Java', '#settings-title');
      await check('settings dialog');
      await cancel();
      await open('Консоль игры и лог запуска', '#console-title');
      await check('console');
      await page.locator('[role=dialog] [title="Закрыть"]').click();
      await open('Добавить новый слайд с фоном', '[role=dialog]');
      await check('news editor');
      await cancel();
      await open('Удалить этот слайд', '[role=alertdialog]');
      await check('slide deletion');
      await cancel();
      await open('Панель управления игроками (Вайтлисты, роли, профили)', '[data-testid=player-row]');
      await check('players panel');
      await page.locator('[data-player=Steve] [title="Редактировать профиль игрока"]').click();
      await page.getByText('Редактировать: Steve').waitFor();
      await check('player editor');
      await page.getByText('Сбросить скин').click();
      await page.locator('[role=alertdialog]').waitFor();
      await check('skin reset confirmation');
      await cancel();
      await cancel();
      await page.locator('[data-player=Steve] [title="Удалить аккаунт"]').click();
      await page.locator('[role=alertdialog]').waitFor();
      await check('player deletion');
    });
  });
});

describe('axe-core on the waiting player and a filled console', () => {
  it('finds nothing serious with the whitelist card shown, nor in a console full of coloured lines', async () => {
    // A player of its own: the keyboard journey approves the seeded waiting one.
    const res = await fetch(`${devserver.url}/api/auth/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: `Axe_${Date.now().toString(36).slice(-6)}`, password: 'axe-pass-123' }),
    });
    const session = await res.json();
    assert.equal(session.user?.status, 'PENDING_TELEGRAM', JSON.stringify(session));
    await withBrowser({ session }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser, { shell: true });
      await page.locator('[data-testid=bot-code]').waitFor();
      assert.deepEqual(await axeFindings(page), [], 'waiting player screen');
      await page.evaluate(() => {
        for (const line of ['[INFO] loading', '[WARN] slow', '[ERR] Exception in thread', 'plain output'])
          window.__standIn.emit('game:log', line);
        window.__standIn.emit('game:status', 'RUNNING');
      });
      await page.locator('[title="Консоль игры и лог запуска"]').click();
      await page.locator('[data-testid=console-body] div').first().waitFor();
      assert.deepEqual(await axeFindings(page), [], 'console with lines');
      await page.locator('[title="Остановить игру"]').click();
      // The pointer rests on the confirmation, as after a click: checked with its hover colour settled.
      await page.locator('[data-testid=stop-game-confirm]').hover();
      await waitFor(
        page,
        () => document.querySelector('[data-testid=stop-game-confirm]').getAnimations().length === 0,
        null,
        'the confirmation to settle',
      );
      assert.deepEqual(await axeFindings(page), [], 'console asking to stop the game');
    });
  });
});

describe('less motion', () => {
  it('stops the pulses and the slide transitions when the system asks, live, and keeps the 7 s advance', async () => {
    await withBrowser({ size: SIZES[0] }, async (browser) => {
      const { page } = browser;
      await openLauncher(browser);
      const look = () =>
        page.evaluate(() => ({
          motion: document.documentElement.dataset.motion ?? null,
          pulse: getComputedStyle(document.querySelector('.animate-pulse')).animationName,
          pill: getComputedStyle(document.querySelector('.slide-pill')).transitionDuration,
        }));
      assert.deepEqual(await look(), { motion: null, pulse: 'pulse', pill: '0.15s' });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await waitFor(page, () => document.documentElement.dataset.motion === 'reduce', undefined, 'the still look');
      assert.deepEqual(await look(), { motion: 'reduce', pulse: 'none', pill: '0s' });
      // A busy spinner keeps turning: a still one reads as a hung screen.
      const spin = await page.evaluate(() => {
        const el = document.createElement('span');
        el.className = 'animate-spin';
        document.body.append(el);
        const name = getComputedStyle(el).animationName;
        el.remove();
        return name;
      });
      assert.equal(spin, 'spin');
      // The slides still change by themselves, only without their transitions.
      const first = await page.locator('[data-testid=news-counter]').textContent();
      await waitFor(
        page,
        (was) => document.querySelector('[data-testid=news-counter]').textContent !== was,
        first,
        'the next slide',
      );
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await waitFor(page, () => document.documentElement.dataset.motion === undefined, undefined, 'motion again');
    });
  });
});
