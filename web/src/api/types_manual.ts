// The shapes of what the studio answers that the record descriptors do not
// give as the interface reads them (replies made by hand, fields the
// interface leaves out or adds). Everything the studio adds later passes
// through untouched. The records themselves are generated into types.ts.

import type {
  Arrangement,
  CheckReport,
  Diagnostic,
  GraphNode,
  Margin,
  Measurement,
  Pointer,
  ProviderStatus,
  Reference,
  RenderRequest,
  Session,
  TrackPrint,
} from "./types";

// Which bounces of a render stay on disk.
export type BounceKeep = NonNullable<RenderRequest["keep"]>;

export interface Info {
  version: string;
  home: string;
  project: string | null;
  projects: string[];
  providers: ProviderStatus[];
  rendering: boolean;
}

// GET /api/app/file: the text and its digest, which a save made over it
// carries as its base.
export interface FileRead {
  path: string;
  source: string;
  digest: string;
}

// PUT /api/app/file: the digest of what the file holds once saved.
export interface FileSaved {
  ok: boolean;
  digest: string;
}

export interface TreeNode {
  name: string;
  path: string;
  dir: boolean;
  children?: TreeNode[];
}

export interface MarginsReply {
  revision: string;
  margins: Margin[];
}

// GET /api/app/reference: the session's reference and its measurements,
// null and [] without one.
export interface ReferenceReply {
  reference: Reference | null;
  measurements: Measurement[];
}

// GET /api/app/render/status: whether a render runs, the project it
// renders (null when none runs), and the last progress event it sent (null
// before the first one).
export interface RenderStatus {
  rendering: boolean;
  project?: string | null;
  progress: { kind: string; state: string; project?: string; revision: string; fraction: number | null } | null;
}

// POST /api/app/plan/check: the check's report with the passes it heard
// and their listening time (an empty summary and 0 for a refused plan).
export interface PlanCheckReply extends CheckReport {
  summary: string[];
  seconds: number;
}

// POST /api/app/plan/render: the plan as its renders wrote it, each pass
// with its audio's URL, its song span and its play count (0: loops until
// stopped), and the seconds the render took.
export interface PlanPass {
  index: number;
  name: string;
  summary: string;
  url: string;
  start: number;
  end: number;
  play: number;
  changes: string[];
  measurements: Measurement[];
}

export interface PlanReport {
  name: string;
  slug: string;
  passes: PlanPass[];
  notes: string[];
  diagnostics: Diagnostic[];
  seconds: number;
}

// POST /api/app/keltra/print: the construct printed, what the print did to
// its track and the session after it.
export interface KeltraPrintReply {
  construct: string;
  print: TrackPrint;
  session: Session;
}

export interface BrowseReply {
  path: string;
  parent: string | null;
  dirs: string[];
  audio: string[];
  wavs: number;
}

export interface ImportReply {
  name: string;
  report: {
    imported: number;
    positioned_by_bext: number;
    sample_rate: number;
    skipped: [string, string][];
  };
}

// GET /api/graph: the nodes with the induced edges, the totals and the
// names that take part in edges.
export interface GraphReply {
  nodes: GraphNode[];
  edges: [string, string][];
  report: {
    anomalies: number;
    emissions: number;
    induced_edges: number;
    nodes_executed: number;
    record: number;
  };
  trajectory: string[];
}

// GET /api/app/arrangement: the arrangement without its per-bar lists.
export type ArrangementReply = Omit<Arrangement, "stems" | "reference">;

export interface EntitySummary {
  id: string;
  kind: string;
  label: string;
  bars: [number, number];
}

export interface ResolveReply {
  class: EntitySummary[];
  classes: EntitySummary[][];
  determination: {
    state: string;
    class: string[];
    classes: string[][];
    probes: { name: string; invoked: boolean; reached: string[] }[];
  };
}

// What the producer points at in the song, as the store keeps it: the span
// and parts sent as a pointer, with a label to show.
export interface PointedPart extends Pointer {
  label: string;
  start: number;
  end: number | null;
  tracks: string[];
  entities: string[];
}

export interface KeySetReply {
  providers?: ProviderStatus[];
  check?: { ok?: boolean; models?: number | string[]; error?: string };
}

// A studio event, the "event" of an "app" message of the /ws channel.
export interface StudioEvent {
  kind: string;
  [key: string]: unknown;
}
