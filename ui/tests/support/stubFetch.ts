import { vi } from 'vitest';

/** One answer of the stand-in backend: a status (200) and a JSON body, a reply that is not JSON, or no reply. */
export type Reply = { status?: number; body?: unknown; notJson?: boolean; throws?: boolean };
export type Route = (url: string, init?: RequestInit) => Reply | Promise<Reply>;
export type FetchCall = { url: string; init: RequestInit };

/** Replaces fetch with a stand-in backend answering from `route`; every call is recorded in the array returned. */
export function stubFetch(route: Route): FetchCall[] {
  const calls: FetchCall[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string, init?: RequestInit) => {
      const url = String(input);
      calls.push({ url, init: init ?? {} });
      const reply = await route(url, init);
      if (reply.throws) throw new TypeError('Failed to fetch');
      const status = reply.status ?? 200;
      return {
        ok: status >= 200 && status < 300,
        status,
        json: async () => {
          if (reply.notJson) throw new SyntaxError('Unexpected token <');
          return reply.body;
        },
      };
    }),
  );
  return calls;
}

/** A route giving each call the next of `replies` (each may be a promise the test settles later). */
export function inTurn(...replies: Array<Reply | Promise<Reply>>): Route {
  return () => replies.shift()!;
}
