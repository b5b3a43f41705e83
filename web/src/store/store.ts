// The one store every view reads. Views subscribe to named events and
// redraw from the store's fields; loaders fill the fields from the API and
// fall back to an empty value when a call fails, so one missing route never
// breaks another view.

import { Api, ApiError, errorText, isMissingRoute } from '../api/client';
import type {
  ArrangementReply,
  Diagnostic,
  ExampleEntry,
  Info,
  Margin,
  MarginsReply,
  Measurement,
  PointedPart,
  Reference,
  RenderReport,
  Session,
  TagGraph,
  TreeNode,
} from '../api/types';

export type StoreEvent =
  | 'info'
  | 'project'
  | 'session'
  | 'renders'
  | 'margins'
  | 'tree'
  | 'reference'
  | 'arrangement'
  | 'examples'
  | 'tags'
  | 'pointer'
  | 'log'
  | 'record'
  | 'render-progress'
  | 'diagnostics'
  | 'playhead'
  | 'set'
  | 'live'
  | 'connection';

export type LogLevel = 'info' | 'warn' | 'error';

export interface LogEntry {
  time: Date;
  level: LogLevel;
  text: string;
}

export interface Progress {
  revision: string;
  fraction: number;
}

export const LOG_LIMIT = 500;

export class Store {
  info: Info | null = null;
  session: Session | null = null;
  renders: RenderReport[] = [];
  margins: Margin[] | null = null;
  marginsRevision: string | null = null;
  tree: TreeNode[] = [];
  reference: Reference | null = null;
  referenceMeasurements: Measurement[] = [];
  diagnostics = new Map<string, Diagnostic[]>();
  progress: Progress | null = null;
  log: LogEntry[] = [];
  record = 0;
  arrangement: ArrangementReply | null = null;
  // What an arranging job is doing, while one runs.
  arranging: { what: string; fraction: number } | null = null;
  tags: TagGraph | null = null;
  tagsBuilding = false;
  examples: ExampleEntry[] = [];
  selectedExample: string | null = null;
  region: unknown = null;
  pointer: PointedPart | null = null;
  playhead = 0;
  playing = false;
  setActivity = '';
  // Per project and revision (projectKey), the session copy that render
  // was made from.
  heard = new Map<string, Session | null>();
  connected = false;
  // The project the page shows and how many times the page has moved to
  // another one: every project numbers its renders from r0001, so whatever
  // is kept per revision or file is kept under projectKey and dropped on
  // "project".
  private shownProject: string | null | undefined = undefined;
  private projectSerial = 0;

  private listeners = new Map<StoreEvent, Set<() => void>>();
  private readonly wanted = new Set<'tags' | 'examples'>();

  constructor(readonly api: Api) {}

  on(event: StoreEvent, fn: () => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(fn);
    return () => set!.delete(fn);
  }

  emit(event: StoreEvent): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) {
      try {
        fn();
      } catch (e) {
        // One broken view must not stop the others from hearing the event.
        console.error(e);
      }
    }
  }

  logLine(level: LogLevel, text: string, time = new Date()): void {
    this.log.push({ time, level, text });
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
    this.emit('log');
  }

  // A failed load says so in the Output panel, except for routes this
  // studio does not have yet: their views show their empty state.
  private loadFailed(what: string, error: unknown): void {
    if (isMissingRoute(error)) return;
    if (error instanceof ApiError && error.status === 401) return;
    this.logLine('warn', `${what}: ${errorText(error)}`);
  }

  // ---- loaders

  // Everything, as at start-up: info first (its failure is the caller's),
  // then the project's session, renders, margins and tree together, then
  // the slower reads without waiting for them.
  async loadAll(): Promise<void> {
    await this.loadInfo();
    await Promise.all([this.loadSession(), this.loadRenders(), this.loadMargins(), this.loadTree()]);
    void this.loadReference();
    void this.loadArrangement();
    // The tag graph and the examples are read once a view that shows them
    // has been opened: a page that never shows them never asks for them.
    this.refreshWanted('tags');
    this.refreshWanted('examples');
  }

  // A view that shows the tag graph or the examples asks for them here the
  // first time it is shown; from then on every reload reads them too.
  want(what: 'tags' | 'examples'): void {
    if (this.wanted.has(what)) return;
    this.wanted.add(what);
    this.refreshWanted(what);
  }

  // Reads the tag graph or the examples again if a view has asked for them
  // (at start-up, on a studio event saying they changed).
  refreshWanted(what: 'tags' | 'examples'): void {
    if (!this.wanted.has(what)) return;
    if (what === 'tags') void this.loadTags();
    else void this.loadExamples();
  }

  async loadInfo(): Promise<void> {
    this.info = await this.api.info();
    this.projectOpened(this.info?.project ?? null);
    this.emit('info');
  }

  // The open project's name, or null.
  projectName(): string | null {
    return this.shownProject ?? null;
  }

  // Names what is kept per revision or file of the project shown now.
  projectKey(): string {
    return `${this.projectSerial}:${this.shownProject ?? ''}`;
  }

  // The studio has the project NAME open (its "project" event, or info
  // read afresh). Another project than the one shown starts the page's
  // project state afresh: what the producer pointed at, the example
  // chosen, the sessions of earlier renders; "project" tells the players
  // and views to drop theirs.
  projectOpened(name: string | null): void {
    const first = this.shownProject === undefined;
    if (name === this.shownProject) return;
    this.shownProject = name;
    if (first) return;
    this.projectSerial++;
    // Until the new project's are read, nothing of the last one's is
    // asked of the studio by name: its renders, tracks and examples are
    // not this project's.
    this.session = null;
    this.renders = [];
    this.margins = null;
    this.marginsRevision = null;
    this.reference = null;
    this.referenceMeasurements = [];
    this.arrangement = null;
    this.tags = null;
    this.examples = [];
    this.heard.clear();
    this.pointer = null;
    this.selectedExample = null;
    this.region = null;
    this.emit('project');
    this.emit('pointer');
  }

  // One read of a loader: its value, or null when it failed. Statuses in
  // `quiet` are states of the project ("no project open", "no tags yet"),
  // not failures, and are not logged.
  private async read<T>(what: string, call: () => Promise<T>, quiet: number[] = []): Promise<T | null> {
    try {
      return await call();
    } catch (e) {
      if (!(e instanceof ApiError && quiet.includes(e.status))) this.loadFailed(what, e);
      return null;
    }
  }

  async loadSession(): Promise<void> {
    this.session = await this.read('session', () => this.api.session(), [409]);
    this.emit('session');
  }

  async loadRenders(): Promise<void> {
    const list = await this.read('renders', () => this.api.renders(), [409]);
    this.renders = Array.isArray(list) ? list : [];
    this.emit('renders');
  }

  // An array reply means there is no render to measure against.
  async loadMargins(): Promise<void> {
    const reply = await this.read('margins', () => this.api.margins(), [409]);
    const m = reply && !Array.isArray(reply) ? (reply as MarginsReply) : null;
    this.margins = m ? (Array.isArray(m.margins) ? m.margins : []) : null;
    this.marginsRevision = m && typeof m.revision === 'string' ? m.revision : null;
    this.emit('margins');
  }

  async loadTree(): Promise<void> {
    const tree = await this.read('tree', () => this.api.tree());
    this.tree = Array.isArray(tree) ? tree : [];
    this.emit('tree');
  }

  async loadReference(): Promise<void> {
    const reply = await this.read('reference', () => this.api.reference(), [404, 409]);
    this.reference = reply?.reference ?? null;
    this.referenceMeasurements = Array.isArray(reply?.measurements) ? reply.measurements : [];
    this.emit('reference');
  }

  // Kept only when it is an arrangement (it has "bar_frames").
  async loadArrangement(): Promise<void> {
    const reply = await this.read('arrangement', () => this.api.arrangement(), [404, 409]);
    this.arrangement = reply && typeof reply === 'object' && 'bar_frames' in reply ? reply : null;
    this.emit('arrangement');
  }

  // Any refusal means there is no graph to show ("no tags yet").
  async loadTags(): Promise<void> {
    this.tags = await this.read('tags', () => this.api.tags(), [401, 404, 409, 500]);
    this.emit('tags');
  }

  async loadExamples(): Promise<void> {
    const list = await this.read('examples', () => this.api.examples(), [409]);
    this.examples = Array.isArray(list) ? list : [];
    this.emit('examples');
  }

  // The session a revision was rendered from, fetched once per revision.
  // The session a revision of the project shown was rendered from,
  // fetched once per project and revision.
  async heardSession(revision: string): Promise<Session | null> {
    const project = this.projectKey();
    const key = `${project}/${revision}`;
    if (this.heard.has(key)) return this.heard.get(key) ?? null;
    let session: Session | null = null;
    try {
      session = await this.api.renderSession(revision);
    } catch {
      session = null;
    }
    // A reply for a project left meanwhile is not this project's.
    if (project === this.projectKey()) this.heard.set(key, session);
    return session;
  }

  setDiagnostics(path: string, list: Diagnostic[] | null): void {
    if (list === null) this.diagnostics.delete(path);
    else this.diagnostics.set(path, list);
    this.emit('diagnostics');
  }

  setProgress(progress: Progress | null): void {
    this.progress = progress;
    this.emit('render-progress');
  }

  setConnected(connected: boolean): void {
    if (this.connected === connected) return;
    this.connected = connected;
    this.emit('connection');
  }

  setPointer(pointer: PointedPart | null): void {
    this.pointer = pointer;
    this.emit('pointer');
  }
}
