// The insert editor's table: each effect's label and parameters with their
// ranges, steps, defaults and units.

import { signed } from '../store/format';

export interface EffectParam {
  key: string;
  label: string;
  min: number;
  max: number;
  step: number;
  default: number | boolean;
  unit: string;
  // A switch (a check box) rather than a number.
  toggle?: boolean;
}

export interface EffectKind {
  type: string;
  label: string;
  params: EffectParam[];
}

const p = (key: string, label: string, min: number, max: number, step: number, def: number, unit = ''): EffectParam => ({
  key,
  label,
  min,
  max,
  step,
  default: def,
  unit,
});

export const EFFECTS: EffectKind[] = [
  {
    type: 'eq',
    label: 'EQ',
    params: [
      p('hp_hz', 'high-pass', 0, 1000, 1, 0, 'Hz'),
      p('low_hz', 'low freq', 20, 500, 1, 100, 'Hz'),
      p('low_db', 'low gain', -18, 18, 0.1, 0, 'dB'),
      p('mid_hz', 'mid freq', 100, 10000, 1, 1000, 'Hz'),
      p('mid_db', 'mid gain', -18, 18, 0.1, 0, 'dB'),
      p('mid_q', 'mid Q', 0.1, 10, 0.05, 0.7),
      p('high_hz', 'high freq', 1000, 18000, 10, 8000, 'Hz'),
      p('high_db', 'high gain', -18, 18, 0.1, 0, 'dB'),
      p('lp_hz', 'low-pass', 0, 20000, 10, 0, 'Hz'),
    ],
  },
  {
    type: 'compressor',
    label: 'Compressor',
    params: [
      p('threshold_db', 'threshold', -60, 0, 0.1, -18, 'dB'),
      p('ratio', 'ratio', 1, 20, 0.1, 4),
      p('attack_ms', 'attack', 0, 200, 0.1, 10, 'ms'),
      p('release_ms', 'release', 1, 2000, 1, 120, 'ms'),
      p('knee_db', 'knee', 0, 24, 0.5, 6, 'dB'),
      p('makeup_db', 'makeup', -12, 24, 0.1, 0, 'dB'),
      p('mix', 'mix', 0, 1, 0.01, 1),
    ],
  },
  {
    type: 'saturate',
    label: 'Saturate',
    params: [p('drive_db', 'drive', 0, 36, 0.1, 6, 'dB'), p('output_db', 'output', -24, 12, 0.1, 0, 'dB'), p('mix', 'mix', 0, 1, 0.01, 1)],
  },
  {
    type: 'delay',
    label: 'Delay',
    params: [
      p('beats', 'time', 0, 4, 0.125, 0.75, 'beats'),
      p('time_ms', 'or ms', 0, 2000, 1, 0, 'ms'),
      p('feedback', 'feedback', 0, 0.98, 0.01, 0.35),
      p('damp_hz', 'damping', 200, 18000, 10, 6000, 'Hz'),
      p('mix', 'mix', 0, 1, 0.01, 0.2),
      { key: 'ping_pong', label: 'ping-pong', min: 0, max: 1, step: 1, default: true, unit: '', toggle: true },
    ],
  },
  {
    type: 'reverb',
    label: 'Reverb',
    params: [
      p('size', 'size', 0, 1, 0.01, 0.7),
      p('damping', 'damping', 0, 1, 0.01, 0.4),
      p('predelay_ms', 'pre-delay', 0, 200, 1, 15, 'ms'),
      p('width', 'width', 0, 1, 0.01, 1),
      p('mix', 'mix', 0, 1, 0.01, 0.2),
    ],
  },
  { type: 'width', label: 'Width', params: [p('width', 'width', 0, 2, 0.01, 1), p('mono_below_hz', 'mono below', 0, 500, 1, 0, 'Hz')] },
  {
    type: 'limiter',
    label: 'Limiter',
    params: [
      p('input_db', 'input', -12, 24, 0.1, 0, 'dB'),
      p('ceiling_db', 'ceiling', -12, 0, 0.1, -1, 'dBFS'),
      p('release_ms', 'release', 1, 1000, 1, 80, 'ms'),
      p('lookahead_ms', 'look-ahead', 0.5, 20, 0.1, 5, 'ms'),
    ],
  },
  {
    type: 'clip',
    label: 'Clipper',
    params: [p('input_db', 'input', -12, 24, 0.1, 0, 'dB'), p('ceiling_db', 'ceiling', -12, 0, 0.1, -1, 'dBFS'), p('knee_db', 'knee', 0.1, 12, 0.1, 3, 'dB')],
  },
];

export function effectKind(type: string): EffectKind | undefined {
  return EFFECTS.find((e) => e.type === type);
}

// "C" near the centre, else the percentage toward its side.
export function panText(pan: number): string {
  if (Math.abs(pan) < 0.005) return 'C';
  return `${Math.round(Math.abs(pan) * 100)}% ${pan < 0 ? 'L' : 'R'}`;
}

export function gainText(db: number): string {
  return `${signed(db, 1)} dB`;
}

// The value an edited parameter is stored with: a number on the step's
// grid, kept inside the range.
export function paramValue(param: EffectParam, text: string): number {
  const n = Number(text);
  const v = Number.isFinite(n) ? n : (param.default as number);
  const stepped = Math.round((v - param.min) / param.step) * param.step + param.min;
  const clamped = Math.min(param.max, Math.max(param.min, stepped));
  return Number(clamped.toFixed(6));
}
