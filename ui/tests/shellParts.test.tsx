import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GAME_SERVER_HOST } from '../common/config';
import { ConsoleModal, logLineClass } from '../app/ConsoleModal';
import { ErrorBoundary } from '../app/ErrorBoundary';
import { TitleBar } from '../app/TitleBar';

vi.mock('../common/page', () => ({ reloadPage: vi.fn() }));
import { reloadPage } from '../common/page';
import { fakeBridge } from './support/fakeBridge';

describe('TitleBar', () => {
  it.each([
    ['server name, left button', () => screen.getByTestId('server-name'), 0, 1],
    ['season pill, left button', () => screen.getByText('SEASON 4'), 0, 1],
    ['empty bar, left button', () => screen.getByRole('banner'), 0, 1],
    ['server name, right button', () => screen.getByTestId('server-name'), 2, 0],
    ['copy button', () => screen.getByTitle('Скопировать IP сервера'), 0, 0],
    ['icon inside the copy button', () => screen.getByTestId('copy-icon'), 0, 0],
    ['minimize button', () => screen.getByTitle('Свернуть'), 0, 0],
    ['close button', () => screen.getByTitle('Закрыть'), 0, 0],
  ])('press on %s', (_name, target, button, drags) => {
    const { bridge } = fakeBridge();
    render(<TitleBar serverName="Tarnhold" bridge={bridge} />);
    fireEvent.mouseDown(target(), { button });
    expect(bridge.startDragging).toHaveBeenCalledTimes(drags);
  });

  it('does not start dragging from a field or a link placed in the bar', () => {
    const { bridge } = fakeBridge();
    const { container } = render(<TitleBar serverName="Tarnhold" bridge={bridge} />);
    const header = container.querySelector('header')!;
    const input = document.createElement('input');
    const link = document.createElement('a');
    const roleButton = document.createElement('span');
    roleButton.setAttribute('role', 'button');
    header.append(input, link, roleButton);
    for (const el of [input, link, roleButton]) fireEvent.mouseDown(el, { button: 0 });
    expect(bridge.startDragging).not.toHaveBeenCalled();
  });

  it('shows the server name in upper case and the host name without port', () => {
    render(<TitleBar serverName="Tarnhold" bridge={fakeBridge().bridge} />);
    expect(screen.getByTestId('server-name')).toHaveTextContent('Tarnhold');
    expect(screen.getByTestId('server-name').className).toContain('uppercase');
    expect(screen.getByTitle('Скопировать IP сервера')).toHaveTextContent(GAME_SERVER_HOST);
    expect(GAME_SERVER_HOST).not.toContain(':');
  });

  it('window buttons call the bridge and do not bubble their clicks', () => {
    const { bridge } = fakeBridge();
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <TitleBar serverName="x" bridge={bridge} />
      </div>,
    );
    fireEvent.click(screen.getByTitle('Свернуть'));
    fireEvent.click(screen.getByTitle('Развернуть'));
    fireEvent.click(screen.getByTitle('Закрыть'));
    expect(bridge.minimize).toHaveBeenCalledTimes(1);
    expect(bridge.maximize).toHaveBeenCalledTimes(1);
    expect(bridge.close).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  it('hides a logo that fails to load', () => {
    render(<TitleBar serverName="x" bridge={fakeBridge().bridge} />);
    const logo = screen.getByAltText('Tarnhold Logo');
    fireEvent.error(logo);
    expect(logo).not.toBeVisible();
  });

  describe('copy check mark', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('goes away two seconds after the first of two clicks one second apart', () => {
      // The clipboard refuses: the check mark shows all the same.
      const writeText = vi.fn(() => Promise.reject(new Error('denied')));
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      render(<TitleBar serverName="x" bridge={fakeBridge().bridge} />);
      const button = screen.getByTitle('Скопировать IP сервера');

      fireEvent.click(button);
      expect(screen.getByTestId('copied-icon')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1000));
      fireEvent.click(button);
      act(() => vi.advanceTimersByTime(999));
      expect(screen.getByTestId('copied-icon')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByTestId('copied-icon')).toBeNull();
      expect(screen.getByTestId('copy-icon')).toBeInTheDocument();

      expect(writeText).toHaveBeenCalledWith(GAME_SERVER_HOST);
      expect(writeText).toHaveBeenCalledTimes(2);
    });
  });
});

describe('ConsoleModal', () => {
  let seq = 0;
  const lines = (...texts: string[]) => texts.map((text) => ({ seq: ++seq, text }));

  it.each([
    ['[ERR] Exception in thread "main"', 'text-red-400'],
    ['[ERR] plain stderr line', 'text-red-400'],
    ['java.lang.NullPointerException', 'text-red-400'],
    ['[main/ERROR]: broken', 'text-red-400'],
    ['[main/WARN]: then ERROR later', 'text-red-400'],
    ['[main/WARN]: careful', 'text-amber-400'],
    ['[INFO] WARN both', 'text-amber-400'],
    ['[main/INFO]: Loading', 'text-emerald-400/90'],
    ['an error and a warn in lower case', 'text-stone-300'],
    ['info: lower case alone is grey', 'text-stone-300'],
    ['Info, then INFO in capitals', 'text-emerald-400/90'],
    ['> Подготовка Java', 'text-stone-300'],
  ])('%s', (line, cls) => {
    expect(logLineClass(line)).toBe(cls);
    render(<ConsoleModal isOpen onClose={() => {}} logs={lines(line)} onClear={() => {}} />);
    expect(screen.getByText(line).className).toContain(cls);
  });

  it('draws nothing while closed', () => {
    const { container } = render(
      <ConsoleModal isOpen={false} onClose={() => {}} logs={lines('a')} onClear={() => {}} />,
    );
    expect(container).toBeEmptyDOMElement();
  });

  it('clearing while open shows the empty text at once; buttons call back', () => {
    const onClear = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(<ConsoleModal isOpen onClose={onClose} logs={lines('one', 'two')} onClear={onClear} />);
    expect(screen.getByRole('heading', { name: 'Консоль игры / Логи запуска' })).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Очистить консоль'));
    expect(onClear).toHaveBeenCalledTimes(1);
    rerender(<ConsoleModal isOpen onClose={onClose} logs={[]} onClear={onClear} />);
    expect(screen.getByText('Логи пусты. Запустите игру для просмотра вывода процесса.')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Закрыть'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('scrolls to the end when lines change, not merely when opened', () => {
    const props = { onClose: () => {}, onClear: () => {} };
    const shown = lines('a');
    const { rerender } = render(<ConsoleModal isOpen={false} logs={shown} {...props} />);
    rerender(<ConsoleModal isOpen logs={shown} {...props} />);
    const body = screen.getByTestId('console-body');
    Object.defineProperty(body, 'scrollHeight', { value: 900, configurable: true });
    rerender(<ConsoleModal isOpen logs={shown} {...props} />);
    expect(body.scrollTop).toBe(0);
    rerender(<ConsoleModal isOpen logs={lines('a', 'b')} {...props} />);
    expect(body.scrollTop).toBe(900);
  });
});

describe('ErrorBoundary', () => {
  function Thrower({ value }: { value: unknown }): never {
    throw value;
  }

  it.each([
    ['an Error with a message', new Error('boom: props.user is undefined'), 'boom: props.user is undefined'],
    ['a thrown text', 'plain text', 'Неизвестная ошибка'],
    ['an Error without a message', new Error(''), 'Неизвестная ошибка'],
    ['null', null, 'Неизвестная ошибка'],
  ])('shows the error card for %s', (_name, value, shownText) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <div>app</div>
        <Thrower value={value} />
      </ErrorBoundary>,
    );
    expect(screen.queryByText('app')).toBeNull();
    expect(screen.getByText('Ошибка интерфейса')).toBeInTheDocument();
    expect(screen.getByText(shownText)).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith('Uncaught component error:', value, expect.any(String));
    fireEvent.click(screen.getByText('Перезагрузить страницу'));
    expect(reloadPage).toHaveBeenCalled();
  });

  it('draws the children while nothing failed', () => {
    render(
      <ErrorBoundary>
        <div>app</div>
      </ErrorBoundary>,
    );
    expect(screen.getByText('app')).toBeInTheDocument();
  });
});
