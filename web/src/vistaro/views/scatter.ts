import { createPanel } from '../frame';
import type { View, ViewContext } from '../types';

export function scatterView(context: ViewContext): View {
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
