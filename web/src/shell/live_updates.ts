// What the interface does with each message of the studio's event channel.

import type { Arrangement, Repeat, StudioEvent, WsMessage } from '../api/types';
import type { Store } from '../store/store';
import type { RenderFlow } from './render_flow';
import { counted } from '../store/format';

export interface LiveHooks {
  // The arrangement view's own handling of "arrange" events.
  arrangeEvent(event: StudioEvent): void;
}

function num(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// The line of a finished arrangement. Its summary is the arrangement's
// report: the sections and repeats are lists, and a repeat lies past the
// stems when its record bars start at or after their end.
export function arrangedLine(summary: unknown): string {
  const s = (summary ?? {}) as Partial<Record<keyof Arrangement, unknown>>;
  const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
  const stemBars = num(s.stem_bars);
  const past = list(s.repeats).filter((r) => {
    const bars = (r as Partial<Repeat> | null)?.record_bars;
    return Array.isArray(bars) && num(bars[0]) >= stemBars;
  }).length;
  return (
    `arranged: ${counted(num(s.clips), 'clip')}, ${counted(list(s.sections).length, 'section')}, ` +
    `${counted(past, 'repeat')} past the stems (${num(s.seconds).toFixed(1)} s)`
  );
}

// The studio relays its events as they were made: an object with a "kind".
function isStudioEvent(event: unknown): event is StudioEvent {
  return typeof event === 'object' && event !== null && typeof (event as StudioEvent).kind === 'string';
}

export function applyMessage(
  store: Store,
  flow: RenderFlow,
  hooks: LiveHooks,
  message: WsMessage,
): void {
  switch (message.type) {
    case 'hello':
      store.record = num(message.record);
      store.emit('record');
      break;
    case 'delta': {
      const emitted = (message.deltas ?? []).filter((d) => d?.kind === 'value_emitted').length;
      store.record += emitted;
      store.emit('record');
      break;
    }
    case 'error':
      // The channel dropped messages this page never saw ("this view fell
      // N messages behind and reloaded"): read everything afresh.
      if (typeof message.message === 'string') store.logLine('warn', message.message);
      void store.loadAll().catch(() => undefined);
      break;
    case 'app':
      if (isStudioEvent(message.event)) applyStudioEvent(store, flow, hooks, message.event);
      break;
  }
}

export function applyStudioEvent(
  store: Store,
  flow: RenderFlow,
  hooks: LiveHooks,
  event: StudioEvent,
): void {
  switch (event.kind) {
    case 'render':
      flow.onEvent(event);
      break;
    case 'session':
      void store.loadSession();
      break;
    case 'arrange':
      hooks.arrangeEvent(event);
      store.arranging =
        event.state === 'started' || event.state === 'progress'
          ? { what: typeof event.what === 'string' ? event.what : 'arranging', fraction: num(event.fraction) }
          : null;
      store.emit('arrangement');
      if (event.state === 'failed') store.logLine('error', `arrange failed: ${String(event.error ?? '')}`);
      if (event.state === 'done') {
        store.logLine('info', arrangedLine(event.summary));
        void store.loadArrangement();
      }
      break;
    case 'tags':
      store.tagsBuilding = event.state === 'building';
      store.emit('tags');
      if (event.state === 'built') {
        const stats = (event.stats ?? {}) as Record<string, unknown>;
        const note = typeof event.note === 'string' && event.note ? ` (${event.note})` : '';
        store.logLine(
          'info',
          `tags: ${counted(num(stats.entities), 'part')}, ${Math.round(num(stats.value) * 100)}% of pairs told apart, record ${num(stats.record)}${note}`,
        );
        store.refreshWanted('tags');
      }
      break;
    case 'project':
      // What the page keeps of the last project goes before anything of
      // the new one is read.
      if (typeof event.name === 'string') store.projectOpened(event.name);
      void store.loadAll().catch(() => undefined);
      break;
    case 'file':
      void store.loadTree();
      break;
    case 'set':
      store.setActivity = '';
      store.emit('set');
      break;
    case 'live':
      store.emit('live');
      break;
    case 'set-progress':
      store.setActivity = typeof event.message === 'string' ? event.message : '';
      store.emit('set');
      break;
    case 'distinctions': {
      const list = Array.isArray(event.distinctions) ? event.distinctions.map(String) : [];
      store.logLine(
        'info',
        `${String(event.model ?? '')} draws on ${String(event.revision ?? '')}: ${list.join(', ')}`,
      );
      break;
    }
  }
}
