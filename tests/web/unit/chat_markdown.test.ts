import { applyLabel, codeAction, compilerLine, patchOps } from '../../../web/src/chat/code_blocks';
import { drawMarkdown, parseMarkdown, type Block, type NodeMaker } from '../../../web/src/chat/markdown';

// Elements that remember what was put in them and refuse to take HTML.
class FakeNode {
  children: FakeNode[] = [];
  className = '';
  constructor(
    readonly tag: string,
    readonly text = '',
  ) {}
  appendChild(child: FakeNode): FakeNode {
    this.children.push(child);
    return child;
  }
  set innerHTML(_html: string) {
    throw new Error('HTML written into the chat');
  }
  set outerHTML(_html: string) {
    throw new Error('HTML written into the chat');
  }
  insertAdjacentHTML(): void {
    throw new Error('HTML written into the chat');
  }
  // "<tag>…</tag>" with text as written, for comparing shapes.
  shape(): string {
    if (this.tag === '#text') return this.text;
    return `<${this.tag}>${this.children.map((c) => c.shape()).join('')}</${this.tag}>`;
  }
}

const maker: NodeMaker = {
  element: (tag) => new FakeNode(tag) as unknown as HTMLElement,
  text: (text) => new FakeNode('#text', text) as unknown as Node,
};

function drawn(text: string): FakeNode {
  const root = new FakeNode('div');
  drawMarkdown(root as unknown as HTMLElement, parseMarkdown(text), (b) => {
    const pre = new FakeNode('pre');
    pre.appendChild(new FakeNode('#text', `[${b.info}]${b.text}`));
    return pre as unknown as HTMLElement;
  }, maker);
  return root;
}

function texts(node: FakeNode): string[] {
  return node.tag === '#text' ? [node.text] : node.children.flatMap(texts);
}

describe('the light Markdown', () => {
  it.each([
    ['a paragraph with line breaks', 'one\ntwo', '<div><p>one<br></br>two</p></div>'],
    ['paragraphs split at blank lines', 'a\n\n\nb', '<div><p>a</p><p>b</p></div>'],
    ['inline code and bold', 'use `gain_db` **now**', '<div><p>use <code>gain_db</code> <strong>now</strong></p></div>'],
    ['a dash list', '- a\n* b', '<div><ul><li>a</li><li>b</li></ul></div>'],
    ['a numbered list', '1. a\n2. **b**', '<div><ol><li>a</li><li><strong>b</strong></li></ol></div>'],
    ['a heading and the rest as a paragraph', '## Bass\nit is low', '<div><h4>Bass</h4><p>it is low</p></div>'],
    ['the rest of a heading is a paragraph even when it looks like a list', '# Mix\n- kick\n- bass', '<div><h3>Mix</h3><p>- kick<br></br>- bass</p></div>'],
    ['five hashes as a paragraph', '##### no', '<div><p>##### no</p></div>'],
    [
      'a table without its separator row',
      '| bus | LUFS |\n|---|---:|\n| drums | -14 |',
      '<div><table><thead><tr><th>bus</th><th>LUFS</th></tr></thead><tbody><tr><td>drums</td><td>-14</td></tr></tbody></table></div>',
    ],
    ['a list broken by a plain line as a paragraph', '- a\nb', '<div><p>- a<br></br>b</p></div>'],
    ['fenced code first, prose around it', 'see\n```klx path=keltra/a.klx\n- x\n\n# y\n```\nafter', '<div><p>see</p><pre>[klx path=keltra/a.klx]- x\n\n# y</pre><p>after</p></div>'],
  ])('draws %s', (_what, text, shape) => {
    expect(drawn(text).shape()).toBe(shape);
  });

  it.each([
    ['a script element', 'hi <script>alert(1)</script>'],
    ['an image with onerror', '<img src=x onerror="alert(1)">'],
    ['HTML in a table, a list, a heading, code and bold', '| <b>x</b> |\n|---|\n\n- <i>y</i>\n\n# <h1>z</h1>\n\n`<script>` **<img onerror=1>**'],
  ])('keeps %s as text', (_what, text) => {
    const root = drawn(text);
    const all = texts(root).join('');
    for (const piece of ['<script>', '<img', '<b>', '<i>', '<h1>']) {
      if (text.includes(piece)) expect(all).toContain(piece);
    }
    const tags = (n: FakeNode): string[] => [n.tag, ...n.children.flatMap(tags)];
    expect(tags(root).filter((t) => ['script', 'img', 'b', 'i', 'h1'].includes(t))).toEqual([]);
  });

  it('marks a code block still being written as not closed', () => {
    expect(parseMarkdown('```session-patch\n[1')).toEqual([{ kind: 'code', info: 'session-patch', text: '[1', closed: false }] as Block[]);
  });
});

describe('code block actions', () => {
  it.each([
    ['klx', { kind: 'kernel', language: 'keltra', path: 'keltra/assistant.klx' }],
    ['keltra path=keltra/master.klx', { kind: 'kernel', language: 'keltra', path: 'keltra/master.klx' }],
    ['drn', { kind: 'kernel', language: 'dornet', path: 'dornet/assistant.drn' }],
    ['dornet path=dornet/bus.drn extra', { kind: 'kernel', language: 'dornet', path: 'dornet/bus.drn' }],
    ['session-patch', { kind: 'patch' }],
    ['json', { kind: 'plain' }],
    ['', { kind: 'plain' }],
  ])('info "%s"', (info, action) => {
    expect(codeAction(info)).toEqual(action);
  });

  it.each([
    [{ accepted: true, diagnostics: [], declarations: [] }, 'compiler: accepted'],
    [
      {
        accepted: false,
        diagnostics: [
          { rule: 'K1', severity: 'error' },
          { rule: 'K2', severity: 'warning' },
          { rule: 'K3', severity: 'error' },
        ],
        declarations: [],
      },
      'compiler: refused (K1, K3)',
    ],
  ])('says what the compiler said: %#', (report, text) => {
    expect(compilerLine(report as never)).toBe(text);
  });

  it.each([
    ['[{"op":"set","target":"master","field":"pan","value":0}]', 1, 'Apply 1 change to the mix'],
    ['[{}, {}]', 2, 'Apply 2 changes to the mix'],
  ])('offers to apply %s', (text, n, label) => {
    expect(patchOps(text)).toHaveLength(n);
    expect(applyLabel(n)).toBe(label);
  });

  it.each([['{"op":"set"}'], ['[1,'], ['']])('takes %s as no list of ops', (text) => {
    expect(patchOps(text)).toBeNull();
  });
});
