// One form for the community screens' backend calls: every reply is read as JSON, also on failure.

export type JsonReply =
  | { kind: 'ok'; status: number; body: Record<string, unknown> }
  | { kind: 'refused'; status: number; body: Record<string, unknown> }
  | { kind: 'network' };

export async function requestJson(url: string, init: RequestInit = {}): Promise<JsonReply> {
  let res: Response;
  let parsed: unknown;
  try {
    res = await fetch(url, init);
    parsed = await res.json();
  } catch {
    // No connection, or a reply that is not JSON (a proxy's HTML page): both mean "no usable answer".
    return { kind: 'network' };
  }
  const body = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  return res.ok ? { kind: 'ok', status: res.status, body } : { kind: 'refused', status: res.status, body };
}

/** The backend's own `error` text when it sent one. */
export function errorText(body: Record<string, unknown>): string {
  return typeof body.error === 'string' ? body.error : '';
}

export function bearer(token: string | null): Record<string, string> {
  return { Authorization: `Bearer ${token ?? ''}` };
}

export function jsonHeaders(token: string | null): Record<string, string> {
  return { 'Content-Type': 'application/json', ...bearer(token) };
}

/** Only text and numbers from the backend reach the screen; anything else shows as nothing. */
export function shown(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}
