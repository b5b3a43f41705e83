import type { ProviderStatus, Session } from '../../../web/src/api/types';
import type { PointedPart } from '../../../web/src/api/types_manual';
import { editorContext, POINTING_NOTE, type ContextInputs } from '../../../web/src/chat/context';
import {
  chooseModel,
  chooseProvider,
  modelOption,
  providerOption,
  readSettings,
  requestModel,
  SETTINGS_KEY,
  writeSettings,
} from '../../../web/src/chat/settings';

function memory(initial: string | null) {
  const map = new Map<string, string>();
  if (initial !== null) map.set(SETTINGS_KEY, initial);
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

const provider = (id: string, available: boolean): ProviderStatus => ({ id, label: id.toUpperCase(), available, key_source: null });

describe('remembered choices', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{oops'],
    ['JSON that is not an object', '[1,2]'],
    ['members of the wrong kind', '{"provider":3,"model":"x","allowChanges":"yes"}'],
  ])('reads %s as nothing remembered', (_what, stored) => {
    expect(readSettings(memory(stored))).toEqual({ provider: undefined, model: {}, allowChanges: false });
  });

  it('reads back what it wrote', () => {
    const storage = memory(null);
    const settings = { provider: 'deepseek', model: { deepseek: 'deepseek-chat' }, allowChanges: true };
    writeSettings(storage, settings);
    expect(readSettings(storage)).toEqual(settings);
  });
});

describe('choosing a provider and a model', () => {
  const list = [provider('openai', false), provider('deepseek', true), provider('other', true)];

  it.each([
    ['the remembered one with a key', 'other', 'other'],
    ['the first with a key when the remembered has none', 'openai', 'deepseek'],
    ['the first with a key when nothing is remembered', undefined, 'deepseek'],
  ])('takes %s', (_what, remembered, id) => {
    expect(chooseProvider(list, remembered)?.id).toBe(id);
  });

  it('has none without any key, and names a provider without key as such', () => {
    expect(chooseProvider([provider('openai', false)], 'openai')).toBeNull();
    expect(providerOption(provider('openai', false))).toBe('OPENAI (no key)');
    expect(providerOption(provider('openai', true))).toBe('OPENAI');
  });

  it.each([
    ['the remembered model when listed', { models: ['a', 'b', 'c'], default: 'b' }, 'c', 'c'],
    ['the default when the remembered is not listed', { models: ['a', 'b'], default: 'b' }, 'gone', 'b'],
    ['the first when the default is null', { models: ['a', 'b'], default: null }, undefined, 'a'],
  ])('picks %s', (_what, reply, remembered, chosen) => {
    expect(chooseModel(reply, remembered, null)).toEqual({ options: reply.models, chosen, warning: null });
  });

  it('offers "(default)" alone after a failed list, warns, and the request carries model null', () => {
    const choice = chooseModel(null, 'gpt-4.1', 'the provider refused the key');
    expect(choice).toEqual({ options: [''], chosen: '', warning: 'assistant: the provider refused the key' });
    expect(choice.options.map(modelOption)).toEqual(['(default)']);
    expect(requestModel(choice.chosen)).toBeNull();
    expect(requestModel('gpt-4o')).toBe('gpt-4o');
  });
});

describe('the editor context', () => {
  const session = { name: 's', tempo: 120, sample_rate: 48000, tracks: [] } as unknown as Session;
  const base: ContextInputs = {
    file: null,
    dawTitle: null,
    pointer: null,
    session: null,
    example: null,
    region: null,
    tagsOf: () => [],
  };

  it.each([
    ['the DAW tab shown', 'Mixer', 'chat; the DAW shows Mixer'],
    ['nothing without one', null, 'chat; the DAW shows nothing'],
  ])('names %s without an open file', (_what, dawTitle, text) => {
    expect(editorContext({ ...base, dawTitle })).toEqual({ open_view: text });
  });

  it('sends an open file cut after 20000 characters', () => {
    const text = 'k'.repeat(20001);
    const context = editorContext({ ...base, file: { path: 'keltra/a.klx', language: 'keltra', text, diagnostics: [] } });
    expect(context.content).toBe(`${'k'.repeat(20000)}\n-- (truncated)`);
    expect(context.open_file).toBe('keltra/a.klx');
    expect(context.open_view).toBeUndefined();
  });

  it.each([
    ['a span, in bars of 2 s at 120 BPM', 3, 9.5, session, [3, 9.5], [2, 5]],
    ['a point, its end the start', 3, null, session, [3, 3], [2, 2]],
    ['bars of 2 s without a session', 4.5, 6, null, [4.5, 6], [3, 3]],
  ])('points at %s', (_what, start, end, s, seconds, bars) => {
    const pointer: PointedPart = { label: 'Chorus', start, end, tracks: ['t1'], entities: ['sec:1'] };
    const context = editorContext({ ...base, session: s, pointer, tagsOf: () => ['loud'] });
    expect(context.pointing_at).toEqual({
      label: 'Chorus',
      entities: [{ id: 'sec:1', tags: ['loud'] }],
      tracks: ['t1'],
      seconds,
      bars,
      note: POINTING_NOTE,
    });
  });
});
