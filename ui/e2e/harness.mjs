// Shared pieces of the browser runs: the dev backend, Chromium, a stand-in desktop shell and layout checks.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fromUi = (p) => (isAbsolute(p) ? p : resolve(uiDir, p));

export const builtUi = fromUi(process.env.TARNHOLD_UI_OUT || 'dist');
export const devserverPath = fromUi(process.env.TARNHOLD_DEVSERVER || '../build/tarnhold-devserver');
export const seed = JSON.parse(readFileSync(resolve(uiDir, '../devserver/seed.json'), 'utf8'));
export const resultsDir = resolve(uiDir, 'test-results');

/** The two window sizes every screen must fit. */
export const SIZES = [
  { width: 1180, height: 740 },
  { width: 1040, height: 660 },
];

/** The defaults the front end was built with (the same file the build read). */
export const launcherConfig = JSON.parse(
  readFileSync(fromUi(process.env.TARNHOLD_CONFIG || '../config/launcher.json'), 'utf8'),
);

export function checkPrerequisites() {
  if (!existsSync(join(builtUi, 'index.html'))) {
    throw new Error(`no built front end in ${builtUi}: run "npm run build" (TARNHOLD_UI_OUT) first`);
  }
  if (!existsSync(devserverPath)) {
    throw new Error(`dev backend not found at ${devserverPath}: build it or set TARNHOLD_DEVSERVER`);
  }
  mkdirSync(resultsDir, { recursive: true });
}

// The dev backends this run started. Pages served by one of them talk to those started later (a backend of
// the test's own), which trust only their own origin and the ones they are told of.
const startedOrigins = [];

/** Starts the dev backend on a free port, serving the built front end at "/". */
export async function startDevserver() {
  const dataDir = mkdtempSync(join(tmpdir(), 'tarnhold-e2e-data-'));
  const args = ['--port', '0', '--ui', builtUi, '--data', dataDir];
  for (const origin of startedOrigins) args.push('--allow-origin', origin);
  const child = spawn(devserverPath, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`dev backend did not get ready in 20 s\n${stderr}`)), 20_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`dev backend exited with ${code}\n${stderr}`));
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /(https?:\/\/[^\s/]+)/.exec(line);
      if (m && /listening/i.test(line)) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
  });
  startedOrigins.push(new URL(url).origin);
  return {
    url,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const closing = new WeakSet();

/** A fresh Chromium profile per scenario, so local storage never leaks between them. */
export async function openBrowser({ width = 1180, height = 740 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tarnhold-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
    locale: 'ru-RU',
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  return {
    context,
    page,
    pageErrors,
    async close() {
      closing.add(context);
      await context.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Requests to the built-in backend address go to `target` instead (a dev backend, or its address), or fail as
 * if offline; the plain-HTTP status fallback always fails. A target that was stopped refuses the connection,
 * as a real unreachable backend would. Returns the addresses asked for, in order.
 */
export async function routeBackend(context, target, { offline = false } = {}) {
  const defaultOrigin = new URL(launcherConfig.backend_url).origin;
  const fallbackHost = new URL(launcherConfig.backend_url).hostname;
  const base = () => (typeof target === 'string' ? target : target.url);
  const seen = [];
  await context.route(
    (url) => url.origin === defaultOrigin || url.hostname === fallbackHost,
    async (route) => {
      const req = route.request();
      const url = new URL(req.url());
      seen.push(url.href);
      if (offline || url.origin !== defaultOrigin) return route.abort('internetdisconnected').catch(() => {});
      try {
        const response = await route.fetch({ url: base() + url.pathname + url.search });
        const headers = { ...response.headers() };
        const origin = req.headers()['origin'];
        if (origin) headers['access-control-allow-origin'] = origin;
        await route.fulfill({ response, headers });
      } catch {
        // A stopped target, or a poll that fires while the scenario closes its browser.
        if (!closing.has(context)) await route.abort('connectionrefused').catch(() => {});
      }
    },
  );
  return seen;
}

/**
 * Runs one scenario in its own browser profile at `size`: with `session` stored before any page script, and
 * the built-in backend address sent to `route` when given. No page may throw.
 */
export async function withBrowser({ size = SIZES[0], session = null, route = null } = {}, fn) {
  const browser = await openBrowser(size);
  try {
    if (route) await routeBackend(browser.context, route);
    if (session) await useSession(browser.context, session);
    await fn(browser);
    assert.deepEqual(browser.pageErrors, [], 'uncaught page errors');
  } finally {
    await browser.close();
  }
}

/** Waits until `fn(arg)` holds in the page; on time-out fails with `what` and what the page shows (`seen`). */
export async function waitFor(page, fn, arg, what, { timeout = 15_000, seen } = {}) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    const shows = seen ? await seen() : await page.evaluate(() => document.body.innerText.slice(0, 600));
    assert.fail(`timed out waiting for ${what}; page shows:\n${shows}`);
  }
}

/** Polls a condition of the test's own (not the page's) until it holds. */
export async function until(page, check, label) {
  for (let i = 0; i < 100; i++) {
    if (check()) return;
    await page.waitForTimeout(200);
  }
  assert.fail(`never happened: ${label}`);
}

export async function login(devserverUrl, username) {
  const account = seed.accounts.find((a) => a.username === username);
  const res = await fetch(`${devserverUrl}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login: account.username, password: account.password }),
  });
  const body = await res.json();
  if (!res.ok || !body.token || !body.user) throw new Error(`login of ${username} failed: ${JSON.stringify(body)}`);
  return body;
}

/** Puts a session into local storage before any page script runs. */
export async function useSession(context, { token, user }) {
  await context.addInitScript(
    ([t, u]) => {
      localStorage.setItem('token', t);
      localStorage.setItem('user', u);
    },
    [token, JSON.stringify(user)],
  );
}

/**
 * A stand-in for the desktop shell's injected bridge: records every invocation, answers get_settings with
 * the given host record, keeps launch_minecraft pending until the test settles it, starts prepare_game, and lets the test
 * emit host events.
 */
export async function injectStandInShell(context, hostSettings) {
  await context.addInitScript((stored) => {
    const calls = [];
    const listeners = {};
    let maximized = false;
    let launch = null;
    const record = (kind, name, args) =>
      calls.push(args === undefined ? { kind, name } : { kind, name, args: JSON.parse(JSON.stringify(args)) });
    const op = (name, effect) => () => {
      record('window', name);
      if (effect) effect();
      return Promise.resolve();
    };
    window.__standIn = {
      calls,
      emit(event, payload) {
        (listeners[event] || []).forEach((cb) => cb(payload));
      },
      settleLaunch(errorText) {
        if (!launch) return false;
        if (errorText === undefined) launch.resolve(null);
        else launch.reject(errorText);
        launch = null;
        return true;
      },
    };
    window.__TARNHOLD__ = { host: 'stand-in' };
    window.__TARNHOLD_INTERNALS__ = {
      invoke(command, args) {
        record('invoke', command, args);
        if (command === 'get_settings') return Promise.resolve(stored);
        if (command === 'launch_minecraft') return new Promise((resolve, reject) => (launch = { resolve, reject }));
        // A preparation goes on in the background; the test sends its events.
        if (command === 'prepare_game') return Promise.resolve({ started: true });
        return Promise.resolve(null);
      },
      listen(event, cb) {
        record('listen', event);
        (listeners[event] ||= []).push(cb);
      },
      window: {
        minimize: op('minimize'),
        maximize: op('maximize', () => (maximized = true)),
        unmaximize: op('unmaximize', () => (maximized = false)),
        isMaximized: () => {
          record('window', 'isMaximized');
          return Promise.resolve(maximized);
        },
        close: op('close'),
        startDragging: op('startDragging'),
      },
    };
  }, hostSettings);
}

export const standInCalls = (page) => page.evaluate(() => window.__standIn.calls);

/**
 * Everything that shows text (or is a button or image) must lie inside the window and inside its card,
 * and no text box may be cut (ellipsis or clamp).
 */
export function layoutProblems(page) {
  return page.evaluate(() => {
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const problems = [];
    const name = (el) =>
      `<${el.tagName.toLowerCase()}${el.title ? ` title="${el.title}"` : ''}> "${(el.textContent || '').trim().slice(0, 40)}"`;
    const inside = (r, box) =>
      r.left >= box.left - 0.5 && r.top >= box.top - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5;
    const doc = document.documentElement;
    if (doc.scrollWidth > vw || doc.scrollHeight > vh)
      problems.push(`page scrolls: ${doc.scrollWidth}x${doc.scrollHeight}`);
    for (const el of document.querySelectorAll('#root *')) {
      const cs = getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden') continue;
      const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!ownText && !['BUTTON', 'IMG', 'svg'].includes(el.tagName)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (!inside(r, { left: 0, top: 0, right: vw, bottom: vh })) problems.push(`outside the window: ${name(el)}`);
      const card = el.parentElement?.closest('.glass-card, header');
      if (card && !inside(r, card.getBoundingClientRect())) problems.push(`outside its card: ${name(el)}`);
      if (
        ownText &&
        cs.overflow !== 'visible' &&
        (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      ) {
        problems.push(
          `text cut: ${name(el)} (${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight})`,
        );
      }
    }
    return problems;
  });
}

export async function assertLayout(page, label) {
  assert.deepEqual(await layoutProblems(page), [], `${label}: layout problems`);
}

/** Everything in the open dialogs (they live outside the app's root) lies inside the window. */
export function dialogProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    if (document.documentElement.scrollWidth > vw || document.documentElement.scrollHeight > vh)
      problems.push('page scrolls');
    for (const dialog of document.querySelectorAll('[role=dialog], [role=alertdialog]')) {
      const r = dialog.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > vw || r.bottom > vh)
        problems.push(`dialog outside the window: ${dialog.getAttribute('aria-label')}`);
      for (const el of dialog.querySelectorAll('button, input, select, textarea, h2, h3')) {
        const b = el.getBoundingClientRect();
        if (b.width === 0 && b.height === 0) continue;
        if (b.left < r.left - 0.5 || b.right > r.right + 0.5)
          problems.push(`outside its dialog: ${el.tagName} "${el.textContent.trim().slice(0, 30)}"`);
      }
    }
    return problems;
  });
}

export async function screenshot(page, name) {
  const file = join(resultsDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

const axeSource = resolve(uiDir, 'node_modules/axe-core/axe.min.js');

/** The serious and critical accessibility findings of axe-core on what the page shows now, one line each. */
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axeSource });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5),
    }));
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.join(', ')}`);
}

/** What has the keyboard focus: its tag, its name (label, title or text) and whether an open dialog holds it. */
export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const dialogs = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')];
    const topDialog = dialogs.at(-1) ?? null;
    const name =
      el?.getAttribute('aria-label') || el?.getAttribute('title') || (el?.textContent ?? '').trim().slice(0, 60);
    return {
      tag: el?.tagName.toLowerCase() ?? '',
      name,
      type: el?.getAttribute('type') ?? '',
      dialog: topDialog ? topDialog.getAttribute('aria-label') || topDialog.getAttribute('aria-labelledby') : null,
      inDialog: topDialog ? topDialog.contains(el) : null,
    };
  });
}

/**
 * Presses Tab (Shift+Tab when `back`) until `wanted(focus)` holds; while a dialog is open every step must stay
 * inside it. Fails after `limit` presses.
 */
export async function tabTo(page, wanted, label, { back = false, limit = 60 } = {}) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    seen.push(now.name);
    assert.notEqual(now.inDialog, false, `focus left the open dialog for "${now.name}" on the way to ${label}`);
    if (wanted(now)) return now;
  }
  assert.fail(`Tab never reached ${label}; it went through: ${seen.join(' | ')}`);
}
