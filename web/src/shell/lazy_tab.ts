// A tab whose view is fetched the first time it is shown: the workbench
// draws without the code of views the producer has not looked at yet.

import { errorText } from '../api/client';
import { h, replace } from './dom';
import type { Tab } from './tabs';

export function lazyTab(id: string, title: string, pinned: boolean, load: () => Promise<Tab>): Tab {
  const body = h('div', { class: 'lazy-tab', dataset: { tab: id } }, h('div', { class: 'empty-state' }, 'loading…'));
  let inner: Tab | null = null;
  let started = false;
  return {
    id,
    title,
    pinned,
    body,
    shown: () => {
      if (inner) {
        inner.shown?.();
        return;
      }
      if (started) return;
      started = true;
      load()
        .then((tab) => {
          inner = tab;
          replace(body, tab.body);
          tab.shown?.();
        })
        .catch((e: unknown) => {
          started = false;
          replace(body, h('div', { class: 'empty-state' }, `${title} could not load: ${errorText(e)}`));
        });
    },
    dirty: () => inner?.dirty?.() ?? false,
    save: () => inner?.save?.(),
    hidden: () => inner?.hidden?.(),
    closed: () => inner?.closed?.(),
  };
}
