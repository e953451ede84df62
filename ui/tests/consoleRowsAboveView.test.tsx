import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConsoleModal } from '../app/ConsoleModal';
import { rowsAboveView } from '../app/ConsoleBody';
import type { LogLine } from '../common/types';

describe('rowsAboveView', () => {
  // Line height 20, view 100: the last 200 px stay laid out.
  it.each([
    { name: 'nothing to leave out when all rows fit two views', exact: Array(10).fill(true), out: 0 },
    { name: 'rows of known height above two views', exact: Array(30).fill(true), out: 20 },
    { name: 'a row of unknown height ends the run', exact: [true, true, false, ...Array(30).fill(true)], out: 2 },
    // Ten rows of at least a line each fill the two views, whatever their height.
    {
      name: 'a row of unknown height at the end counts one line',
      exact: [...Array(30).fill(true), false],
      out: 21,
    },
    {
      name: 'a few wrapped rows at the end do not pass for two views',
      exact: [...Array(40).fill(true), false, false, false, false],
      out: 34,
    },
    { name: 'an unknown first row leaves nothing out', exact: [false, ...Array(30).fill(true)], out: 0 },
  ])('$name', ({ exact, out }) => {
    expect(rowsAboveView(exact, 20, 100)).toBe(out);
  });
});

// jsdom lays nothing out: the body gets the sizes of the real window (12 px monospace, 7.2 px a column).
const LINE = 19.5;
const ROW = 19; // a laid-out row: its line box is rounded
const VIEW = 400;
let seq = 0;
const lines = (texts: string[]): LogLine[] => texts.map((text) => ({ seq: ++seq, text }));
const flood = (n: number, at = 0) => Array.from({ length: n }, (_, i) => `[Render thread/INFO]: line ${at + i}`);

beforeEach(() => {
  const computed = window.getComputedStyle.bind(window);
  vi.spyOn(window, 'getComputedStyle').mockImplementation((el, pseudo) => {
    if ((el as HTMLElement).dataset?.testid !== 'console-body') return computed(el, pseudo);
    return { paddingLeft: '16px', paddingRight: '16px', lineHeight: `${LINE}px` } as CSSStyleDeclaration;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return { width: (this.textContent ?? '').length * 7.2, height: ROW } as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(768);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(VIEW);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.getSelection()?.removeAllRanges();
});

function openConsole(texts: string[]) {
  const view = render(<ConsoleModal isOpen onClose={() => {}} logs={lines(texts)} onClear={() => {}} />);
  const showLines = (next: LogLine[]) =>
    view.rerender(<ConsoleModal isOpen onClose={() => {}} logs={next} onClear={() => {}} />);
  return { body: screen.getByTestId('console-body'), showLines, show: (next: string[]) => showLines(lines(next)) };
}

const rowsOf = (body: HTMLElement) => Array.from(body.children) as HTMLElement[];
const hiddenCount = (body: HTMLElement) => rowsOf(body).filter((r) => r.hidden).length;

describe('a console following its output lays out only the rows at the end', () => {
  it('leaves the rows above two views out, their height kept as padding, the text and order untouched', () => {
    const { body, show } = openConsole(flood(3));
    const texts = flood(101, 3);
    show(texts);
    const rows = rowsOf(body);
    const out = hiddenCount(body);
    expect(out).toBeGreaterThan(0);
    // The left-out rows are the first ones; what stays covers two views; the first row shown stands in for them.
    expect(rows.slice(0, out).every((r) => r.hidden)).toBe(true);
    expect((rows.length - out) * ROW).toBeGreaterThanOrEqual(2 * VIEW);
    expect(rows[out].style.marginTop).toBe(`${out * ROW}px`);
    expect(rows.filter((r) => r.style.marginTop !== '')).toHaveLength(1);
    expect(rows.map((r) => r.textContent)).toEqual(texts);
  });

  it.each([
    ['a wheel', (body: HTMLElement) => fireEvent.wheel(body)],
    ['a press', (body: HTMLElement) => fireEvent.pointerDown(body)],
    ['a key', (body: HTMLElement) => fireEvent.keyDown(body, { key: 'a', ctrlKey: true })],
  ])('brings every row back on %s in the body', (_, act) => {
    const { body, show } = openConsole([]);
    show(flood(101));
    expect(hiddenCount(body)).toBeGreaterThan(0);
    act(body);
    expect(hiddenCount(body)).toBe(0);
    expect(rowsOf(body).every((r) => r.style.marginTop === '')).toBe(true);
  });

  it('after a flood and a few wrapped lines the rows laid out still fill the view', () => {
    const { body, show } = openConsole(flood(3));
    const wrapped = Array.from({ length: 8 }, (_, i) => `[Render thread/WARN]: ${'wrapped '.repeat(18)}${i}`);
    show([...flood(93, 3), ...wrapped]);
    const columns = Math.floor((768 - 32) / 7.2);
    const kept = rowsOf(body).filter((r) => !r.hidden);
    const height = kept.reduce((sum, r) => sum + Math.ceil((r.textContent ?? '').length / columns) * ROW, 0);
    expect(hiddenCount(body)).toBeGreaterThan(0);
    expect(height).toBeGreaterThanOrEqual(VIEW);
  });

  it.each([
    ['Cyrillic', 'Найдено: minecraft'],
    ['longer than a screen line', 'x'.repeat(200)],
  ])('a row whose height is not known (%s) and all rows before it stay laid out', (_, odd) => {
    const { body, show } = openConsole([]);
    const texts = [...flood(10), odd, ...flood(90, 10)];
    show(texts);
    expect(hiddenCount(body)).toBe(10);
    expect(rowsOf(body).map((r) => r.textContent)).toEqual(texts);
  });

  it('leaves nothing out while the player holds a selection in the body', () => {
    const { body, showLines } = openConsole([]);
    const first = lines(flood(101));
    showLines(first);
    expect(hiddenCount(body)).toBeGreaterThan(0);
    const range = document.createRange();
    range.selectNodeContents(body.children[70]);
    document.getSelection()?.removeAllRanges();
    document.getSelection()?.addRange(range);
    // One line more: the selected row stays, and so does every row before it.
    showLines([...first.slice(1), ...lines(['[Render thread/INFO]: one more'])]);
    expect(hiddenCount(body)).toBe(0);
    expect(rowsOf(body).every((r) => r.style.marginTop === '')).toBe(true);
  });
});
