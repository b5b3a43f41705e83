// The Render button's flow: start a render, follow it through the render
// events and a slow poll of the render status, and finish it exactly once,
// whichever of the two sees the end first. A render that dies without a
// report ends with a warning, never with a progress bar left standing.
// Only the renders of the project the page shows are followed: the studio
// names each render's project, and a render of a project left meanwhile
// goes on unseen.

import { errorText } from '../api/client';
import type { BounceKeep, RenderReport, RenderStatus } from '../api/types';
import type { Store } from '../store/store';
import type { Timers } from '../api/socket';
import { counted } from '../store/format';

export const POLL_MS = 4000;

export const KEEP_CHOICES: [BounceKeep, string][] = [
  ['buses', 'keep master + buses'],
  ['master', 'keep master'],
  ['all', 'keep everything'],
];

export interface RenderFlowHooks {
  // Puts a finished render into the player (unless it plays the reference).
  loadIntoPlayer(revision: string): void;
}

export class RenderFlow {
  private polling = false;
  private pollTimer: unknown = null;
  // Renders finished, by project and revision: every project has its own
  // r0001.
  private finished = new Set<string>();
  // Counts the renders finished: a status read asked for before the last
  // one finished tells of a render that is over, and is not believed.
  private finishes = 0;
  // The project each followed render was started in: a render that ends
  // after the producer moved to another project is not that project's.
  private startedIn = new Map<string, string>();

  constructor(
    private readonly store: Store,
    private readonly hooks: RenderFlowHooks,
    private readonly timers: Timers,
  ) {
    store.on('project', () => this.projectLeft());
  }

  // The page moved to another project: the render it followed is the last
  // project's, and its progress is not this one's to show.
  private projectLeft(): void {
    this.startedIn.clear();
    if (this.store.progress !== null) this.store.setProgress(null);
  }

  // Whether a render the studio names PROJECT is of the project shown. A
  // render named by no project (a studio that does not say) is taken as
  // this one's.
  private ofShownProject(project: unknown): boolean {
    return typeof project !== 'string' || project === this.store.projectName();
  }

  get busy(): boolean {
    return this.store.progress !== null;
  }

  async start(keep: BounceKeep): Promise<void> {
    if (this.busy) return;
    const shown = this.store.projectKey();
    try {
      const reply = await this.store.api.render(keep);
      // Moved to another project meanwhile: the render is followed, if at
      // all, through its events, which name its project.
      if (shown !== this.store.projectKey()) return;
      this.follow(reply.revision, 0);
      this.startPolling();
    } catch (e) {
      this.store.logLine('error', `render: ${errorText(e)}`);
    }
  }

  // A "render" studio event.
  onEvent(event: Record<string, unknown>): void {
    if (!this.ofShownProject(event.project)) return;
    const revision = typeof event.revision === 'string' ? event.revision : '';
    switch (event.state) {
      case 'started':
      case 'progress': {
        const fraction = typeof event.fraction === 'number' ? event.fraction : 0;
        this.follow(revision, fraction);
        this.startPolling();
        break;
      }
      case 'done':
        void this.finish(revision, (event.report as RenderReport | undefined) ?? null);
        break;
      case 'failed':
        this.startedIn.delete(revision);
        this.store.setProgress(null);
        this.store.logLine('error', `render ${revision} failed: ${String(event.error ?? '')}`);
        break;
    }
  }

  private follow(revision: string, fraction: number): void {
    if (!this.startedIn.has(revision)) this.startedIn.set(revision, this.store.projectKey());
    this.store.setProgress({ revision, fraction });
  }

  // After every (re)connection of the event socket: one look at the status,
  // and polling from there when a render runs.
  async checkOnce(): Promise<void> {
    const running = await this.pollTick();
    if (running) this.startPolling();
  }

  private startPolling(): void {
    if (this.polling) return;
    this.polling = true;
    this.schedule();
  }

  private schedule(): void {
    this.pollTimer = this.timers.setTimeout(async () => {
      this.pollTimer = null;
      const keepGoing = await this.pollTick();
      if (keepGoing) this.schedule();
      else this.polling = false;
    }, POLL_MS);
  }

  // One status read; true while polling should go on.
  private async pollTick(): Promise<boolean> {
    const asked = this.finishes;
    const shown = this.store.projectKey();
    let status: RenderStatus;
    try {
      status = await this.store.api.renderStatus();
    } catch {
      // A failed status call is no answer: keep polling.
      return true;
    }
    if (asked !== this.finishes) return this.store.progress !== null;
    // The page moved to another project while it asked: what the look
    // found is of the project it left.
    if (shown !== this.store.projectKey()) return this.store.progress !== null;
    // Another project's render tells nothing of this project's.
    if (status.rendering && !this.ofShownProject(status.project)) return this.store.progress !== null;
    const known = this.store.progress;
    if (status.rendering) {
      const reported = status.progress;
      const revision =
        (reported && typeof reported.revision === 'string' ? reported.revision : null) ??
        known?.revision ??
        '';
      const fraction = Math.max(
        reported && typeof reported.fraction === 'number' ? reported.fraction : 0,
        known && known.revision === revision ? known.fraction : 0,
      );
      this.follow(revision, fraction);
      return true;
    }
    if (known) {
      await this.store.loadRenders();
      if (shown !== this.store.projectKey()) return this.store.progress !== null;
      if (this.store.renders.some((r) => r.revision === known.revision)) {
        await this.finish(known.revision, null);
      } else if (this.store.progress?.revision === known.revision) {
        this.store.setProgress(null);
        this.store.logLine(
          'warn',
          `render ${known.revision} stopped without a result; see the output panel`,
        );
      }
    }
    return false;
  }

  private async finish(revision: string, report: RenderReport | null): Promise<void> {
    const project = this.startedIn.get(revision) ?? this.store.projectKey();
    this.startedIn.delete(revision);
    const key = `${project}/${revision}`;
    const again = this.finished.has(key);
    this.finished.add(key);
    this.finishes++;
    // Whoever sees the end second still takes the progress away.
    if (again) {
      if (this.store.progress?.revision === revision) this.store.setProgress(null);
      return;
    }
    this.store.setProgress(null);
    await this.store.loadRenders();
    const done = this.store.renders.find((r) => r.revision === revision) ?? report;
    const margins = done?.margins ?? [];
    const outside = margins.filter((m) => m.state === 'outside').length;
    const seconds = ((done?.elapsed_ms ?? 0) / 1000).toFixed(1);
    this.store.logLine(
      'info',
      `rendered ${revision} in ${seconds} s · ${counted(margins.length, 'margin')}, ${outside} outside`,
    );
    await this.store.loadMargins();
    // A render of a project left meanwhile is not this project's to play.
    if (project === this.store.projectKey()) this.hooks.loadIntoPlayer(revision);
    await this.store.loadTree();
  }

  stop(): void {
    if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.polling = false;
  }
}
