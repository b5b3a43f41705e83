// The chat's remembered choices (provider, model per provider, changes
// without asking) and how the choosers pick from what the studio offers.

import type { ProviderStatus } from '../api/types';

export const SETTINGS_KEY = 'sorvani.assistant';

export interface ChatSettings {
  provider?: string;
  model: Record<string, string>;
  allowChanges: boolean;
}

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

// Unreadable storage counts as nothing remembered.
export function readSettings(storage: KeyValueStore): ChatSettings {
  let raw: unknown = {};
  try {
    raw = JSON.parse(storage.getItem(SETTINGS_KEY) ?? '{}');
  } catch {
    raw = {};
  }
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const model: Record<string, string> = {};
  if (o.model && typeof o.model === 'object') {
    for (const [k, v] of Object.entries(o.model as Record<string, unknown>)) if (typeof v === 'string') model[k] = v;
  }
  return {
    provider: typeof o.provider === 'string' ? o.provider : undefined,
    model,
    allowChanges: o.allowChanges === true,
  };
}

export function writeSettings(storage: KeyValueStore, settings: ChatSettings): void {
  try {
    storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // A full or closed storage only forgets the choice.
  }
}

export function providerOption(p: ProviderStatus): string {
  return p.available ? p.label : `${p.label} (no key)`;
}

// The remembered provider when it has a key, else the first with one.
export function chooseProvider(list: readonly ProviderStatus[], remembered?: string): ProviderStatus | null {
  return list.find((p) => p.available && p.id === remembered) ?? list.find((p) => p.available) ?? null;
}

export interface ModelChoice {
  // The names offered; [''] shows "(default)" alone.
  options: string[];
  chosen: string;
  warning: string | null;
}

// The remembered model when listed, else the route's default, else the
// first; a failed list leaves "(default)" (the route picks) and a warning.
export function chooseModel(reply: unknown, remembered: string | undefined, failure: string | null): ModelChoice {
  if (failure !== null) return { options: [''], chosen: '', warning: `assistant: ${failure}` };
  const r = (reply ?? {}) as { models?: unknown; default?: unknown };
  const models = Array.isArray(r.models) ? r.models.filter((m): m is string => typeof m === 'string') : [];
  if (models.length === 0) return { options: [''], chosen: '', warning: null };
  const fallback = typeof r.default === 'string' && models.includes(r.default) ? r.default : models[0];
  const chosen = remembered && models.includes(remembered) ? remembered : fallback;
  return { options: models, chosen, warning: null };
}

export function modelOption(name: string): string {
  return name === '' ? '(default)' : name;
}

// The request's "model": null lets the route pick the provider's default.
export function requestModel(chosen: string): string | null {
  return chosen === '' ? null : chosen;
}
