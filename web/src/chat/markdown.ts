// The chat's light Markdown: fenced code first, then between the fences
// paragraphs split at blank lines, each a table, a list, a heading or plain
// lines; inline `code` and **bold**. The model's text only ever becomes
// text nodes: nothing here reads or writes HTML.

export type Inline = { kind: 'text' | 'code' | 'bold'; text: string };

export type Block =
  | { kind: 'code'; info: string; text: string; closed: boolean }
  | { kind: 'table'; header: Inline[][]; rows: Inline[][][] }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'heading'; level: number; text: Inline[] }
  | { kind: 'paragraph'; lines: Inline[][] };

const FENCE = /^\s*```/;
const ITEM = /^\s*(?:[-*]|\d+\.)\s+/;

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  const pattern = /`([^`]+)`|\*\*([^*]+)\*\*/g;
  let at = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m.index > at) out.push({ kind: 'text', text: text.slice(at, m.index) });
    out.push(m[1] !== undefined ? { kind: 'code', text: m[1] } : { kind: 'bold', text: m[2] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
  return out;
}

function cells(line: string): Inline[][] {
  return line
    .trim()
    .slice(1, -1)
    .split('|')
    .map((c) => inline(c.trim()));
}

const isSeparatorRow = (line: string) => /^\|[\s:|-]+\|$/.test(line.trim()) && line.includes('-');

function paragraphBlocks(lines: string[]): Block[] {
  if (lines.every((l) => l.trim().startsWith('|') && l.trim().endsWith('|') && l.trim().length > 1)) {
    const rows = lines.filter((l) => !isSeparatorRow(l)).map(cells);
    return [{ kind: 'table', header: rows[0] ?? [], rows: rows.slice(1) }];
  }
  if (lines.every((l) => ITEM.test(l))) {
    return [{ kind: 'list', ordered: /^\s*\d+\./.test(lines[0]), items: lines.map((l) => inline(l.replace(ITEM, ''))) }];
  }
  const heading = /^(#{1,4})\s+(.*)$/.exec(lines[0]);
  if (heading) {
    const block: Block = { kind: 'heading', level: heading[1].length, text: inline(heading[2]) };
    return lines.length > 1 ? [block, { kind: 'paragraph', lines: lines.slice(1).map(inline) }] : [block];
  }
  return [{ kind: 'paragraph', lines: lines.map(inline) }];
}

function proseBlocks(lines: string[]): Block[] {
  const out: Block[] = [];
  let run: string[] = [];
  const flush = () => {
    if (run.length) out.push(...paragraphBlocks(run));
    run = [];
  };
  for (const line of lines) {
    if (line.trim() === '') flush();
    else run.push(line);
  }
  flush();
  return out;
}

export function parseMarkdown(text: string): Block[] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const out: Block[] = [];
  let prose: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!FENCE.test(lines[i])) {
      prose.push(lines[i]);
      continue;
    }
    out.push(...proseBlocks(prose));
    prose = [];
    const info = lines[i].replace(FENCE, '').trim();
    const body: string[] = [];
    let closed = false;
    for (i++; i < lines.length; i++) {
      if (FENCE.test(lines[i])) {
        closed = true;
        break;
      }
      body.push(lines[i]);
    }
    out.push({ kind: 'code', info, text: body.join('\n'), closed });
  }
  out.push(...proseBlocks(prose));
  return out;
}

// ---- drawing

// The two calls drawing needs, so the drawing can be checked without a
// browser. Only elements and text nodes: never HTML.
export interface NodeMaker {
  element: (tag: string, className?: string) => HTMLElement;
  text: (text: string) => Node;
}

export const domMaker: NodeMaker = {
  element: (tag, className) => {
    const el = document.createElement(tag);
    if (className) el.className = className;
    return el;
  },
  text: (text) => document.createTextNode(text),
};

function drawInline(parent: HTMLElement, parts: Inline[], make: NodeMaker): void {
  for (const p of parts) {
    if (p.kind === 'text') {
      parent.appendChild(make.text(p.text));
    } else {
      const el = make.element(p.kind === 'code' ? 'code' : 'strong');
      el.appendChild(make.text(p.text));
      parent.appendChild(el);
    }
  }
}

function drawTable(block: Extract<Block, { kind: 'table' }>, make: NodeMaker): HTMLElement {
  const table = make.element('table', 'md-table');
  const row = (cellsOf: Inline[][], tag: string) => {
    const tr = make.element('tr');
    for (const c of cellsOf) {
      const cell = make.element(tag);
      drawInline(cell, c, make);
      tr.appendChild(cell);
    }
    return tr;
  };
  const head = make.element('thead');
  head.appendChild(row(block.header, 'th'));
  table.appendChild(head);
  const body = make.element('tbody');
  for (const r of block.rows) body.appendChild(row(r, 'td'));
  table.appendChild(body);
  return table;
}

// Draws the blocks into `parent`; code blocks are drawn by `code` (which
// adds their actions once the answer is finished).
export function drawMarkdown(
  parent: HTMLElement,
  blocks: Block[],
  code: (block: Extract<Block, { kind: 'code' }>) => HTMLElement,
  make: NodeMaker = domMaker,
): void {
  for (const block of blocks) {
    switch (block.kind) {
      case 'code':
        parent.appendChild(code(block));
        break;
      case 'table':
        parent.appendChild(drawTable(block, make));
        break;
      case 'list': {
        const list = make.element(block.ordered ? 'ol' : 'ul');
        for (const item of block.items) {
          const li = make.element('li');
          drawInline(li, item, make);
          list.appendChild(li);
        }
        parent.appendChild(list);
        break;
      }
      case 'heading': {
        const el = make.element(`h${block.level + 2}`, 'md-heading');
        drawInline(el, block.text, make);
        parent.appendChild(el);
        break;
      }
      case 'paragraph': {
        const p = make.element('p');
        block.lines.forEach((line, i) => {
          if (i > 0) p.appendChild(make.element('br'));
          drawInline(p, line, make);
        });
        parent.appendChild(p);
        break;
      }
    }
  }
}
