// The one way the front end talks to the backend: every reply is read as JSON, also on failure, and no request
// waits longer than REQUEST_TIMEOUT_MS.

export const REQUEST_TIMEOUT_MS = 15_000;

export type JsonReply =
  | { kind: 'ok'; status: number; body: Record<string, unknown> }
  | { kind: 'refused'; status: number; body: Record<string, unknown> }
  /**
   * No usable answer: no connection, the time limit, or a reply that is not JSON (a proxy's HTML page);
   * `status` is set in that last case only.
   */
  | { kind: 'network'; error: unknown; status?: number };

/** A reply as it came: any JSON value, with its status; or no usable answer, as in `JsonReply`. */
export type JsonValueReply =
  | { kind: 'answered'; ok: boolean; status: number; value: unknown }
  | { kind: 'network'; error: unknown; status?: number };

export async function requestJsonValue(url: string, init: RequestInit = {}): Promise<JsonValueReply> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error(`no reply in ${REQUEST_TIMEOUT_MS} ms`)), REQUEST_TIMEOUT_MS);
  let res: Response | undefined;
  try {
    res = await fetch(url, { ...init, signal: abort.signal });
    const value: unknown = await res.json();
    return { kind: 'answered', ok: res.ok, status: res.status, value };
  } catch (error) {
    return res ? { kind: 'network', error, status: res.status } : { kind: 'network', error };
  } finally {
    clearTimeout(timer);
  }
}

export async function requestJson(url: string, init: RequestInit = {}): Promise<JsonReply> {
  const reply = await requestJsonValue(url, init);
  if (reply.kind === 'network') return reply;
  const body = isRecord(reply.value) ? reply.value : {};
  return reply.ok ? { kind: 'ok', status: reply.status, body } : { kind: 'refused', status: reply.status, body };
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The backend's own `error` text when it sent one, else "". */
export function backendError(body: Record<string, unknown>): string {
  return typeof body.error === 'string' ? body.error : '';
}

export function bearer(token: string | null): Record<string, string> {
  return { Authorization: `Bearer ${token ?? ''}` };
}

export function jsonHeaders(token: string | null): Record<string, string> {
  return { 'Content-Type': 'application/json', ...bearer(token) };
}

/** The request never got a reply (no connection or the time limit), as opposed to one that was not JSON. */
export function unanswered(reply: JsonReply): reply is { kind: 'network'; error: unknown } {
  return reply.kind === 'network' && reply.status === undefined;
}
