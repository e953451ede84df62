// The wardrobe in Chromium against the dev backend: seeded textures on the 3D model, uploads that the
// backend keeps, the PNG check, and a panel that still works when the browser has no WebGL.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { encodePng } from '../../devserver/fixtures/textures/make-textures.mjs';
import {
  checkPrerequisites,
  injectStandInShell,
  layoutProblems,
  login,
  resultsDir,
  routeBackend,
  screenshot,
  startDevserver,
  until,
  withBrowser,
} from './harness.mjs';

const PANEL = '[data-testid=skin-panel]';
const CANVAS = '[data-testid=skin-canvas]';

let devserver;
let files;
before(async () => {
  checkPrerequisites();
  devserver = await startDevserver();
  files = mkdtempSync(join(tmpdir(), 'tarnhold-e2e-wardrobe-'));
});
after(async () => {
  await devserver?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

/** A texture of one flat colour, so its pixels are easy to find on the model. */
function flatPng(name, width, height, [r, g, b]) {
  const px = new Uint8Array(width * height * 4);
  for (let i = 0; i < px.length; i += 4) px.set([r, g, b, 255], i);
  const file = join(files, name);
  writeFileSync(file, encodePng({ width, height, px }));
  return file;
}

/** Pixels of the 3D canvas close to `hex`, read off a screenshot of the page (the model is lit, so a fuzz). */
async function pixelsLike(page, hex) {
  const shot = join(files, `canvas-${Date.now()}.png`);
  await page.locator(CANVAS).screenshot({ path: shot });
  const count = execFileSync('convert', [
    shot,
    '-alpha',
    'off',
    '-fuzz',
    '22%',
    '-fill',
    'white',
    '-opaque',
    hex,
    '-fill',
    'black',
    '+opaque',
    'white',
    '-format',
    '%[fx:int(mean*w*h+0.5)]',
    'info:',
  ]).toString();
  return Number(count);
}

async function waitPixels(page, hex, label, least = 200) {
  let seen = 0;
  for (let i = 0; i < 60 && seen < least; i++) {
    seen = await pixelsLike(page, hex);
    if (seen < least) await page.waitForTimeout(500);
  }
  if (seen < least) await page.locator(CANVAS).screenshot({ path: join(resultsDir, `wardrobe-canvas-failed.png`) });
  assert.ok(seen >= least, `${label}: only ${seen} pixels like ${hex} on the model`);
}

// The stored settings name the dev backend itself: Chromium does not hand file uploads to a routed request,
// so uploads could not go through the stand-in for the built-in backend address.
async function signedIn(browser, username) {
  const session = await login(devserver.url, username);
  await injectStandInShell(browser.context, {
    ram_mb: 4096,
    java_path: '',
    backend_url: devserver.url,
    auto_connect_server: '127.0.0.1:25565',
    fullscreen: false,
    profile: 'vanguard',
  });
  await routeBackend(browser.context, devserver.url);
  const seen = [];
  browser.page.on('request', (r) => seen.push(r.url()));
  // The default skin's service is outside; there is no network here.
  await browser.context.route(/textures\.minecraft\.net/, (route) => route.abort('internetdisconnected'));
  // Signed in the way the launcher keeps a session, once: later reloads keep what the page stored.
  await browser.page.goto(`${devserver.url}/`);
  await browser.page.evaluate(
    ([token, user]) => {
      localStorage.setItem('token', token);
      localStorage.setItem('user', user);
    },
    [session.token, JSON.stringify(session.user)],
  );
  await browser.page.reload();
  await browser.page.locator(PANEL).waitFor();
  return { session, seen };
}

async function me(token) {
  const res = await fetch(`${devserver.url}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } });
  return res.json();
}

describe('wardrobe', () => {
  it('uploads a skin and a cape that the backend keeps and a reload shows; refuses a file that is not a PNG', async () => {
    const skin = flatPng('magenta-skin.png', 64, 64, [255, 0, 255]);
    const cape = flatPng('cyan-cape.png', 64, 32, [0, 255, 255]);
    const text = join(files, 'notes.txt');
    writeFileSync(text, 'not an image');

    await withBrowser({ size: { width: 1180, height: 740 } }, async (browser) => {
      const { page } = browser;
      const { session, seen } = await signedIn(browser, 'Steve');
      const alerts = [];
      page.on('dialog', (d) => {
        alerts.push(d.message());
        d.accept();
      });

      await page.setInputFiles('[data-testid=skin-file]', skin);
      await page.getByText('Скин обновлен!').waitFor();
      await page.setInputFiles('[data-testid=cape-file]', cape);
      await page.getByText('Плащ установлен!').waitFor();
      assert.deepEqual(alerts, []);

      // The backend holds both files, and the page's stored record names them.
      const record = await me(session.token);
      assert.match(record.skinUrl, /^\/textures\/skins\/.+\.png$/);
      assert.match(record.capeUrl, /^\/textures\/capes\/.+\.png$/);
      for (const [url, file] of [
        [record.skinUrl, skin],
        [record.capeUrl, cape],
      ]) {
        const served = Buffer.from(await (await fetch(devserver.url + url)).arrayBuffer());
        assert.ok(served.equals(execFileSync('cat', [file])), `${url} holds the uploaded file`);
      }
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('user')));
      assert.equal(stored.skinUrl, devserver.url + record.skinUrl);
      assert.equal(stored.capeUrl, devserver.url + record.capeUrl);

      await page.reload();
      await page.locator(PANEL).waitFor();
      await waitPixels(page, '#ff00ff', 'skin after reload');
      // The cape hangs at the back: turn the model round by dragging across it.
      const box = await page.locator(CANVAS).boundingBox();
      await page.mouse.move(box.x + box.width / 2 - 60, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 90, box.y + box.height / 2, { steps: 12 });
      await page.mouse.up();
      await waitPixels(page, '#00ffff', 'cape after reload');
      await screenshot(page, 'wardrobe-uploaded');

      // A text file never leaves the page.
      const uploadsBefore = seen.filter((u) => u.includes('/api/user/skin')).length;
      await page.setInputFiles('[data-testid=skin-file]', text);
      await until(page, () => alerts.length > 0, 'the PNG alert');
      assert.deepEqual(alerts, ['Пожалуйста, выберите файл в формате PNG.']);
      assert.equal(seen.filter((u) => u.includes('/api/user/skin')).length, uploadsBefore);
      assert.equal((await me(session.token)).skinUrl, record.skinUrl);
    });
  });

  it("shows the seeded player's skin on the model at both window sizes, also beside the whitelist card", async () => {
    for (const size of [
      { width: 1180, height: 740 },
      { width: 1040, height: 660 },
    ]) {
      await withBrowser({ size }, async (browser) => {
        const { page } = browser;
        await signedIn(browser, 'Newbie');
        await page.getByText('Вайтлист на проверке').waitFor();
        // The seeded scout wears an emerald tunic; her model is the slim one.
        await waitPixels(page, '#10b981', `seeded skin ${size.width}x${size.height}`);
        assert.equal(await page.getByText('Slim 3px (Alex)').getAttribute('aria-pressed'), 'true');
        assert.deepEqual(await layoutProblems(page), [], `layout ${size.width}x${size.height}`);
        await screenshot(page, `wardrobe-newbie-${size.width}x${size.height}`);
      });
    }
  });

  it('without WebGL the panel has no preview but uploads still work', async () => {
    const cape = flatPng('plain-cape.png', 64, 32, [200, 160, 40]);
    await withBrowser({ size: { width: 1180, height: 740 } }, async (browser) => {
      const { page, context } = browser;
      await context.addInitScript(() => {
        const original = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
          return /webgl/.test(kind) ? null : original.call(this, kind, ...rest);
        };
      });
      const consoleErrors = [];
      page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
      const { session } = await signedIn(browser, 'admin');
      await until(
        page,
        () => consoleErrors.some((t) => t.startsWith('Failed to initialize 3D skin viewer:')),
        'the viewer failure in the console',
      );
      await page.setInputFiles('[data-testid=cape-file]', cape);
      await page.getByText('Плащ установлен!').waitFor();
      await page.getByText('Бег').click();
      assert.equal(await page.getByText('Покой').getAttribute('aria-pressed'), 'true');
      const record = await me(session.token);
      assert.match(record.capeUrl, /^\/textures\/capes\/.+\.png$/);
    });
  });
});
