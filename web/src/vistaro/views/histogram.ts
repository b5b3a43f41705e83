import { createPanel } from '../frame';
import type { View, ViewContext } from '../types';

export function histogramView(context: ViewContext): View {
  const panel = createPanel(context);
  return {
    el: panel.el,
    update() {},
    filters: () => [],
    destroy() {
      panel.el.remove();
    },
  };
}
