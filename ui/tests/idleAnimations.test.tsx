import { fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../shell/bridge';
import { HIDDEN_CLASS, usePauseWhileHidden } from '../shell/hooks/usePauseWhileHidden';
import { LauncherApp } from '../shell/LauncherApp';

vi.mock('../shell/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../shell/parts')>(), {
      AuthModal: () => null,
  }),
);

afterEach(() => vi.unstubAllGlobals());

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('animations that nobody sees are held', () => {
  it('while the page is hidden, and no longer once it shows or the screen goes', () => {
    const root = document.documentElement;
    const { unmount } = renderHook(() => usePauseWhileHidden());
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(true);
    expect(root).toHaveClass(HIDDEN_CLASS);
    setHidden(false);
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(true);
    unmount();
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(false);
  });

  it('beneath a dialog: the title bar and main area hold, the dialog itself does not', () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));
    render(<LauncherApp bridge={createBridge(undefined)} />);
    const held = () => document.querySelector('.animations-held');
    expect(held()).toBeNull();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(held()).toContainElement(screen.getByTitle('Скопировать IP сервера'));
    expect(held()).not.toContainElement(screen.getByTestId('console-body'));
    // The console's own close button; the title bar's comes first.
    fireEvent.click(screen.getAllByTitle('Закрыть').at(-1)!);
    expect(held()).toBeNull();
  });
});
