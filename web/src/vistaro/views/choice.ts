// The chosen categories of a click-to-filter view (a matrix cell, a
// source → target pair). A click toggles a whole group at once: a node
// stands for all of its pairs, a tick for a column or row of cells.

import type { FilterOp } from '../types';

export type Choice = ReadonlySet<number>;

// Removes the group when every member is already chosen, else adds it all,
// so a second click on the same node undoes the first.
export function toggleChoice(chosen: Choice, group: readonly number[]): Set<number> {
  const next = new Set(chosen);
  if (group.length === 0) return next;
  const allChosen = group.every((code) => chosen.has(code));
  for (const code of group) {
    if (allChosen) next.delete(code);
    else next.add(code);
  }
  return next;
}

// With nothing chosen every category counts as shown.
export function isShown(chosen: Choice, code: number): boolean {
  return chosen.size === 0 || chosen.has(code);
}

export function choiceFilter(dim: number, chosen: Choice): FilterOp {
  if (chosen.size === 0) return { dim, clear: true };
  return { dim, codes: [...chosen].sort((a, b) => a - b) };
}
