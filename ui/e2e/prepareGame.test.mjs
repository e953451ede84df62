// The background preparation in the built front end under a stand-in desktop shell: when the page asks for it,
// the quiet line under Play in its three states at both window sizes (nothing else on the screen moves), and
// the settings switch that turns it off.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  assertLayout,
  checkPrerequisites,
  injectStandInShell,
  login,
  routeBackend,
  screenshot,
  seed,
  SIZES,
  standInCalls,
  startDevserver,
  waitFor,
  withBrowser,
} from './harness.mjs';

const FIRST_MS = 20_000;
const EVERY_MS = 30 * 60_000;
const LINE = '[data-testid=prepare-line]';

let devserver;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
});
after(async () => {
  await devserver?.stop();
});

const prepareCalls = async (page) => (await standInCalls(page)).filter((c) => c.name === 'prepare_game');

/** Where every box of the bottom bar and of the two columns sits, the line itself left out. */
const boxes = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('main > div, footer, footer *')]
      .filter((el) => !el.closest('[data-testid=prepare-line]'))
      .map((el) => {
        const r = el.getBoundingClientRect();
        return `${el.tagName} ${r.x},${r.y} ${r.width}x${r.height}`;
      }),
  );

async function lineReads(page, text) {
  await waitFor(
    page,
    ([sel, want]) => document.querySelector(sel)?.textContent === want,
    [LINE, text],
    `the line under Play to read "${text}"`,
    { seen: () => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? '(no line)', LINE) },
  );
}

async function untilCalls(page, n) {
  await waitFor(
    page,
    (count) => window.__standIn.calls.filter((c) => c.name === 'prepare_game').length >= count,
    n,
    `prepare_game call number ${n}`,
  );
}

describe('ready before Play', () => {
  for (const size of SIZES) {
    it(`the line under Play at ${size.width}×${size.height}: progress, ready, failed; nothing else moves`, async () => {
      const session = await login(devserver.url, 'Steve');
      await withBrowser({ size, session }, async ({ context, page }) => {
        await routeBackend(context, devserver.url);
        await injectStandInShell(context, {
          ram_mb: 4096,
          java_path: '',
          backend_url: devserver.url,
          auto_connect_server: 'play.example.test:25565',
          fullscreen: false,
          profile: 'scout',
        });
        await page.clock.install();
        await page.goto(`${devserver.url}/`);
        await page.locator('[data-testid=motd]').filter({ hasText: seed.server.motd }).waitFor();
        const still = await boxes(page);
        const tag = `prepare-${size.width}x${size.height}`;
        await screenshot(page, `${tag}-before`);
        assert.deepEqual(await prepareCalls(page), [], 'nothing before 20 s');

        await page.clock.fastForward(FIRST_MS);
        await untilCalls(page, 1);
        assert.deepEqual((await prepareCalls(page))[0].args, {
          profile: 'scout',
          backendUrl: devserver.url,
          javaPath: '',
        });

        const emit = (event, payload) => page.evaluate(([e, p]) => window.__standIn.emit(e, p), [event, payload]);
        const states = [
          ['progress', 'prepare:progress', { step: 'Моды', done: 12, total: 40, file: 'mods/a.jar' }],
          ['ready', 'prepare:done', { fetched: 12, checked: 40 }],
        ];
        const texts = { progress: 'Подготовка обновления: 12 из 40 файлов', ready: 'Игра готова к запуску' };
        for (const [name, event, payload] of states) {
          await emit(event, payload);
          await lineReads(page, texts[name]);
          await screenshot(page, `${tag}-${name}`);
          assert.deepEqual(await boxes(page), still, `${name}: something moved`);
          await assertLayout(page, name);
        }

        await page.clock.fastForward(EVERY_MS);
        await untilCalls(page, 2);
        await emit('prepare:failed', { reason: 'Сервер файлов не ответил (HTTP 503)' });
        await lineReads(page, 'Подготовка не удалась — всё скачается при запуске');
        assert.equal(await page.getAttribute(LINE, 'title'), 'Сервер файлов не ответил (HTTP 503)');
        await screenshot(page, `${tag}-failed`);
        assert.deepEqual(await boxes(page), still, 'failed: something moved');
        await assertLayout(page, 'failed');
      });
    });
  }

  it('the switch in the settings turns it off, and the choice outlives a reload', async () => {
    const session = await login(devserver.url, 'Steve');
    await withBrowser({ session }, async ({ context, page }) => {
      await routeBackend(context, devserver.url);
      await injectStandInShell(context, {
        ram_mb: 4096,
        java_path: '',
        backend_url: devserver.url,
        auto_connect_server: 'play.example.test:25565',
        fullscreen: false,
        profile: 'vanguard',
      });
      await page.clock.install();
      await page.goto(`${devserver.url}/`);
      await page.locator('[data-testid=motd]').filter({ hasText: seed.server.motd }).waitFor();

      await page.click('button[title="Настройки памяти и Java"]');
      const box = page.getByRole('checkbox', { name: 'Готовить игру заранее' });
      assert.equal(await box.isChecked(), true, 'on by default');
      await box.focus();
      await page.keyboard.press('Space');
      assert.equal(await box.isChecked(), false, 'the keyboard switches it');
      await screenshot(page, 'prepare-switch-off');
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await page.locator('[role=dialog]').waitFor({ state: 'detached' });

      const saved = (await standInCalls(page)).filter((c) => c.name === 'save_settings');
      assert.deepEqual(Object.keys(saved.at(-1).args.settings).sort(), [
        'auto_connect_server',
        'backend_url',
        'fullscreen',
        'java_path',
        'profile',
        'ram_mb',
      ]);

      await page.reload();
      await page.locator('[data-testid=motd]').filter({ hasText: seed.server.motd }).waitFor();
      await page.clock.fastForward(FIRST_MS + EVERY_MS);
      await page.click('button[title="Настройки памяти и Java"]');
      assert.equal(await box.isChecked(), false, 'still off after a reload');
      assert.deepEqual(await prepareCalls(page), []);
    });
  });
});
