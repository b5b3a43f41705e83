// Code blocks of an answer and what they offer once the answer is done:
// Copy always; a keltra or dornet program checked by the compiler and
// opened as an unsaved file; a session patch applied to the mix.

import { errorText, type Api } from '../api/client';
import type { CheckReport, PatchOp, Session } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Block } from './markdown';
import { counted } from '../store/format';

export type CodeAction =
  | { kind: 'kernel'; language: 'keltra' | 'dornet'; path: string }
  | { kind: 'patch' }
  | { kind: 'plain' };

const KERNEL: Record<string, { language: 'keltra' | 'dornet'; path: string }> = {
  klx: { language: 'keltra', path: 'keltra/assistant.klx' },
  keltra: { language: 'keltra', path: 'keltra/assistant.klx' },
  drn: { language: 'dornet', path: 'dornet/assistant.drn' },
  dornet: { language: 'dornet', path: 'dornet/assistant.drn' },
};

export function codeAction(info: string): CodeAction {
  const words = info.trim().split(/\s+/);
  const first = words[0] ?? '';
  const kernel = KERNEL[first];
  if (kernel) {
    const given = words.find((w) => w.startsWith('path='))?.slice(5);
    return { kind: 'kernel', language: kernel.language, path: given || kernel.path };
  }
  if (first === 'session-patch') return { kind: 'patch' };
  return { kind: 'plain' };
}

export function compilerLine(report: CheckReport): string {
  if (report.accepted) return 'compiler: accepted';
  const rules = (report.diagnostics ?? []).filter((d) => d.severity === 'error').map((d) => d.rule);
  return `compiler: refused (${rules.join(', ')})`;
}

export function applyLabel(n: number): string {
  return `Apply ${counted(n, 'change')} to the mix`;
}

// The ops of a session-patch block, or null when it is not a JSON list.
export function patchOps(text: string): PatchOp[] | null {
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as PatchOp[]) : null;
  } catch {
    return null;
  }
}

export interface CodeHost {
  api: Api;
  openUnsaved: (path: string, content: string) => void;
  patched: (session: Session) => void;
  copy: (text: string) => Promise<void>;
}

export function drawCodeBlock(block: Extract<Block, { kind: 'code' }>, finished: boolean, host: CodeHost | null): HTMLElement {
  const pre = h('pre', { class: 'chat-code' }, h('code', null, block.text));
  const el = h('div', { class: 'chat-code-block' }, pre);
  if (!finished || !host) return el;
  const status = h('span', { class: 'chat-code-status' });
  const actions = h('div', { class: 'chat-code-actions' });
  el.append(actions);
  actions.append(
    button('Copy', () => void host.copy(block.text).then(() => replace(status, 'copied'), () => replace(status, 'could not copy'))),
  );
  const action = codeAction(block.info);
  if (action.kind === 'kernel') {
    actions.append(status);
    void checkKernel(block.text, action, host, actions, status);
  } else if (action.kind === 'patch') {
    offerPatch(block.text, host, actions, status);
  } else {
    actions.append(status);
  }
  return el;
}

async function checkKernel(
  text: string,
  action: Extract<CodeAction, { kind: 'kernel' }>,
  host: CodeHost,
  actions: HTMLElement,
  status: HTMLElement,
): Promise<void> {
  replace(status, 'checking…');
  let accepted = false;
  try {
    const report = await host.api.check(action.language, text);
    accepted = report.accepted;
    replace(status, compilerLine(report));
  } catch (e) {
    replace(status, `compiler: ${errorText(e)}`);
  }
  const label = accepted ? `Open as ${action.path}` : 'Open anyway';
  actions.append(button(label, () => host.openUnsaved(action.path, text)));
}

function offerPatch(text: string, host: CodeHost, actions: HTMLElement, status: HTMLElement): void {
  const ops = patchOps(text);
  if (!ops) {
    actions.append(status);
    replace(status, 'not valid JSON');
    return;
  }
  const apply = button(applyLabel(ops.length), () => {
    apply.disabled = true;
    host.api.patch(ops).then(
      (session) => {
        host.patched(session);
        replace(status, 'applied: render (F5) to hear and measure it');
      },
      (e: unknown) => {
        apply.disabled = false;
        replace(status, `refused: ${errorText(e)}`);
      },
    );
  });
  actions.append(apply, status);
}
