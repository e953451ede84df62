import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AuthModal } from '../account/AuthModal';
import { settle } from './support/settle';
import { inTurn, stubFetch, type Reply } from './support/stubFetch';

const BACKEND = 'http://backend.test';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(isOpen = true) {
  const props = { backendUrl: BACKEND, onClose: vi.fn(), onLoginSuccess: vi.fn() };
  const view = render(<AuthModal isOpen={isOpen} {...props} />);
  const reopen = (open: boolean) => view.rerender(<AuthModal isOpen={open} {...props} />);
  return { ...props, reopen, container: view.container };
}

const nameField = () => screen.getByPlaceholderText('Steve') as HTMLInputElement;
const passwordField = () => screen.getByPlaceholderText('••••••••') as HTMLInputElement;
const submitButton = () => document.querySelector<HTMLButtonElement>('button[type=submit]')!;

function fill(name: string, password: string) {
  fireEvent.change(nameField(), { target: { value: name } });
  fireEvent.change(passwordField(), { target: { value: password } });
}

async function submit() {
  await act(async () => submitButton().click());
  await settle();
}

afterEach(() => vi.unstubAllGlobals());

describe('AuthModal', () => {
  it('draws nothing while closed and its texts by mode', () => {
    const { reopen, container } = setup(false);
    expect(container).toBeEmptyDOMElement();
    reopen(true);
    expect(screen.getByRole('heading')).toHaveTextContent('Вход в аккаунт');
    expect(screen.getByText('Единая экосистема Tarnhold')).toBeInTheDocument();
    expect(screen.getByText('Никнейм игрока')).toBeInTheDocument();
    expect(screen.getByText('Пароль')).toBeInTheDocument();
    expect(passwordField().type).toBe('password');
    expect(submitButton()).toHaveTextContent('Войти в аккаунт');
    fireEvent.click(screen.getByText('Еще нет аккаунта? Зарегистрироваться'));
    expect(screen.getByRole('heading')).toHaveTextContent('Регистрация');
    expect(submitButton()).toHaveTextContent('Зарегистрироваться');
    expect(screen.getByText('Уже есть аккаунт? Войти')).toBeInTheDocument();
  });

  it.each([
    ['login', '/api/auth/login', { login: ' Steve ', password: 'pa ss' }],
    ['register', '/api/auth/register', { username: ' Steve ', password: 'pa ss' }],
  ])('%s: posts the fields untouched, hands over token and user, then closes', async (mode, path, body) => {
    const user = { id: 'u1', username: 'Steve', status: 'PENDING_TELEGRAM' };
    const calls = stubFetch(inTurn({ status: mode === 'login' ? 200 : 201, body: { token: 'tok', user } }));
    const { onLoginSuccess, onClose } = setup();
    if (mode === 'register') fireEvent.click(screen.getByText('Еще нет аккаунта? Зарегистрироваться'));
    fill(' Steve ', 'pa ss');
    await submit();
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe(BACKEND + path);
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(String(calls[0].init.body))).toEqual(body);
    expect(onLoginSuccess).toHaveBeenCalledWith('tok', user);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onLoginSuccess.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]);
  });

  const CONNECTION = 'Не удалось подключиться к серверу авторизации.';
  it.each<[string, 'login' | 'register', Reply, string]>([
    [
      'refused sign-in with error',
      'login',
      { status: 401, body: { error: 'Неверный никнейм или пароль' } },
      'Неверный никнейм или пароль',
    ],
    ['refused sign-in without error', 'login', { status: 401, body: {} }, 'Ошибка авторизации'],
    ['refused sign-in with an empty error', 'login', { status: 400, body: { error: '' } }, 'Ошибка авторизации'],
    [
      'refused registration with error',
      'register',
      { status: 409, body: { error: 'Игрок с таким никнеймом уже зарегистрирован' } },
      'Игрок с таким никнеймом уже зарегистрирован',
    ],
    ['refused registration without error', 'register', { status: 400, body: {} }, 'Ошибка при регистрации'],
    ['refused registration, JSON null', 'register', { status: 500, body: null }, 'Ошибка при регистрации'],
    ['an HTML page on a success status', 'login', { status: 200, notJson: true }, CONNECTION],
    ['an HTML page on an error status', 'register', { status: 502, notJson: true }, CONNECTION],
    ['no connection', 'login', { throws: true }, CONNECTION],
    ['a success without a session in it', 'login', { status: 200, body: { user: { id: 'x' } } }, CONNECTION],
  ])('%s shows its text and keeps the dialog as typed', async (_name, mode, reply, text) => {
    stubFetch(inTurn(reply));
    const { onLoginSuccess, onClose } = setup();
    if (mode === 'register') fireEvent.click(screen.getByText('Еще нет аккаунта? Зарегистрироваться'));
    fill('Steve', 'secret1');
    await submit();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(onLoginSuccess).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(nameField().value).toBe('Steve');
    expect(passwordField().value).toBe('secret1');
    expect(submitButton()).toBeEnabled();
  });

  it('empty fields send nothing', async () => {
    const calls = stubFetch(inTurn());
    setup();
    await submit();
    fill('Steve', '');
    await submit();
    fill('', 'secret1');
    await submit();
    expect(calls).toHaveLength(0);
  });

  it('one request at a time; a success after closing still signs in', async () => {
    const reply = deferred<Reply>();
    const calls = stubFetch(inTurn(reply.promise, { status: 500, body: {} }));
    const { onLoginSuccess, onClose, reopen } = setup();
    fill('Steve', 'secret1');
    await submit();
    expect(submitButton()).toBeDisabled();
    expect(screen.getByTestId('auth-busy')).toHaveClass('animate-spin');
    expect(submitButton()).not.toHaveTextContent('Войти в аккаунт');
    await act(async () => {
      fireEvent.submit(nameField().form!);
    });
    expect(calls).toHaveLength(1);

    fireEvent.click(screen.getByTitle('Закрыть'));
    expect(onClose).toHaveBeenCalledTimes(1);
    reopen(false);
    reply.resolve({ body: { token: 'late', user: { id: 'u1', username: 'Steve' } } });
    await settle();
    expect(onLoginSuccess).toHaveBeenCalledWith('late', { id: 'u1', username: 'Steve' });
  });

  it('switching mode clears the error and keeps the fields; closing keeps everything for the next opening', async () => {
    stubFetch(inTurn({ status: 401, body: { error: 'Неверный никнейм или пароль' } }));
    const { reopen } = setup();
    fill('Steve', 'wrong-pass');
    await submit();
    expect(screen.getByRole('alert')).toBeInTheDocument();

    reopen(false);
    reopen(true);
    expect(screen.getByRole('alert')).toHaveTextContent('Неверный никнейм или пароль');
    expect(nameField().value).toBe('Steve');

    fireEvent.click(screen.getByText('Еще нет аккаунта? Зарегистрироваться'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(nameField().value).toBe('Steve');
    expect(passwordField().value).toBe('wrong-pass');
    reopen(false);
    reopen(true);
    expect(screen.getByRole('heading')).toHaveTextContent('Регистрация');
  });
});
