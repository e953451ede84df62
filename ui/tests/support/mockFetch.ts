import { vi } from 'vitest';

/**
 * One answer of the stand-in backend: a status with a JSON body, no reply at all ('network'), a proxy's HTML
 * error page ('not-json'), or a promise the test settles (or never settles) itself.
 */
export type MockReply = { status: number; body: unknown } | 'network' | 'not-json' | Promise<never>;
export type MockCall = { url: string; method: string; headers: Record<string, string>; body?: Record<string, unknown> };

/** Replaces fetch with real `Response`s from `route`; every call is recorded, its JSON body parsed. */
export function mockFetch(route: (url: string, method: string, body?: Record<string, unknown>) => MockReply) {
  const calls: MockCall[] = [];
  const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
    const call: MockCall = {
      url: String(input),
      method: init?.method ?? 'GET',
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    calls.push(call);
    const reply = route(call.url, call.method, call.body);
    if (reply instanceof Promise) return reply;
    if (reply === 'network') throw new TypeError('Failed to fetch');
    if (reply === 'not-json') return new Response('<html>502 Bad Gateway</html>', { status: 502 });
    return new Response(JSON.stringify(reply.body), {
      status: reply.status,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  return { calls, spy };
}
