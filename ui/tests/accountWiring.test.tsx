import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from '../common/bridge';
import { builtinSettings, DEFAULT_BACKEND_URL } from '../common/config';
import { LauncherApp } from '../app/LauncherApp';
import type { UiSettings } from '../common/types';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

// The real sign-in and settings dialogs inside the launcher; the other panels keep their empty places.
vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>()),
);

const stored: UiSettings = { ...builtinSettings(), ramMb: 8192, fullscreen: true, javaPath: '/opt/java' };

const playButton = () => screen.getByText('ИГРАТЬ').closest('button')!;

afterEach(() => vi.unstubAllGlobals());

describe('account dialogs in the launcher', () => {
  it('a guest registers from Play, sees the whitelist card, signs out and finds the dialog as left', async () => {
    const pending = {
      id: 'n1',
      username: 'Rookie_1',
      role: 'USER',
      status: 'PENDING_TELEGRAM',
      telegramVerificationCode: 'TH-ABC123',
    };
    const calls = stubFetch((url) =>
      url.endsWith('/api/auth/register')
        ? { status: 201, body: { token: 'tok-new', user: pending } }
        : { status: 500, body: {} },
    );
    const bridge = fakeBridge(stored).bridge;
    render(<LauncherApp bridge={bridge as unknown as Bridge} />);
    await settle();

    fireEvent.click(playButton());
    expect(bridge.launchGame).not.toHaveBeenCalled();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Вход в аккаунт');
    fireEvent.click(within(dialog).getByText('Еще нет аккаунта? Зарегистрироваться'));
    fireEvent.change(within(dialog).getByPlaceholderText('Steve'), { target: { value: 'Rookie_1' } });
    fireEvent.change(within(dialog).getByPlaceholderText('••••••••'), { target: { value: 'secret-pass' } });
    await act(async () => within(dialog).getByText('Зарегистрироваться').click());
    await settle();

    expect(calls.find((c) => c.url === `${DEFAULT_BACKEND_URL}/api/auth/register`)).toBeDefined();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Вайтлист на проверке')).toBeInTheDocument();
    expect(screen.getByTestId('bot-code')).toHaveTextContent('TH-ABC123');
    expect(screen.getByText('ОЖИДАЕТ ВАЙТЛИСТ').closest('button')).toBeDisabled();
    expect(localStorage.getItem('token')).toBe('tok-new');
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual(pending);

    fireEvent.click(screen.getByTitle('Выйти из аккаунта'));
    fireEvent.click(screen.getByText('Войти'));
    const again = screen.getByRole('dialog');
    expect(within(again).getByRole('heading')).toHaveTextContent('Регистрация');
    expect((within(again).getByPlaceholderText('Steve') as HTMLInputElement).value).toBe('Rookie_1');
  });

  it('the gear opens the settings; a save reaches the host with the untouched keys', async () => {
    stubFetch(() => ({ status: 500, body: {} }));
    const bridge = fakeBridge(stored).bridge;
    render(<LauncherApp bridge={bridge as unknown as Bridge} />);
    await settle();

    fireEvent.click(screen.getByTitle('Настройки памяти и Java'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByTestId('ram-label')).toHaveTextContent('8.0 GB (8192 MB)');
    fireEvent.click(within(dialog).getByText('Apex'));
    fireEvent.change(within(dialog).getByPlaceholderText('Автоопределение (Temurin / Oracle JDK 17)'), {
      target: { value: '' },
    });
    await act(async () => fireEvent.click(within(dialog).getByText('Сохранить')));
    await settle();

    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.saveSettings).toHaveBeenLastCalledWith({ ...stored, profile: 'apex', ramMb: 6144, javaPath: '' });
    expect(screen.getByTitle(/Сборка Apex/)).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(playButton());
    expect(screen.getByRole('dialog')).toHaveTextContent('Вход в аккаунт');
  });
});
