// The assistant's tools, run here in the browser with the producer's own
// API client and players: the studio never runs one. Every result is a
// value the model reads; a failure is {"error": ...}, never a throw.
// Changes (writes, mix patches, tags) wait for the producer's approval.

import { errorText, type Api } from '../api/client';
import type { PatchOp, PlanReport, RenderReport, TagGraph } from '../api/types';
import type { TreeNode } from '../api/types_manual';
import type { Store } from '../store/store';
import {
  curvesOf,
  entityDetail,
  examplesResult,
  marginsResult,
  matchResult,
  measurementMap,
  patchOpLine,
  planResult,
  renderSummary,
  resolveResult,
  searchTags,
  sessionSummary,
  songSeconds,
  tagOverview,
  timelineRows,
} from './tool_results';
import { counted } from '../store/format';

export type Args = Record<string, unknown>;

export interface ToolHost {
  api: Api;
  store: Store;
  // Resolves true when the change may go ahead (at once when the producer
  // allowed changes without asking).
  approve: (title: string, content: string) => Promise<boolean>;
  sleep: (ms: number) => Promise<void>;
  later: (fn: () => void, ms: number) => void;
  // An open editor of the file now holds what was written (`digest`: what
  // the studio answered the write).
  markSaved: (path: string, digest?: string) => void;
  playRender: (revision: string, atSeconds: number) => void;
  playReference: (atSeconds: number) => void;
  loadedRevision: () => string | null;
  // Null when this page cannot play plans.
  playPlan: ((report: PlanReport) => Promise<void>) | null;
}

export const DECLINED = 'the user declined';
export const RENDER_POLL_MS = 1000;
export const RENDER_LIMIT_POLLS = 600;

const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// The line shown in the log while a call runs.
export function toolLabel(name: string, args: Args): string {
  switch (name) {
    case 'get_session':
      return 'reading the session';
    case 'list_files':
      return 'listing the project files';
    case 'read_file':
      return `reading ${str(args.path)}`;
    case 'check_program':
      return `checking a ${str(args.language)} program`;
    case 'write_file':
      return `writing ${str(args.path)}`;
    case 'patch_session':
      return `changing the mix (${counted(Array.isArray(args.ops) ? args.ops.length : 0, 'change')})`;
    case 'render':
      return 'rendering and measuring the mix';
    case 'get_measurements':
      return `reading the measurements${args.revision ? ` of ${str(args.revision)}` : ''}`;
    case 'get_margins':
      return 'reading the margins';
    case 'get_timeline':
      return `reading the ${str(args.source, 'render')} over time`;
    case 'play':
      return `playing the ${str(args.source, 'render')} from ${(num(args.at_seconds) ?? 0).toFixed(1)} s`;
    case 'resolve':
      return `finding "${str(args.words)}" in the arrangement`;
    case 'get_tags':
      if (args.entity) return `reading the tags of ${str(args.entity)}`;
      if (args.query) return `searching the tags for "${str(args.query)}"`;
      return 'reading the tag graph';
    case 'tag':
      return `tagging ${str(args.entity)} as "${str(args.words)}"`;
    case 'play_plan':
      return `playing the plan ${str(args.path)}`;
    case 'list_examples':
      return 'reading the examples and their marks';
    case 'match_example':
      return `matching ${str(args.target)} to ${str(args.example)}${args.hits ? ` (${str(args.hits)} hits)` : ''}`;
    default:
      return name;
  }
}

export const CHANGING_TOOLS = new Set(['write_file', 'patch_session', 'tag']);

export function parseArguments(text: string): Args | null {
  if (text.trim().length === 0) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Args) : null;
  } catch {
    return null;
  }
}

type Tool = (args: Args, host: ToolHost) => Promise<unknown>;

function fileList(nodes: readonly TreeNode[], out: string[] = []): string[] {
  for (const n of nodes) {
    if (n.dir) fileList(n.children ?? [], out);
    else if (!n.path.toLowerCase().endsWith('.wav')) out.push(n.path);
  }
  return out;
}

export function checkLanguage(path: string): string | null {
  if (path.endsWith('.klx')) return 'keltra';
  if (path.endsWith('.drn')) return 'dornet';
  return null;
}

function rulesOf(diagnostics: readonly { rule: string; severity?: string }[], errorsOnly: boolean): string {
  return diagnostics
    .filter((d) => !errorsOnly || d.severity === 'error')
    .map((d) => d.rule)
    .join(', ');
}

function newestRender(store: Store, revision?: string): RenderReport | null {
  if (revision) return store.renders.find((r) => r.revision === revision) ?? null;
  return store.renders[0] ?? null;
}

async function tagGraph(host: ToolHost): Promise<TagGraph | null> {
  if (host.store.tags) return host.store.tags;
  try {
    return await host.api.tags();
  } catch {
    return null;
  }
}

const TOOLS: Record<string, Tool> = {
  get_session: async (_args, host) => sessionSummary(await host.api.session()),

  list_files: async (_args, host) => fileList(await host.api.tree()),

  read_file: async (args, host) => (await host.api.readFile(str(args.path))).source,

  check_program: async (args, host) => {
    const language = str(args.language);
    const source = str(args.source);
    return language === 'plan' ? host.api.checkPlan(source) : host.api.check(language, source);
  },

  write_file: async (args, host) => {
    const path = str(args.path);
    const content = str(args.content);
    const language = checkLanguage(path);
    const check = language ? await host.api.check(language, content) : null;
    const verdict = check
      ? check.accepted
        ? 'the compiler accepts it'
        : `the compiler refuses it: ${rulesOf(check.diagnostics ?? [], false)}`
      : null;
    const shown = verdict ? `${verdict}\n\n${content}` : content;
    if (!(await host.approve(`Write ${path}`, shown))) return { written: false, reason: DECLINED };
    const saved = await host.api.writeFile(path, content);
    host.markSaved(path, typeof saved?.digest === 'string' ? saved.digest : undefined);
    await host.store.loadTree();
    if (path.startsWith('keltra/')) await host.store.loadMargins();
    return { written: true, check };
  },

  patch_session: async (args, host) => {
    const ops = (Array.isArray(args.ops) ? args.ops : []) as PatchOp[];
    const n = ops.length;
    // The session as the studio holds it now, which the ops change.
    const now = await host.api.session().catch(() => host.store.session);
    const lines = ops.map((op) => patchOpLine(op, now)).join('\n');
    if (!(await host.approve(`Change the mix (${counted(n, 'change')})`, lines))) {
      return { applied: false, reason: DECLINED };
    }
    host.store.session = await host.api.patch(ops);
    host.store.emit('session');
    return { applied: true, note: 'render to hear and measure the change' };
  },

  render: async (args, host) => {
    const keep = (str(args.keep) || 'buses') as 'master' | 'buses' | 'all';
    const { revision } = await host.api.render(keep);
    host.store.logLine('info', `assistant: rendering ${revision}`);
    for (let polls = 0; ; polls++) {
      if (polls >= RENDER_LIMIT_POLLS) return { error: 'render took more than ten minutes' };
      await host.sleep(RENDER_POLL_MS);
      const status = await host.api.renderStatus();
      if (!status.rendering) break;
    }
    await Promise.all([host.store.loadRenders(), host.store.loadMargins()]);
    const report = newestRender(host.store, revision);
    if (!report) return { error: `render ${revision} failed; see the Output panel` };
    return renderSummary(report);
  },

  get_measurements: async (args, host) => {
    const report = newestRender(host.store, str(args.revision) || undefined);
    const session = host.store.session;
    if (session?.reference && host.store.referenceMeasurements.length === 0) await host.store.loadReference();
    const reference = host.store.reference ?? session?.reference ?? null;
    return {
      render: report ? renderSummary(report) : 'nothing rendered yet',
      reference: reference
        ? { name: reference.name, measurements: measurementMap(host.store.referenceMeasurements) }
        : 'no reference set',
    };
  },

  get_margins: async (_args, host) => {
    await host.store.loadMargins();
    return marginsResult(host.store.marginsRevision, host.store.margins ?? []);
  },

  get_timeline: async (args, host) => {
    const session = host.store.session;
    const source = str(args.source, 'render') === 'reference' ? 'reference' : 'render';
    const window = Math.max(0.5, num(args.window_seconds) ?? 4);
    const from = Math.max(0, num(args.from_seconds) ?? 0);
    const to = num(args.to_seconds) ?? (session ? songSeconds(session) : 0) + 1;
    let curves;
    let shift = 0;
    let name: string;
    if (source === 'reference') {
      const ref = session?.reference;
      if (!ref || !session) return 'no reference set';
      curves = curvesOf(await host.api.referenceFrames());
      shift = ref.offset / (session.sample_rate || 48000);
      name = 'reference';
    } else {
      const report = newestRender(host.store, str(args.revision) || undefined);
      if (!report) return 'nothing rendered yet: render first';
      curves = curvesOf(await host.api.frames(report.revision));
      name = `render ${report.revision}`;
    }
    if (!curves) return { error: `the ${name} has no per-frame measurements` };
    return { source: name, window_s: window, rows: timelineRows(curves, { from, to, window, shift }) };
  },

  play: async (args, host) => {
    const at = num(args.at_seconds) ?? 0;
    const asked = str(args.source, 'render');
    const revision = asked === 'reference' ? null : (host.loadedRevision() ?? host.store.renders[0]?.revision ?? null);
    if (revision) host.playRender(revision, at);
    else host.playReference(at);
    return { playing: asked, from_seconds: at };
  },

  resolve: async (args, host) => {
    const pointer = args.use_pointer === false ? null : host.store.pointer;
    const sent = pointer ? { start: pointer.start, end: pointer.end, tracks: pointer.tracks, entities: pointer.entities } : {};
    const guess = Array.isArray(args.guess) ? args.guess.map(String) : [];
    const words = str(args.words);
    const reply = await host.api.resolve(words, sent, guess, true);
    const deposited = ((reply.determination as { deposited?: string[] }).deposited ?? []).length > 0;
    if (deposited) await host.store.loadTags();
    return resolveResult(reply, pointer?.label ?? null, words);
  },

  get_tags: async (args, host) => {
    const graph = await tagGraph(host);
    if (!graph) return { error: 'no tags yet: the project has not been arranged' };
    if (args.entity) return entityDetail(graph, str(args.entity));
    if (args.query) return searchTags(graph, str(args.query));
    return tagOverview(graph);
  },

  tag: async (args, host) => {
    const entity = str(args.entity);
    const words = str(args.words);
    const graph = await tagGraph(host);
    const label = graph?.entities.find((e) => e.id === entity)?.label || entity;
    if (!(await host.approve(`Tag ${label}`, `Record "${words}" as words for ${label}.`))) {
      return { tagged: false, reason: DECLINED };
    }
    const reply = (await host.api.deposit(entity, words, false)) as { record?: unknown } | undefined;
    host.later(() => void host.store.loadTags(), 3000);
    return { tagged: true, record: reply?.record ?? null };
  },

  play_plan: async (args, host) => {
    const path = str(args.path);
    let source = str(args.source);
    if (!source && path) source = (await host.api.readFile(path)).source;
    if (!source) return { error: 'give a path to a .plan file or its source' };
    const check = await host.api.checkPlan(source);
    if (!check.accepted) return { played: false, diagnostics: check.diagnostics };
    if (!host.playPlan) return { played: false, error: 'plans cannot be played here' };
    const report = await host.api.renderPlan(source);
    await host.playPlan(report);
    return planResult(report, check);
  },

  list_examples: async (_args, host) => examplesResult(await host.api.examples()),

  match_example: async (args, host) => {
    const reply = (await host.api.match({
      example: args.example,
      region: args.region,
      hits: args.hits,
      target: args.target,
      from: args.from_seconds,
      to: args.to_seconds,
    })) as Record<string, unknown>;
    const audition = reply.audition as PlanReport | undefined;
    const play = args.audition !== false && !!audition && !!host.playPlan;
    if (play && host.playPlan && audition) await host.playPlan(audition);
    return matchResult(reply, play);
  },
};

export const TOOL_NAMES = Object.keys(TOOLS);

// Runs one call: unreadable arguments run nothing; a throw becomes its
// message.
export async function runTool(name: string, argumentsText: string, host: ToolHost): Promise<unknown> {
  const args = parseArguments(argumentsText);
  if (!args) return { error: 'the arguments were not valid JSON' };
  const tool = TOOLS[name];
  if (!tool) return { error: `no tool named ${name}` };
  try {
    return await tool(args, host);
  } catch (e) {
    return { error: errorText(e) };
  }
}

export { rulesOf };
