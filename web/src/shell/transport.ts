// What the shell asks of the player (title-bar transport, Space, A/B,
// loading a render or a bounce). The player itself lives with the DAW
// views (daw/player.ts).

export interface Transport {
  readonly available: boolean;
  stop(): void;
  togglePlay(): void;
  toggleLoop(): void;
  switchAB(): void;
  // Space: stop the looper if it plays, else the plan player, else toggle.
  space(): void;
  // Every kind of playback, before the studio quits.
  stopAll(): void;
  abLabel(): string;
  // The render revision the player is on, or null (stem, reference, none).
  playerRevision(): string | null;
  onReference(): boolean;
  looperPlaying(): boolean;
  // The title bar's loop chip, null while nothing loops.
  loopChip(): string | null;
  loadRender(revision: string, play: boolean): void;
  playFile(path: string): void;
  // Renders the plan text of the file at `path` and plays its passes.
  playPlan(source: string, path: string): void;
  // The title bar's plan chip, null while no plan renders or plays.
  planChip(): { text: string; tooltip: string } | null;
  stopPlan(): void;
  // Fires when anything the title bar shows changes.
  onChange(fn: () => void): void;
}
