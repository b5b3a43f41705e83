// The view factories by type. A type without a factory here fails the mount
// with a message that names it.

import type { ViewFactory, ViewType } from '../types';
import { barsView } from './bars';
import { densityView } from './density';
import { histogramView } from './histogram';
import { scatterView } from './scatter';

export const VIEW_FACTORIES: Partial<Record<ViewType, ViewFactory>> = {
  scatter: scatterView,
  histogram: histogramView,
  bars: barsView,
  density: densityView,
};

export function viewFactory(type: ViewType): ViewFactory {
  const factory = VIEW_FACTORIES[type];
  if (!factory) throw new Error(`view type "${type}" cannot be drawn by this build`);
  return factory;
}
