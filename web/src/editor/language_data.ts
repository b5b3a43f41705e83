// The studio's four languages as the editor knows them: which files they
// are, their words, their metric targets and plan effects, and their
// tokenizers. Plain data, so it can be tested without an editor.

import type { languages } from 'monaco-editor';

export type StudioLanguage = 'keltra' | 'dornet' | 'mix' | 'plan';
export type FileLanguage = StudioLanguage | 'json' | 'markdown' | 'plaintext';

export function languageOf(path: string): FileLanguage {
  if (path.endsWith('.klx')) return 'keltra';
  if (path.endsWith('.drn')) return 'dornet';
  if (path.endsWith('.mix')) return 'mix';
  if (path.endsWith('.plan')) return 'plan';
  if (path.endsWith('.json')) return 'json';
  if (path.endsWith('.md')) return 'markdown';
  return 'plaintext';
}

export const EXTENSIONS: Record<StudioLanguage, string> = {
  keltra: '.klx',
  dornet: '.drn',
  mix: '.mix',
  plan: '.plan',
};

// The twelve names a keltra target can measure, with what each means.
export const METRICS: [string, string][] = [
  ['integrated', 'loudness.integrated — LUFS, BS.1770 gated; floor ~0.0001'],
  ['true_peak', 'loudness.true_peak — dBTP, 4x oversampled; floor 0.688 dB'],
  ['lra', 'loudness.range — LU, EBU Tech 3342'],
  ['short_term_max', 'loudness.short_term_max — LUFS, highest 3 s'],
  ['momentary_max', 'loudness.momentary_max — LUFS, highest 400 ms'],
  ['peak', 'level.peak — dBFS, sample peak'],
  ['rms', 'level.rms — dBFS over the sounding part'],
  ['crest', 'level.crest — dB, peak minus rms'],
  ['sounding', 'level.sounding — fraction of the file above the gate'],
  ['correlation', 'stereo.correlation — -1..1; floor 1/sqrt(samples)'],
  ['centroid', 'spectrum.centroid — Hz; floor is the FFT bin width (10.77 Hz at 44.1 kHz)'],
  ['low_ratio', 'spectrum.low_ratio — share of energy below 200 Hz'],
];

export const METRIC_NAMES = METRICS.map(([name]) => name);

export function metricText(name: string): string | undefined {
  return METRICS.find(([n]) => n === name)?.[1];
}

export const KEYWORDS: Record<Exclude<StudioLanguage, 'plan'>, string[]> = {
  keltra: [
    'floor', 'medium', 'species', 'source', 'motion', 'construct', 'stage', 'chain', 'assemble',
    'from', 'target', 'via', 'rung', 'at', 'observe', 'assert', 'emit', 'let', 'as', 'ceiling',
    'gain', 'latency', 'clap', 'into', 'pad', 'set', 'to', 'bar', 'exp',
  ],
  dornet: [
    'floor', 'module', 'probe', 'commit', 'seek', 'not', 'toward', 'via', 'until', 'closure',
    'converge', 'otherwise', 'decline', 'yield', 'ladder', 'rung', 'at', 'observe', 'assert',
    'emit', 'let', 'as', 'when', 'region',
  ],
  mix: [
    'set', 'tempo', 'deck', 'at', 'bar', 'bars', 'beat', 'beats', 'start', 'stop', 'sync', 'hold',
    'for', 'release', 'keltra', 'pad', 'off', 'to', 'over', 'swap', 'with', 'inf', 'dB',
  ],
};

export const PLAN_KEYWORDS = [
  'plan', 'range', 'preroll', 'pass', 'play', 'keep', 'loop', 'to', 'from', 'bar', 'bars', 'bus',
  'master', 'mute', 'drop', 'solo', 'gain', 'pan',
];

// Each plan effect with its parameters and what they mean.
export const PLAN_EFFECTS: Record<string, [string, string][]> = {
  eq: [
    ['hp_hz', 'high-pass corner, Hz (0 is off)'],
    ['low_hz', 'low shelf, Hz'],
    ['low_db', 'low shelf gain, dB'],
    ['mid_hz', 'bell, Hz'],
    ['mid_db', 'bell gain, dB'],
    ['mid_q', 'bell Q'],
    ['high_hz', 'high shelf, Hz'],
    ['high_db', 'high shelf gain, dB'],
    ['lp_hz', 'low-pass corner, Hz (0 is off)'],
  ],
  compressor: [
    ['threshold_db', 'dB'],
    ['ratio', 'e.g. 4'],
    ['attack_ms', 'ms'],
    ['release_ms', 'ms'],
    ['knee_db', 'dB'],
    ['makeup_db', 'dB'],
    ['mix', '0..1; below 1 is parallel'],
  ],
  saturate: [
    ['drive_db', 'dB'],
    ['output_db', 'dB'],
    ['mix', '0..1'],
  ],
  delay: [
    ['beats', 'delay in beats at the session tempo'],
    ['time_ms', 'ms; overrides beats when > 0'],
    ['feedback', '0..1'],
    ['damp_hz', 'low-pass in the feedback, Hz'],
    ['mix', '0..1'],
    ['ping_pong', 'true/false'],
  ],
  reverb: [
    ['size', '0..1 room size'],
    ['damping', '0..1 high absorption'],
    ['predelay_ms', 'ms'],
    ['width', '0..1'],
    ['mix', '0..1'],
  ],
  width: [
    ['width', 'side gain: 0 mono, 1 unchanged, 2 twice as wide'],
    ['mono_below_hz', 'Hz; 0 is off'],
  ],
  limiter: [
    ['ceiling_db', 'dBFS'],
    ['release_ms', 'ms'],
    ['lookahead_ms', 'ms'],
    ['input_db', 'gain into the limiter, dB'],
  ],
  clip: [
    ['input_db', 'gain into the clipper, dB'],
    ['ceiling_db', 'dBFS the shoulder approaches'],
    ['knee_db', 'dB under the ceiling where it starts to bend'],
  ],
};

export const PLAN_EFFECT_NAMES = Object.keys(PLAN_EFFECTS);

const NUMBER = /-?\d+(\.\d+)?([eE][+-]?\d+)?/;
const NUMBER_WITH_FLOOR = new RegExp(`${NUMBER.source}#\\d+(\\.\\d+)?([eE][+-]?\\d+)?`);

// keltra, dornet and mix share one tokenizer, told apart by their words.
export function programTokenizer(keywords: string[]): languages.IMonarchLanguage {
  return {
    defaultToken: '',
    keywords,
    metrics: METRIC_NAMES,
    brackets: [
      { open: '{', close: '}', token: 'delimiter.curly' },
      { open: '(', close: ')', token: 'delimiter.parenthesis' },
      { open: '[', close: ']', token: 'delimiter.square' },
    ],
    tokenizer: {
      root: [
        [/--.*$/, 'comment'],
        [/"[^"]*"/, 'string'],
        [NUMBER_WITH_FLOOR, 'number.floor'],
        [NUMBER, 'number'],
        [/>>|:=|<=|>=|==|!=|[<>+=]/, 'operator'],
        [/[{}()[\]]/, '@brackets'],
        [
          /[A-Za-z_][A-Za-z0-9_]*/,
          { cases: { '@keywords': 'keyword', '@metrics': 'type.identifier', '@default': 'identifier' } },
        ],
      ],
    },
  } as languages.IMonarchLanguage;
}

export function planTokenizer(): languages.IMonarchLanguage {
  return {
    defaultToken: '',
    keywords: PLAN_KEYWORDS,
    effects: PLAN_EFFECT_NAMES,
    tokenizer: {
      root: [
        [/--.*$/, 'comment'],
        [/"[^"]*"/, 'string'],
        [/\d+:\d+(\.\d+)?/, 'number.floor'],
        [/-?\d+(\.\d+)?(s|ms|dB|db|x)?\b/, 'number'],
        [/[:;,]/, 'operator'],
        [
          /[A-Za-z_][\w-]*/,
          { cases: { '@keywords': 'keyword', '@effects': 'type.identifier', '@default': 'identifier' } },
        ],
      ],
    },
  } as languages.IMonarchLanguage;
}
