// The shapes of what the studio answers that the record descriptors do not
// give as the interface reads them (replies made by hand, fields the
// interface leaves out or adds). Everything the studio adds later passes
// through untouched. The rest is generated into types.ts.

import type { Margin } from "./types";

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
