// What the editor offers as you type in the studio's languages. Plain
// data: the editor glue turns each item into a completion.

import type { Session } from '../api/types';
import {
  KEYWORDS,
  METRICS,
  PLAN_EFFECTS,
  PLAN_EFFECT_NAMES,
  PLAN_KEYWORDS,
  type StudioLanguage,
} from './language_data';

export type ItemKind = 'keyword' | 'snippet' | 'property' | 'function' | 'field' | 'module' | 'value';

export interface Item {
  label: string;
  insertText: string;
  snippet: boolean;
  kind: ItemKind;
  detail?: string;
  documentation?: string;
}

function keyword(word: string): Item {
  return { label: word, insertText: word, snippet: false, kind: 'keyword' };
}

const MIX_AT_SNIPPET: Item = {
  label: 'at',
  insertText: 'at ${1:a.drop1} {\n  ${2:a}: ${3:hold a.drop1 for 4 bars}\n}',
  snippet: true,
  kind: 'snippet',
  detail: 'a block at a set time',
};

const DECK_CONTROLS = ['gain', 'low', 'mid', 'high', 'filter'];

const KELTRA_CONSTRUCT: Item = {
  label: 'construct',
  insertText:
    'construct ${1:master} {\n  stage mix\n  target {\n    integrated >= ${2:-16.0}#${3:0.01}\n  }\n}',
  snippet: true,
  kind: 'snippet',
  detail: 'construct bound to a bounce',
  documentation:
    'Name it master, a bus id (or <id>_bus), or a track id to bind it to that bounce.',
};

const DORNET_SEEK: Item = {
  label: 'seek',
  insertText: [
    'seek ${1:subject}',
    '  not { ${2:excluded} }',
    '  toward { region(${3:target}) }',
    '  via { rung spectral at ${4:0.45} >> rung model at ${5:0.55} >> rung listening at ${6:0.5} }',
    '  until closure',
    '  otherwise decline',
    '  yield ${7:found}',
  ].join('\n'),
  snippet: true,
  kind: 'snippet',
  detail: 'seek',
};

export function programCompletions(language: Exclude<StudioLanguage, 'plan'>): Item[] {
  const items = KEYWORDS[language].map(keyword);
  if (language === 'mix') {
    items.push(MIX_AT_SNIPPET);
    for (const control of DECK_CONTROLS) {
      items.push({ label: control, insertText: control, snippet: false, kind: 'property', detail: 'deck control' });
    }
  }
  if (language === 'keltra') {
    for (const [name, text] of METRICS) {
      items.push({
        label: name,
        insertText: `${name} >= \${1:0.0}#\${2:0.01}`,
        snippet: true,
        kind: 'field',
        detail: 'target',
        documentation: text,
      });
    }
    items.push(KELTRA_CONSTRUCT);
  }
  if (language === 'dornet') items.push(DORNET_SEEK);
  return items;
}

// The effect whose parameters are being written, if any: the first word of
// the change after the target's colon (or after the last ";").
function effectBeingWritten(afterColon: string): string | null {
  const segments = afterColon.split(';');
  const current = segments[segments.length - 1].trim();
  const word = /^([A-Za-z_][\w-]*)/.exec(current)?.[1];
  return word && PLAN_EFFECTS[word] ? word : null;
}

// Plan completions from the text before the cursor on its line.
export function planCompletions(lineBefore: string, session: Session | null): Item[] {
  const colon = lineBefore.indexOf(':');
  const trimmed = lineBefore.trimStart();
  const isRangeLine = trimmed.startsWith('range') || trimmed.startsWith('preroll');
  if (colon >= 0 && !isRangeLine) {
    const effect = effectBeingWritten(lineBefore.slice(colon + 1));
    if (effect) {
      const items: Item[] = PLAN_EFFECTS[effect].map(([param, doc]) => ({
        label: param,
        insertText: `${param} \${1:0}`,
        snippet: true,
        kind: 'property',
        detail: effect,
        documentation: doc,
      }));
      items.push({ label: 'from', insertText: 'from ${1:0:17}', snippet: true, kind: 'keyword' });
      items.push({ label: 'to', insertText: 'to ${1:0:19}', snippet: true, kind: 'keyword' });
      return items;
    }
    const items: Item[] = PLAN_EFFECT_NAMES.map((name) => ({
      label: name,
      insertText: name,
      snippet: false,
      kind: 'function',
      detail: 'effect',
      documentation: PLAN_EFFECTS[name].map(([p]) => p).join(', '),
    }));
    for (const word of ['mute', 'drop', 'solo']) items.push(keyword(word));
    items.push({
      label: 'gain',
      insertText: 'gain ${1:-3}',
      snippet: true,
      kind: 'keyword',
      documentation: 'change the gain by this many dB',
    });
    items.push({
      label: 'pan',
      insertText: 'pan ${1:0}',
      snippet: true,
      kind: 'keyword',
      documentation: '-1 left .. 1 right',
    });
    return items;
  }

  const items: Item[] = PLAN_KEYWORDS.map(keyword);
  items.push({
    label: 'pass',
    insertText: 'pass ${1:name}\n  ${2:target}: ${3:reverb mix 0.3}\n  play 4',
    snippet: true,
    kind: 'snippet',
    detail: 'a pass: one variation, looped',
  });
  items.push({
    label: 'range',
    insertText: 'range ${1:0:15} to ${2:0:20}',
    snippet: true,
    kind: 'snippet',
    detail: 'the loop',
  });
  for (const track of session?.tracks ?? []) {
    items.push({ label: `${track.id}: `, insertText: `${track.id}: `, snippet: false, kind: 'value', detail: track.name });
  }
  for (const bus of session?.buses ?? []) {
    items.push({ label: `bus ${bus.id}: `, insertText: `bus ${bus.id}: `, snippet: false, kind: 'module', detail: bus.name });
  }
  items.push({ label: 'master: ', insertText: 'master: ', snippet: false, kind: 'module' });
  items.push({
    label: '"…": ',
    insertText: '"${1:the hats}": ',
    snippet: true,
    kind: 'snippet',
    detail: 'parts the tag graph finds by these words, within the pass',
  });
  return items;
}
