import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useSession } from '../app/hooks/useSession';

const steve = { id: 'u1', username: 'Steve', status: 'ACTIVE', role: 'USER' };

describe('useSession at start', () => {
  afterEach(() => localStorage.clear());

  it.each([
    ['token and user', 'tok', JSON.stringify(steve), { token: 'tok', name: 'Steve' }],
    ['a user without a token', null, JSON.stringify(steve), { token: null, name: null }],
    ['a token without a user', 'tok', null, { token: null, name: null }],
    ['a token with an unreadable user', 'tok', '{not json', { token: null, name: null }],
  ])('%s', (_case, token, user, want) => {
    if (token !== null) localStorage.setItem('token', token);
    if (user !== null) localStorage.setItem('user', user);
    const { result } = renderHook(() => useSession());
    expect(result.current.token).toBe(want.token);
    expect(result.current.user?.username ?? null).toBe(want.name);
  });
});
