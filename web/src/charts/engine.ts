// The chart engine as the Charts tab uses it, loaded the first time a chart
// is drawn: the tab's toolbar shows at once, the engine's code follows.

import type { Handle, MountOptions } from '../vistaro/mount';
import type { ChartSpec } from '../vistaro/types';

export type ChartHandle = Handle;

export type MountChart = (element: HTMLElement, spec: ChartSpec, options: MountOptions) => Promise<Handle>;

export async function loadMount(): Promise<MountChart> {
  return (await import('../vistaro/mount')).mount;
}
