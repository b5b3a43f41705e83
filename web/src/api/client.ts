// The one way the interface talks to the studio's HTTP API. Every call
// carries the pairing token as a Bearer header; a reply outside 2xx becomes
// an ApiError holding the studio's own "error" text, which the views show
// the producer as it stands.

import type {
  ArrangementReply,
  BrowseReply,
  CheckReport,
  ExampleEntry,
  FileRead,
  FileSaved,
  GraphReply,
  Hit,
  ImportReply,
  ImportRequest,
  Info,
  KeltraPrintReply,
  KeltraPrintRequest,
  KeySetReply,
  MarginsReply,
  OpenRequest,
  BounceKeep,
  PatchOp,
  PatchRequest,
  PlanCheckReply,
  PlanReport,
  Pointer,
  ProviderStatus,
  ReferenceReply,
  Region,
  RenderReport,
  RenderRequest,
  RenderStatus,
  ResolveReply,
  RunReply,
  Session,
  SetReference,
  SourceRequest,
  TagGraph,
  TreeNode,
  WriteRequest,
} from './types';

// What the producer reads for a call this studio has no route for: the
// same words the tabs of views not built yet show, never a bare "not found".
export const NOT_IN_BUILD = 'not in this build yet';

export class ApiError extends Error {
  // 0 when the studio could not be reached at all.
  readonly status: number;
  // The studio has no such route (as opposed to a thing that is not there).
  readonly missingRoute: boolean;
  // The refusal's other members, for the calls whose refusals say more
  // than their text (a save refused over a change on disk gives the file's
  // digest now).
  readonly reply: Record<string, unknown>;
  constructor(status: number, message: string, missingRoute = false, reply: Record<string, unknown> = {}) {
    super(message);
    this.status = status;
    this.name = 'ApiError';
    this.missingRoute = missingRoute;
    this.reply = reply;
  }
}

// A save refused because the file is no longer what its writer read (it
// changed on disk, or appeared): the refusal gives what it holds now.
export function changedOnDisk(error: unknown): error is ApiError {
  return error instanceof ApiError && error.status === 409 && typeof error.reply.digest === 'string';
}

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

// A route the running studio does not have yet answers 404 "not found";
// views show their empty state for it instead of an error.
export function isMissingRoute(error: unknown): boolean {
  return error instanceof ApiError && error.missingRoute;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// Appends "t=<token>" for URLs the browser loads by itself (audio
// elements, event sources, downloads), which cannot send a header.
export function withToken(url: string, token: string): string {
  return `${url}${url.includes('?') ? '&' : '?'}t=${encodeURIComponent(token)}`;
}

export function query(params: Record<string, string | number | boolean | undefined>): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined) continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

// What a failed reply says: its "error" member, else its text, else the
// HTTP status text.
export function failureText(status: number, statusText: string, body: string): string {
  if (body.length > 0) {
    try {
      const parsed: unknown = JSON.parse(body);
      if (parsed && typeof parsed === 'object' && 'error' in parsed) {
        const text = (parsed as { error: unknown }).error;
        if (typeof text === 'string' && text.length > 0) return text;
      }
    } catch {
      // Refusals of the HTTP layer itself are plain text.
      return body.trim();
    }
  }
  return statusText || `HTTP ${status}`;
}

// The members of a refusal's JSON object; none for any other text.
function replyMembers(body: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(body);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export class Api {
  // Called for every 401, so the shell can say the page is no longer paired.
  onUnauthorized: (() => void) | null = null;
  // Set once the studio has quit: calls fail at once, and nothing is asked
  // of a studio that is gone.
  private stopped = false;

  constructor(
    readonly token: string,
    private readonly fetchImpl: Fetch = (input, init) => fetch(input, init),
  ) {}

  media(url: string): string {
    return withToken(url, this.token);
  }

  // Headers with the token for a fetch the page makes itself (audio to
  // decode, a stream to read): an address carrying the token would reach the
  // console in the browser's own message when a load fails.
  authorized(headers: Record<string, string> = {}): Record<string, string> {
    return { Authorization: `Bearer ${this.token}`, ...headers };
  }

  private headers(body: boolean, contentType = 'application/json'): Record<string, string> {
    const headers: Record<string, string> = { Authorization: `Bearer ${this.token}` };
    if (body) headers['Content-Type'] = contentType;
    return headers;
  }

  stop(): void {
    this.stopped = true;
  }

  private async send(method: string, path: string, init: RequestInit): Promise<Response> {
    if (this.stopped) throw new ApiError(0, 'the studio has stopped');
    try {
      return await this.fetchImpl(path, { ...init, method });
    } catch (e) {
      throw new ApiError(0, `the studio is not answering (${errorText(e)})`);
    }
  }

  private async finish<T>(reply: Response): Promise<T> {
    const text = await reply.text();
    if (reply.status < 200 || reply.status > 299) {
      if (reply.status === 401) this.onUnauthorized?.();
      const message = failureText(reply.status, reply.statusText, text);
      if (reply.status === 404 && message === 'not found') throw new ApiError(404, NOT_IN_BUILD, true);
      throw new ApiError(reply.status, message, false, replyMembers(text));
    }
    if (text.length === 0) return undefined as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      return text as T;
    }
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const init: RequestInit = { headers: this.headers(body !== undefined) };
    if (body !== undefined) init.body = JSON.stringify(body);
    return this.finish<T>(await this.send(method, path, init));
  }

  get<T>(path: string): Promise<T> {
    return this.request<T>('GET', path);
  }
  post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.request<T>('POST', path, body);
  }
  put<T>(path: string, body: unknown): Promise<T> {
    return this.request<T>('PUT', path, body);
  }

  async postBytes<T>(path: string, bytes: Blob | ArrayBuffer): Promise<T> {
    const init: RequestInit = {
      headers: this.headers(true, 'application/octet-stream'),
      body: bytes,
    };
    return this.finish<T>(await this.send('POST', path, init));
  }

  // ---- the studio's calls

  info = () => this.get<Info>('/api/app/info');
  tree = () => this.get<TreeNode[]>('/api/app/tree');
  readFile = (path: string) => this.get<FileRead>(`/api/app/file${query({ path })}`);
  // `over`: what an editor read the file as (its digest, "" for no file)
  // and in which project; the studio refuses the save when the file holds
  // another text now, or another project is open. Without it the file is
  // replaced whatever it holds.
  writeFile = (path: string, source: string, over: { base?: string; project?: string } = {}) =>
    this.put<FileSaved>('/api/app/file', { path, source, ...over } satisfies WriteRequest);
  session = () => this.get<Session>('/api/app/session');
  patch = (ops: PatchOp[]) => this.post<Session>('/api/app/session/patch', { ops } satisfies PatchRequest);
  render = (keep: BounceKeep) =>
    this.post<{ revision: string }>('/api/app/render', { keep } satisfies RenderRequest);
  renders = () => this.get<RenderReport[]>('/api/app/renders');
  margins = () => this.get<MarginsReply | unknown[]>('/api/app/margins');
  frames = (rev: string) => this.get<unknown>(`/api/app/frames${query({ rev })}`);
  peaks = (params: Record<string, string | boolean>) =>
    this.get<unknown>(`/api/app/peaks${query(params)}`);
  openProject = (name: string) => this.post<unknown>('/api/app/projects/open', { name } satisfies OpenRequest);
  importProject = (body: ImportRequest) =>
    this.post<ImportReply>('/api/app/projects/import', body);
  browse = (path: string) => this.get<BrowseReply>(`/api/app/browse${query({ path })}`);
  check = (language: string, source: string) =>
    this.post<CheckReport>('/api/check', { language, source } satisfies SourceRequest);
  run = (language: string, source: string) =>
    this.post<RunReply>('/api/run', { language, source } satisfies SourceRequest);
  graph = () => this.get<GraphReply>('/api/graph');
  providers = () => this.get<ProviderStatus[]>('/api/assist/providers');
  setKey = (provider: string, key: string) =>
    this.post<KeySetReply>('/api/app/keys', { provider, key });
  quit = () => this.post<unknown>('/api/app/quit', {});
  reference = () => this.get<ReferenceReply>('/api/app/reference');
  referenceFrames = () => this.get<unknown>('/api/app/reference/frames');
  setReference = (file: string, offset_seconds = 0) =>
    this.post<unknown>('/api/app/reference', { file, offset_seconds } satisfies SetReference);
  renderStatus = () => this.get<RenderStatus>('/api/app/render/status');
  models = (provider: string) => this.get<unknown>(`/api/assist/models${query({ provider })}`);
  arrange = () => this.post<unknown>('/api/app/arrange', {});
  examples = () => this.get<ExampleEntry[]>('/api/app/examples');
  addExample = (name: string, bytes: Blob | ArrayBuffer) =>
    this.postBytes<unknown>(`/api/app/examples${query({ name })}`, bytes);
  saveExampleNotes = (slug: string, regions: Region[], hits: Hit[]) =>
    this.put<unknown>(`/api/app/examples/${encodeURIComponent(slug)}/notes`, { regions, hits });
  deleteExample = (slug: string) =>
    this.post<unknown>(`/api/app/examples/${encodeURIComponent(slug)}/delete`, {});
  examplePeaks = (slug: string) =>
    this.get<unknown>(`/api/app/examples/${encodeURIComponent(slug)}/peaks`);
  exampleHits = (slug: string, start: number, end: number) =>
    this.post<unknown>(`/api/app/examples/${encodeURIComponent(slug)}/hits`, { start, end });
  exampleProfile = (slug: string, body: unknown) =>
    this.post<unknown>(`/api/app/examples/${encodeURIComponent(slug)}/profile`, body);
  match = (body: unknown) => this.post<unknown>('/api/app/match', body);
  checkPlan = (source: string) => this.post<PlanCheckReply>('/api/app/plan/check', { source });
  renderPlan = (source: string) => this.post<PlanReport>('/api/app/plan/render', { source });
  arrangement = () => this.get<ArrangementReply>('/api/app/arrangement');
  tags = () => this.get<TagGraph>('/api/app/tags');
  buildTags = () => this.post<unknown>('/api/app/tags/build', {});
  resolve = (words: string, pointer: Pointer = {}, guess: string[] = [], deposit = true) =>
    this.post<ResolveReply>('/api/app/tags/resolve', { words, pointer, guess, deposit });
  keltraPrint = (path: string) =>
    this.post<KeltraPrintReply>('/api/app/keltra/print', { path } satisfies KeltraPrintRequest);
  deposit = (entity: string, words: string, retract = false) =>
    this.post<unknown>('/api/app/tags/deposit', { entity, words, retract });

  // The session a render was made from; null when the revision kept none.
  async renderSession(revision: string): Promise<Session | null> {
    try {
      return await this.get<Session>(
        this.media(`/media/bounce/${encodeURIComponent(revision)}/session.json`),
      );
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return null;
      throw e;
    }
  }

  // The assistant's reply, unread: the chat reads its event stream (in
  // code loaded with the chat) and aborts it through `signal`.
  async chat(body: unknown, signal?: AbortSignal): Promise<Response> {
    const init: RequestInit = { headers: this.headers(true), body: JSON.stringify(body) };
    if (signal) init.signal = signal;
    let reply: Response;
    try {
      reply = await this.fetchImpl('/api/assist/chat', { ...init, method: 'POST' });
    } catch (e) {
      if (signal?.aborted) throw e;
      throw new ApiError(0, `the studio is not answering (${errorText(e)})`);
    }
    if (reply.status === 401) this.onUnauthorized?.();
    return reply;
  }
}

