// A proposed change waiting for the producer: a card with its title, the
// proposal as preformatted text, and Decline / Approve. The answer marks
// the card "approved" or "declined".

import { button, h, replace } from '../shell/dom';

export interface ApprovalCard {
  el: HTMLElement;
  answer: Promise<boolean>;
  // Ends the wait as declined (New chat, Stop).
  cancel: () => void;
}

// With changes allowed without asking, every approval passes at once and
// no card is shown.
export function approver(
  allowed: () => boolean,
  ask: (title: string, content: string) => Promise<boolean>,
): (title: string, content: string) => Promise<boolean> {
  return (title, content) => (allowed() ? Promise.resolve(true) : ask(title, content));
}

export function approvalCard(title: string, content: string): ApprovalCard {
  let settle: (approved: boolean) => void = () => undefined;
  const answer = new Promise<boolean>((resolve) => (settle = resolve));
  const actions = h('div', { class: 'chat-approval-actions' });
  const el = h(
    'div',
    { class: 'chat-approval' },
    h('div', { class: 'chat-approval-title' }, title),
    h('pre', { class: 'chat-approval-content' }, content),
    actions,
  );
  let done = false;
  const finish = (approved: boolean) => {
    if (done) return;
    done = true;
    el.classList.add(approved ? 'approved' : 'declined');
    replace(actions, h('span', { class: 'chat-approval-answer' }, approved ? 'approved' : 'declined'));
    settle(approved);
  };
  actions.append(
    button('Decline', () => finish(false), { class: 'chat-decline' }),
    button('Approve', () => finish(true), { class: 'chat-approve primary' }),
  );
  return { el, answer, cancel: () => finish(false) };
}
