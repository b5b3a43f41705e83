// The shapes of what the studio answers, as far as the interface reads
// them. Fields the interface does not read are left out; everything the
// studio adds later passes through untouched.

export interface Provider {
  id: string;
  label: string;
  available: boolean;
  key_source: string | null;
}

export interface Info {
  version: string;
  home: string;
  project: string | null;
  projects: string[];
  providers: Provider[];
  rendering?: boolean;
}

export interface Clip {
  start: number;
  source: number;
  length: number;
}

export interface Strip {
  gain_db: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  inserts: unknown[];
  automation?: unknown[];
}

export interface Track extends Strip {
  id: string;
  name: string;
  file: string;
  role: string;
  colour: string;
  offset: number;
  frames: number;
  channels: number;
  bus: string;
  clips?: Clip[];
}

export interface Bus extends Strip {
  id: string;
  name: string;
  colour: string;
}

export interface Reference {
  name: string;
  file: string;
  offset: number;
  frames: number;
  channels: number;
  sample_rate: number;
}

export interface Section {
  id: string;
  name: string;
  kind: string;
  start_bar: number;
  end_bar: number;
  source?: string;
}

export interface Session {
  name: string;
  sample_rate: number;
  tempo: number;
  tracks: Track[];
  buses: Bus[];
  master: Strip;
  tail_seconds?: number;
  reference?: Reference | null;
  sections?: Section[];
}

export interface TreeNode {
  name: string;
  path: string;
  dir: boolean;
  children?: TreeNode[];
}

export interface Measurement {
  channel: string;
  value: number | null;
  floor: number;
  unit: string;
}

export interface Bounce {
  kind: string;
  id: string;
  name: string;
  file: string;
  measurements: Measurement[];
}

export interface Margin {
  file: string;
  construct: string;
  bound_to: string;
  target: string;
  channel: string;
  relation: string;
  bound: number;
  value: number | null;
  margin: number | null;
  floor: number;
  state: string;
  line: number;
}

export interface RenderReport {
  revision: string;
  session: string;
  created_unix: number;
  elapsed_ms: number;
  sample_rate: number;
  frames: number;
  bounces: Bounce[];
  margins?: Margin[];
  notes?: string[];
}

export interface MarginsReply {
  revision: string;
  margins: Margin[];
}

export interface RenderStatus {
  rendering: boolean;
  progress: { revision?: string; fraction?: number | null } | null;
}

export interface Diagnostic {
  severity: string;
  rule: string;
  message: string;
  remedy: string;
  line: number;
  column?: number;
}

export interface CheckReport {
  accepted: boolean;
  diagnostics: Diagnostic[];
  summary?: string[];
  seconds?: number;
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

export interface GraphValue {
  channel: string;
  floor: number | null;
  kind: string;
  magnitude: unknown;
  unit: string;
  record?: number;
}

export interface GraphNode {
  tau: string;
  chunks: string[];
  values: GraphValue[];
}

export interface GraphReply {
  nodes: GraphNode[];
  edges: [string, string][];
  report: { record: number };
}

export interface TagEntity {
  id: string;
  kind: string;
  label: string;
  track?: string;
  bus?: string;
  start_bar: number;
  end_bar: number;
  words: string[];
}

export interface TagGraph {
  entities: TagEntity[];
  values: unknown[];
  concepts: { id: string; names: string[]; extension: string[] }[];
  stats: { entities: number; value: number; record: number };
  note?: string;
}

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

export interface Pointer {
  label: string;
  start: number;
  end: number | null;
  tracks: string[];
  entities: string[];
}

export interface KeySetReply {
  providers?: Provider[];
  check?: { ok?: boolean; models?: number | string[]; error?: string };
}

// One message of the /ws channel.
export interface SocketMessage {
  type: string;
  record?: unknown;
  deltas?: { kind?: string }[];
  event?: StudioEvent;
  message?: string;
}

export interface StudioEvent {
  kind: string;
  [key: string]: unknown;
}
