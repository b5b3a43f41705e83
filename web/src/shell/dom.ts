// DOM building for the whole interface. Text from the studio (file names,
// diagnostics, track names, error messages) only ever becomes a text node:
// nothing here takes HTML, so a name like "<img onerror=…>" shows as typed.

export type Child = Node | string | number | null | undefined | false;

export interface Props {
  class?: string;
  title?: string;
  id?: string;
  style?: Partial<Record<string, string>>;
  attrs?: Record<string, string>;
  dataset?: Record<string, string>;
  on?: Partial<{ [K in keyof HTMLElementEventMap]: (event: HTMLElementEventMap[K]) => void }>;
}

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Props | null = null,
  ...children: (Child | Child[])[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props) applyProps(el, props);
  append(el, ...children);
  return el;
}

function applyProps(el: HTMLElement, props: Props): void {
  if (props.class) el.className = props.class;
  if (props.title !== undefined) el.title = props.title;
  if (props.id) el.id = props.id;
  if (props.style) {
    for (const [k, v] of Object.entries(props.style)) {
      if (v !== undefined) el.style.setProperty(k, v);
    }
  }
  if (props.attrs) for (const [k, v] of Object.entries(props.attrs)) el.setAttribute(k, v);
  if (props.dataset) Object.assign(el.dataset, props.dataset);
  if (props.on) {
    for (const [name, fn] of Object.entries(props.on)) {
      if (fn) el.addEventListener(name, fn as EventListener);
    }
  }
}

export function append(parent: Node, ...children: (Child | Child[])[]): void {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Replaces every child of `parent`.
export function replace(parent: Node, ...children: (Child | Child[])[]): void {
  while (parent.firstChild) parent.removeChild(parent.firstChild);
  append(parent, ...children);
}

// Makes `parent` hold exactly `children`, in order, moving only what is
// out of place: an element left where it is keeps the keyboard focus and
// a pointer drag in progress, which removing and adding it again would end.
export function keepChildren(parent: Node, children: Node[]): void {
  const wanted = new Set(children);
  for (const child of [...parent.childNodes]) if (!wanted.has(child)) parent.removeChild(child);
  children.forEach((child, i) => {
    const at = parent.childNodes[i] ?? null;
    if (at !== child) parent.insertBefore(child, at);
  });
}

export function button(
  label: Child | Child[],
  onClick: (event: MouseEvent) => void,
  props: Props = {},
): HTMLButtonElement {
  const b = h('button', { ...props, attrs: { type: 'button', ...(props.attrs ?? {}) } }, label);
  b.addEventListener('click', onClick);
  return b;
}

// A small icon drawn from the editor's icon font, so the interface needs
// no second icon set.
export function icon(name: string, title?: string): HTMLSpanElement {
  return h('span', { class: `codicon codicon-${name}`, title, attrs: { 'aria-hidden': 'true' } });
}

export function isTextInput(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (target as HTMLInputElement).type;
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file'].includes(type);
  }
  return target.closest('.monaco-editor') !== null;
}

// A row that opens and closes what is under it (a folder, a graph node).
export function disclosureRow(
  open: boolean,
  label: Child | Child[],
  toggle: () => void,
  props: Props = {},
): HTMLElement {
  const row = h(
    'div',
    { ...props, class: `tree-row folder${props.class ? ` ${props.class}` : ''}`, attrs: { ...(props.attrs ?? {}), 'aria-expanded': String(open) } },
    icon(open ? 'chevron-down' : 'chevron-right'),
    label,
  );
  row.addEventListener('click', toggle);
  return row;
}
