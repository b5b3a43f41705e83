// The workbench's three adjustable sizes, kept in local storage as they
// change: the side bar's width, the DAW column's width and the panel's
// height, each within its bounds.

import { h } from './dom';

export interface SizeRule {
  key: 'side' | 'daw' | 'panel';
  min: number;
  max: number;
  fallback: () => number;
}

export const SIZE_RULES: Record<SizeRule['key'], SizeRule> = {
  side: { key: 'side', min: 160, max: 600, fallback: () => 240 },
  daw: { key: 'daw', min: 360, max: 2400, fallback: () => Math.round(window.innerWidth * 0.47) },
  panel: { key: 'panel', min: 60, max: 700, fallback: () => 180 },
};

export function clampSize(rule: SizeRule, value: number): number {
  return Math.min(rule.max, Math.max(rule.min, Math.round(value)));
}

export function storedSize(rule: SizeRule, storage: Storage): number {
  const raw = storage.getItem(`wb.${rule.key}`);
  const value = raw === null ? NaN : Number(raw);
  return clampSize(rule, Number.isFinite(value) ? value : rule.fallback());
}

export function storeSize(rule: SizeRule, value: number, storage: Storage): void {
  storage.setItem(`wb.${rule.key}`, String(value));
}

// A drag handle. `direction` says which way dragging grows the size:
// +1 when moving right/down grows it, -1 when moving left/up does.
export function sash(
  orientation: 'vertical' | 'horizontal',
  rule: SizeRule,
  direction: 1 | -1,
  current: () => number,
  apply: (size: number) => void,
  storage: Storage,
): HTMLElement {
  const el = h('div', { class: `sash sash-${orientation}`, dataset: { size: rule.key } });
  el.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    el.setPointerCapture(down.pointerId);
    const start = orientation === 'vertical' ? down.clientX : down.clientY;
    const startSize = current();
    el.classList.add('dragging');
    const move = (e: PointerEvent) => {
      const now = orientation === 'vertical' ? e.clientX : e.clientY;
      const size = clampSize(rule, startSize + direction * (now - start));
      apply(size);
      storeSize(rule, size, storage);
    };
    const up = () => {
      el.classList.remove('dragging');
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  });
  return el;
}
