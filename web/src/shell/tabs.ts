// A group of tabs: an ordered strip of titles over the active tab's body.

import { h, icon, replace } from './dom';

export interface Tab {
  id: string;
  title: string;
  tooltip?: string;
  body: HTMLElement;
  pinned?: boolean;
  // True while the tab holds changes not yet saved.
  dirty?: () => boolean;
  save?: () => Promise<unknown> | void;
  shown?: () => void;
  // Another tab of the group took its place.
  hidden?: () => void;
  closed?: () => void;
}

export type Confirm = (question: string) => boolean;

// The arrow keys, Home and End move between the tabs of STRIP (its
// role="tab" children) and pick the one reached, which keeps the focus
// once the strip has redrawn; Enter picks the focused one.
export function tabKeys(strip: HTMLElement, pick: (index: number) => void): void {
  const tabs = () => [...strip.querySelectorAll<HTMLElement>('[role="tab"]')];
  strip.addEventListener('keydown', (e) => {
    const list = tabs();
    const at = list.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    const moves: Record<string, number> = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: list.length - 1, Enter: at };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const index = (moves[e.key] + list.length) % list.length;
    pick(index);
    tabs()[index]?.focus();
  });
}

export class TabGroup {
  readonly el: HTMLElement;
  private readonly strip: HTMLElement;
  private readonly bodyHost: HTMLElement;
  private tabs: Tab[] = [];
  private activeId: string | null = null;
  private emptyText: string;
  onChange: (() => void) | null = null;

  constructor(
    readonly name: string,
    emptyText: string,
    private readonly confirm: Confirm = (q) => window.confirm(q),
  ) {
    this.emptyText = emptyText;
    this.strip = h('div', { class: 'tab-strip', attrs: { role: 'tablist' } });
    this.bodyHost = h('div', { class: 'tab-body' });
    this.el = h('div', { class: `tab-group tab-group-${name}` }, this.strip, this.bodyHost);
    tabKeys(this.strip, (i) => this.activate(this.tabs[i].id));
    this.render();
  }

  get active(): Tab | null {
    return this.tabs.find((t) => t.id === this.activeId) ?? null;
  }

  has(id: string): boolean {
    return this.tabs.some((t) => t.id === id);
  }

  get(id: string): Tab | undefined {
    return this.tabs.find((t) => t.id === id);
  }

  get list(): readonly Tab[] {
    return this.tabs;
  }

  // Opening a tab that is already open only activates it.
  open(tab: Tab): Tab {
    const existing = this.get(tab.id);
    if (existing) {
      this.activate(existing.id);
      return existing;
    }
    this.tabs.push(tab);
    this.activate(tab.id);
    return tab;
  }

  // Puts a tab at the end without showing it (a view fetched on first
  // show stays unfetched).
  add(tab: Tab): void {
    if (this.has(tab.id)) return;
    this.tabs.push(tab);
    if (this.activeId === null) this.activate(tab.id);
    else this.render();
  }

  activate(id: string): void {
    if (!this.has(id)) return;
    const before = this.active;
    this.activeId = id;
    if (before && before.id !== id) before.hidden?.();
    this.render();
    this.active?.shown?.();
    this.onChange?.();
  }

  // Closes a tab, asking first when it holds unsaved changes; the tab that
  // took its place (else the one before it) becomes active. False when the
  // producer kept it open.
  close(id: string): boolean {
    const index = this.tabs.findIndex((t) => t.id === id);
    if (index < 0) return true;
    const tab = this.tabs[index];
    if (tab.dirty?.() && !this.confirm(`${tab.title} has unsaved changes. Close it anyway?`)) {
      return false;
    }
    this.tabs.splice(index, 1);
    tab.closed?.();
    if (this.activeId === id) {
      const next = this.tabs[index] ?? this.tabs[index - 1] ?? null;
      this.activeId = next ? next.id : null;
    }
    this.render();
    this.active?.shown?.();
    this.onChange?.();
    return true;
  }

  // Redraws the strip (titles, dirty marks) without touching the bodies.
  refreshTitles(): void {
    replace(this.strip, ...this.tabs.map((t) => this.tabTitle(t)));
  }

  private tabTitle(tab: Tab): HTMLElement {
    const active = tab.id === this.activeId;
    const dirty = tab.dirty?.() ?? false;
    const el = h(
      'div',
      {
        class: `tab${active ? ' active' : ''}${dirty ? ' dirty' : ''}`,
        title: tab.tooltip ?? tab.title,
        dataset: { tab: tab.id },
        // The active tab is the one Tab reaches; the arrow keys go on from it.
        attrs: { role: 'tab', 'aria-selected': String(active), tabindex: active ? '0' : '-1' },
      },
      h('span', { class: 'tab-title' }, tab.title),
    );
    if (!tab.pinned) {
      const close = h('span', { class: 'tab-close', title: 'Close' }, icon('close'));
      close.addEventListener('click', (e) => {
        e.stopPropagation();
        this.close(tab.id);
      });
      el.appendChild(close);
    }
    el.addEventListener('click', () => this.activate(tab.id));
    el.addEventListener('auxclick', (e) => {
      if (e.button === 1 && !tab.pinned) {
        e.preventDefault();
        this.close(tab.id);
      }
    });
    // A middle click would otherwise start the browser's autoscroll.
    el.addEventListener('mousedown', (e) => {
      if (e.button === 1) e.preventDefault();
    });
    return el;
  }

  private render(): void {
    this.refreshTitles();
    const active = this.active;
    for (const tab of this.tabs) {
      if (tab !== active && tab.body.parentElement === this.bodyHost) tab.body.remove();
    }
    if (active) {
      for (const child of [...this.bodyHost.children]) {
        if (child !== active.body) child.remove();
      }
      if (active.body.parentElement !== this.bodyHost) this.bodyHost.appendChild(active.body);
    } else {
      replace(this.bodyHost, h('div', { class: 'empty-state' }, this.emptyText));
    }
  }
}
