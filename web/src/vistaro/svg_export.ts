// The whole mounted drawing as one SVG document: every visible element at
// its place on screen. SVG is cloned with its computed presentation, a
// canvas becomes a PNG image (or, for a view that can, vector marks),
// boxes with a background or border become rectangles and text becomes
// text at its baseline.

import { SVG_NS } from './frame';
import type { ChartState } from './types';

// A canvas whose drawing a view can also give as vector marks, in the
// canvas's own coordinates; null keeps the image.
export type VectorMarks = (state: ChartState) => SVGElement | null;

const vectorCanvases = new WeakMap<HTMLCanvasElement, VectorMarks>();

export function registerVectorCanvas(canvas: HTMLCanvasElement, marks: VectorMarks): void {
  vectorCanvases.set(canvas, marks);
}

const PRESENTATION = [
  'fill', 'fill-opacity', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray', 'opacity',
  'font-family', 'font-size', 'font-weight', 'text-anchor', 'dominant-baseline', 'shape-rendering',
];

function transparent(colour: string): boolean {
  return colour === '' || colour === 'transparent' || /^rgba\(.*,\s*0\)$/.test(colour);
}

export function backgroundOf(element: Element): string {
  for (let at: Element | null = element; at; at = at.parentElement) {
    const colour = getComputedStyle(at).backgroundColor;
    if (!transparent(colour)) return colour;
  }
  return 'white';
}

function hidden(element: Element): boolean {
  const style = getComputedStyle(element);
  return style.display === 'none' || style.visibility === 'hidden';
}

// Brush overlays and handles are for the pointer, not the picture.
function leftOut(element: Element): boolean {
  const cls = element.getAttribute('class') ?? '';
  return /\b(overlay|handle)\b/.test(cls);
}

function cloneSvg(source: Element): Element | null {
  if (hidden(source) || leftOut(source)) return null;
  const copy = source.cloneNode(false) as Element;
  const style = getComputedStyle(source);
  for (const name of PRESENTATION) {
    const value = style.getPropertyValue(name);
    if (value) copy.setAttribute(name, value);
  }
  copy.removeAttribute('style');
  copy.removeAttribute('class');
  for (const child of Array.from(source.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) copy.appendChild(child.cloneNode());
    else if (child.nodeType === Node.ELEMENT_NODE) {
      const c = cloneSvg(child as Element);
      if (c) copy.appendChild(c);
    }
  }
  return copy;
}

function make(name: string, attrs: Record<string, string | number>): SVGElement {
  const node = document.createElementNS(SVG_NS, name) as SVGElement;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

class Writer {
  constructor(
    private readonly out: SVGSVGElement,
    private readonly origin: DOMRect,
    private readonly state: ChartState,
  ) {}

  private at(rect: DOMRect) {
    return { x: rect.left - this.origin.left, y: rect.top - this.origin.top, width: rect.width, height: rect.height };
  }

  element(el: Element) {
    if (hidden(el)) return;
    if (el instanceof SVGSVGElement) return this.svg(el);
    if (el instanceof HTMLCanvasElement) return this.canvas(el);
    this.box(el);
    for (const child of Array.from(el.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) this.text(child as Text, el);
      else if (child.nodeType === Node.ELEMENT_NODE) this.element(child as Element);
    }
  }

  private svg(el: SVGSVGElement) {
    const { x, y } = this.at(el.getBoundingClientRect());
    const group = make('g', { transform: `translate(${x},${y})` });
    for (const child of Array.from(el.children)) {
      const c = cloneSvg(child);
      if (c) group.appendChild(c);
    }
    this.out.appendChild(group);
  }

  private canvas(el: HTMLCanvasElement) {
    const place = this.at(el.getBoundingClientRect());
    const marks = vectorCanvases.get(el)?.(this.state) ?? null;
    if (marks) {
      marks.setAttribute('transform', `translate(${place.x},${place.y})`);
      this.out.appendChild(marks);
      return;
    }
    this.out.appendChild(make('image', { ...place, href: el.toDataURL('image/png'), preserveAspectRatio: 'none' }));
  }

  private box(el: Element) {
    const style = getComputedStyle(el);
    const background = style.backgroundColor;
    const border = parseFloat(style.borderTopWidth) || 0;
    if (transparent(background) && border === 0) return;
    const place = this.at(el.getBoundingClientRect());
    if (place.width === 0 || place.height === 0) return;
    const attrs: Record<string, string | number> = { ...place, fill: transparent(background) ? 'none' : background };
    if (border > 0 && style.borderTopStyle !== 'none') {
      attrs.stroke = style.borderTopColor;
      attrs['stroke-width'] = border;
    }
    this.out.appendChild(make('rect', attrs));
  }

  private text(node: Text, parent: Element) {
    const content = node.textContent ?? '';
    if (content.trim() === '') return;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rect = range.getBoundingClientRect();
    if (rect.width === 0) return;
    const style = getComputedStyle(parent);
    const size = parseFloat(style.fontSize) || 12;
    const place = this.at(rect);
    const text = make('text', {
      x: place.x,
      // the baseline sits about a fifth of the font's size above the line box's middle-bottom
      y: place.y + (place.height + size * 0.7) / 2,
      fill: style.color,
      'font-family': style.fontFamily,
      'font-size': style.fontSize,
      'font-weight': style.fontWeight,
    });
    text.textContent = content.trim();
    this.out.appendChild(text);
  }
}

export function exportSvg(root: HTMLElement, state: ChartState): string {
  const origin = root.getBoundingClientRect();
  const width = Math.ceil(origin.width);
  const height = Math.ceil(origin.height);
  const out = document.createElementNS(SVG_NS, 'svg');
  out.setAttribute('xmlns', SVG_NS);
  out.setAttribute('width', String(width));
  out.setAttribute('height', String(height));
  out.setAttribute('viewBox', `0 0 ${width} ${height}`);
  out.appendChild(make('rect', { x: 0, y: 0, width, height, fill: backgroundOf(root) }));
  const writer = new Writer(out, origin, state);
  for (const child of Array.from(root.children)) writer.element(child);
  return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(out);
}
