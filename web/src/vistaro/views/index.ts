// The view factories by type. A type without a factory here fails the mount
// with a message that names it.

import type { ViewFactory, ViewType } from '../types';
import { arcView } from './arc';
import { barsView } from './bars';
import { densityView } from './density';
import { histogramView } from './histogram';
import { intervalView } from './interval';
import { layersView } from './layers';
import { matrixView } from './matrix';
import { network3dView } from './network3d';
import { sankeyView } from './sankey';
import { scatterView } from './scatter';
import { scatter3dView } from './scatter3d';
import { stripView } from './strip';

export const VIEW_FACTORIES: Partial<Record<ViewType, ViewFactory>> = {
  scatter: scatterView,
  histogram: histogramView,
  bars: barsView,
  density: densityView,
  strip: stripView,
  matrix: matrixView,
  network3d: network3dView,
  scatter3d: scatter3dView,
  interval: intervalView,
  arc: arcView,
  sankey: sankeyView,
  layers: layersView,
};

export function viewFactory(type: ViewType): ViewFactory {
  const factory = VIEW_FACTORIES[type];
  if (!factory) throw new Error(`view type "${type}" cannot be drawn by this build`);
  return factory;
}
