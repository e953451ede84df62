// panel-figures: the players panel with N players in headless Chromium (software painting), each figure beside
// a trivial change's paint in the same page and run. The list comes from the dev backend's address with N
// made-up records; everything else from the real dev backend.
//   cd ui && TARNHOLD_DEVSERVER=../build/tarnhold-devserver TARNHOLD_UI_OUT=../build/ui-dist \
//     node ../bench/panel-figures.mjs [players] [rounds]
import {
  login,
  startDevserver,
  waitFor,
  withBrowser,
} from "../ui/e2e/harness.mjs";

const players = Math.min(
  50_000,
  Math.max(1, Number(process.argv[2] ?? 10_000)),
);
const rounds = Math.min(20, Math.max(1, Number(process.argv[3] ?? 5)));
const STATUSES = ["ACTIVE", "PENDING_TELEGRAM", "BANNED", "ACTIVE"];
const users = Array.from({ length: players }, (_, i) => ({
  id: `bench-${i}`,
  username: `Bench_${i}`,
  email: `bench${i}@bench.test`,
  role: i % 100 === 0 ? "ADMIN" : "USER",
  status: STATUSES[i % 4],
  telegramUsername: i % 3 ? null : `tg_${i}`,
  telegramVerificationCode:
    i % 4 === 1 ? `TH-${String(i).padStart(6, "0")}` : null,
}));
const body = JSON.stringify({ users });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const p95 = (v) =>
  [...v].sort((a, b) => a - b)[
    Math.min(v.length - 1, Math.floor(v.length * 0.95))
  ];
const fmt = (v) =>
  `${median(v).toFixed(1)} ms (${Math.min(...v).toFixed(1)}–${Math.max(...v).toFixed(1)})`;

const devserver = await startDevserver();
try {
  const session = await login(devserver.url, "admin");
  await withBrowser(
    { session, route: devserver },
    async ({ page, context }) => {
      await context.route(/\/api\/admin\/users$/, (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body }),
      );
      await page.goto(`${devserver.url}/`);
      await page.locator('footer button:has-text("Игроки")').waitFor();
      const figures = {
        floor: [],
        open: [],
        search: [],
        scrollP95: [],
        scrollMedian: [],
        nodes: [],
        rows: [],
      };
      for (let r = 0; r < rounds; r++) {
        // The floor: one text change in the page, to the frame after it is painted.
        figures.floor.push(
          await page.evaluate(
            () =>
              new Promise((done) => {
                const el = document.body.appendChild(
                  document.createElement("div"),
                );
                const t0 = performance.now();
                el.textContent = "x";
                requestAnimationFrame(() =>
                  requestAnimationFrame((t) => (el.remove(), done(t - t0))),
                );
              }),
          ),
        );
        figures.open.push(
          await page.evaluate(
            () =>
              new Promise((done) => {
                const t0 = performance.now();
                [...document.querySelectorAll("footer button")]
                  .find((b) => b.textContent.includes("Игроки"))
                  .click();
                const look = () =>
                  document.querySelector("[data-testid=player-row]")
                    ? requestAnimationFrame((t) => done(t - t0))
                    : requestAnimationFrame(look);
                look();
              }),
          ),
        );
        figures.nodes.push(
          await page.evaluate(() => document.getElementsByTagName("*").length),
        );
        figures.rows.push(
          await page.locator("[data-testid=player-row]").count(),
        );
        const search = page.getByPlaceholder(
          "Поиск по нику, email, коду или Telegram...",
        );
        await search.focus();
        await page.evaluate(() => {
          window.__keys = [];
          document.addEventListener(
            "keydown",
            (e) =>
              requestAnimationFrame(() =>
                requestAnimationFrame((t) =>
                  window.__keys.push(t - e.timeStamp),
                ),
              ),
            { capture: true },
          );
        });
        for (const key of ["B", "e", "n", "c", "h", "_", "7"]) {
          await page.keyboard.press(key);
          await page.waitForTimeout(50);
        }
        await waitFor(
          page,
          () => window.__keys.length >= 7,
          null,
          "the keystrokes painted",
        );
        figures.search.push(...(await page.evaluate(() => window.__keys)));
        await search.fill("");
        const frames = await page.evaluate(
          () =>
            new Promise((done) => {
              const list = document.querySelector("[data-testid=player-list]");
              const gaps = [];
              let last = performance.now();
              const step = (t) => {
                gaps.push(t - last);
                last = t;
                list.scrollTop += 900;
                if (gaps.length < 120) requestAnimationFrame(step);
                else done(gaps.slice(1));
              };
              requestAnimationFrame(step);
            }),
        );
        figures.scrollP95.push(p95(frames));
        figures.scrollMedian.push(median(frames));
        await page
          .locator('[data-testid=admin-panel] [title="Закрыть"]')
          .first()
          .click();
        await page
          .locator("[data-testid=admin-panel]")
          .waitFor({ state: "detached" });
      }
      const nodesClosed = await page.evaluate(
        () => document.getElementsByTagName("*").length,
      );
      console.log(
        `panel-figures: ${players} players, ${rounds} rounds, headless Chromium, software painting`,
      );
      console.log(`trivial change → painted (floor)   ${fmt(figures.floor)}`);
      console.log(
        `open → first rows painted          ${fmt(figures.open)}  ${(median(figures.open) / median(figures.floor)).toFixed(1)}× floor`,
      );
      console.log(
        `keystroke in search → painted      ${fmt(figures.search)}  worst ${Math.max(...figures.search).toFixed(1)} ms`,
      );
      console.log(
        `scrolling 900 px a frame: interval median ${fmt(figures.scrollMedian)}, p95 ${fmt(figures.scrollP95)}`,
      );
      console.log(
        `rows in the page ${median(figures.rows)}, elements open ${median(figures.nodes)}, closed ${nodesClosed}`,
      );
    },
  );
} finally {
  await devserver.stop();
}
