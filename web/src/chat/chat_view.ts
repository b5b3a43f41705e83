// The chat tab: the choosers over the log, the pointing strip and the input.
// It keeps the conversation, streams each turn's answer into the log and
// runs the tools the model calls, one after another.

import './chat.css';
import { errorText } from '../api/client';
import type { PlanReport, ProviderStatus } from '../api/types';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import { approvalCard, approver, type ApprovalCard } from './approval';
import { sendLoop, type ChatMessage, type ToolCall, type TurnOutcome } from './chat_loop';
import { readChatStream, type StreamEvent } from './chat_stream';
import { drawCodeBlock, type CodeHost } from './code_blocks';
import { editorContext, type OpenFile } from './context';
import { introLine, NO_KEY, PLACEHOLDER, SUGGESTIONS, SWITCH_TITLE } from './intro';
import { drawMarkdown, parseMarkdown } from './markdown';
import {
  chooseModel,
  chooseProvider,
  modelOption,
  providerOption,
  readSettings,
  requestModel,
  writeSettings,
  type ChatSettings,
} from './settings';
import { entitySummary, forLog, hasError, resultText } from './tool_results';
import { CHANGING_TOOLS, parseArguments, runTool, toolLabel, type ToolHost } from './tools';

// A call as the stream carries it, every member a string.
function toolCall(raw: unknown): ToolCall {
  const c = (raw ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { id: text(c.id), name: text(c.name), arguments: text(c.arguments) };
}

export interface ChatHost {
  store: Store;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  activeFile: () => OpenFile | null;
  dawTitle: () => string | null;
  openDraft: (path: string, source: string) => void;
  fileWritten: (path: string, source: string, digest?: string) => void;
  playRender: (revision: string, atSeconds: number) => void;
  playReference: (atSeconds: number) => void;
  loadedRevision: () => string | null;
  playPlan: ((report: PlanReport) => Promise<void>) | null;
  // False once the producer has clicked or typed anywhere since the page
  // opened: the input's first focus must not take their place.
  untouched: () => boolean;
}

export class ChatView implements Tab {
  readonly id = 'chat';
  readonly title = 'Chat';
  readonly pinned = true;
  readonly body: HTMLElement;
  private readonly log: HTMLElement;
  private readonly input: HTMLTextAreaElement;
  private readonly providerSelect: HTMLSelectElement;
  private readonly modelSelect: HTMLSelectElement;
  private readonly allowBox: HTMLInputElement;
  private readonly strip: HTMLElement;
  private settings: ChatSettings;
  private providers: ProviderStatus[] = [];
  private conversation: ChatMessage[] = [];
  private busy = false;
  private generation = 0;
  private controller: AbortController | null = null;
  private stopRequested = false;
  private readonly waiting = new Set<ApprovalCard>();
  private readonly tools: ToolHost;
  private readonly code: CodeHost;

  constructor(private readonly host: ChatHost) {
    const store = host.store;
    this.settings = readSettings(host.storage);
    this.providerSelect = h('select', { class: 'chat-provider', title: 'Provider' });
    this.modelSelect = h('select', { class: 'chat-model', title: 'Model' });
    this.allowBox = h('input', { class: 'chat-allow', attrs: { type: 'checkbox' } });
    this.allowBox.checked = this.settings.allowChanges;
    this.providerSelect.addEventListener('change', () => this.providerChosen());
    this.modelSelect.addEventListener('change', () => this.remember({ model: { ...this.settings.model, [this.providerSelect.value]: this.modelSelect.value } }));
    this.allowBox.addEventListener('change', () => this.remember({ allowChanges: this.allowBox.checked }));
    const head = h(
      'div',
      { class: 'chat-head' },
      this.providerSelect,
      this.modelSelect,
      h('label', { class: 'chat-switch', title: SWITCH_TITLE }, this.allowBox, ' apply changes without asking'),
      button('New chat', () => this.newChat(), { class: 'chat-new' }),
    );
    this.log = h('div', { class: 'chat-log', attrs: { 'aria-live': 'polite' } });
    this.strip = h('div', { class: 'chat-pointing' });
    this.input = h('textarea', { class: 'chat-input', attrs: { placeholder: PLACEHOLDER, rows: '3' } });
    this.input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
      e.preventDefault();
      this.send(this.input.value);
    });
    this.body = h('div', { class: 'chat-view' }, head, this.log, this.strip, this.input);
    this.tools = {
      api: store.api,
      store,
      approve: (title, content) => this.approve(title, content),
      sleep: (ms) => new Promise((r) => window.setTimeout(r, ms)),
      later: (fn, ms) => void window.setTimeout(fn, ms),
      markSaved: () => undefined,
      playRender: host.playRender,
      playReference: host.playReference,
      loadedRevision: host.loadedRevision,
      playPlan: host.playPlan,
    };
    this.code = {
      api: store.api,
      openUnsaved: host.openDraft,
      patched: (session) => {
        store.session = session;
        store.emit('session');
      },
      copy: async (text) => navigator.clipboard.writeText(text),
    };
    // A key added or removed under Settings changes what can be chosen.
    store.on('info', () => {
      const offered = (list: ProviderStatus[]) => list.map((p) => `${p.id}:${p.available}`).join();
      if (offered(store.info?.providers ?? []) !== offered(this.providers)) void this.loadProviders();
    });
    store.on('pointer', () => this.drawPointing());
    store.on('tags', () => this.drawPointing());
    store.on('session', () => {
      if (this.conversation.length === 0 && this.providers.some((p) => p.available)) this.drawIntro();
    });
    this.drawPointing();
    void this.loadProviders();
  }

  // The first showing comes once the panel's code has arrived, which on a
  // slow machine can be after the producer has clicked or typed elsewhere:
  // the input takes the focus then only from a page not yet touched.
  private everShown = false;

  shown = (): void => {
    const first = !this.everShown;
    this.everShown = true;
    if (first && !this.host.untouched()) return;
    this.input.focus();
  };

  closed = (): void => {
    this.newChat();
  };

  // ---- choosers

  private remember(change: Partial<ChatSettings>): void {
    this.settings = { ...this.settings, ...change };
    writeSettings(this.host.storage, this.settings);
  }

  private async loadProviders(): Promise<void> {
    try {
      this.providers = await this.host.store.api.providers();
    } catch (e) {
      this.providers = [];
      this.host.store.logLine('warn', `assistant: ${errorText(e)}`);
    }
    replace(
      this.providerSelect,
      ...this.providers.map((p) => {
        const option = h('option', { attrs: { value: p.id } }, providerOption(p));
        option.disabled = !p.available;
        return option;
      }),
    );
    const chosen = chooseProvider(this.providers, this.settings.provider);
    if (!chosen) {
      replace(this.log, h('div', { class: 'chat-no-key' }, NO_KEY));
      return;
    }
    this.providerSelect.value = chosen.id;
    if (this.conversation.length === 0) this.drawIntro();
    await this.loadModels(chosen.id);
  }

  private providerChosen(): void {
    this.remember({ provider: this.providerSelect.value });
    void this.loadModels(this.providerSelect.value);
  }

  private async loadModels(provider: string): Promise<void> {
    replace(this.modelSelect, h('option', { attrs: { value: '' } }, 'loading…'));
    let reply: unknown = null;
    let failure: string | null = null;
    try {
      reply = await this.host.store.api.models(provider);
    } catch (e) {
      failure = errorText(e);
    }
    if (this.providerSelect.value !== provider) return;
    const choice = chooseModel(reply, this.settings.model[provider], failure);
    if (choice.warning) this.host.store.logLine('warn', choice.warning);
    replace(this.modelSelect, ...choice.options.map((m) => h('option', { attrs: { value: m } }, modelOption(m))));
    this.modelSelect.value = choice.chosen;
  }

  private providerLabel(): string {
    const id = this.providerSelect.value;
    return this.providers.find((p) => p.id === id)?.label ?? id;
  }

  // ---- the log

  private drawIntro(): void {
    const session = this.host.store.session;
    replace(
      this.log,
      h(
        'div',
        { class: 'chat-intro' },
        h('h2', null, 'Work on the song together'),
        h('p', null, introLine(session)),
        h(
          'div',
          { class: 'chat-suggestions' },
          SUGGESTIONS.map((text) => button(text, () => this.send(text), { class: 'chat-suggestion' })),
        ),
      ),
    );
  }

  private drawPointing(): void {
    const pointer = this.host.store.pointer;
    this.strip.hidden = !pointer;
    if (!pointer) {
      replace(this.strip);
      return;
    }
    const tags = pointer.entities.flatMap((id) => this.entityTags(id)).slice(0, 8);
    replace(
      this.strip,
      h('span', { class: 'chat-pointing-title' }, 'pointing at'),
      h('span', { class: 'chat-pointing-label' }, `☞ ${pointer.label}`),
      button('×', () => this.host.store.setPointer(null), { class: 'icon-button', title: 'Stop pointing' }),
      ...tags.map((t) => h('span', { class: 'chat-tag' }, t)),
      h('span', { class: 'chat-pointing-note' }, '"this" means it'),
    );
  }

  // From the tag graph as the page holds it (read once a view showing it
  // was opened): a project not arranged has none, and asking would only be
  // refused.
  private entityTags(id: string): string[] {
    const graph = this.host.store.tags;
    const entity = graph?.entities.find((e) => e.id === id);
    if (!graph || !entity) return [];
    return (entitySummary(entity, graph).tags as string[]) ?? [];
  }

  private entry(kind: string, ...children: (Node | string)[]): HTMLElement {
    if (this.log.querySelector('.chat-intro')) replace(this.log);
    const el = h('div', { class: `chat-entry chat-${kind}` }, ...children);
    this.log.append(el);
    this.log.scrollTop = this.log.scrollHeight;
    return el;
  }

  // ---- sending

  send(raw: string): void {
    const text = raw.trim();
    if (this.busy || text.length === 0) return;
    if (!chooseProvider(this.providers, this.providerSelect.value)) return;
    this.input.value = '';
    this.busy = true;
    this.stopRequested = false;
    const generation = ++this.generation;
    const conversation = this.conversation;
    this.entry('user', text);
    const stopped = () => this.stopRequested || generation !== this.generation;
    void sendLoop(conversation, text, {
      provider: () => this.providerSelect.value,
      runTurn: (messages) => this.runTurn(messages, stopped),
      runCall: (call) => this.runCall(call),
      stopped,
      note: (note) => this.entry('note', note),
    }).finally(() => {
      if (generation === this.generation) this.busy = false;
    });
  }

  newChat(): void {
    this.stop();
    this.generation++;
    this.busy = false;
    this.conversation = [];
    if (this.providers.some((p) => p.available)) this.drawIntro();
    else if (this.providers.length > 0) replace(this.log, h('div', { class: 'chat-no-key' }, NO_KEY));
  }

  private stop(): void {
    this.stopRequested = true;
    this.controller?.abort();
    this.controller = null;
    for (const card of [...this.waiting]) card.cancel();
  }

  private async runTurn(messages: readonly ChatMessage[], stopped: () => boolean): Promise<TurnOutcome> {
    const outcome: TurnOutcome = { text: '', reasoning: '', calls: [], failed: false, aborted: false };
    if (stopped()) return { ...outcome, aborted: true };
    const heading = h('div', { class: 'chat-heading' }, this.providerLabel());
    const reasoningText = h('pre', { class: 'chat-reasoning-text' });
    const reasoning = h('details', { class: 'chat-reasoning' }, h('summary', null, 'reasoning'), reasoningText);
    reasoning.hidden = true;
    const answer = h('div', { class: 'chat-answer' });
    const controller = new AbortController();
    this.controller = controller;
    const stopButton = button('Stop', () => this.stop(), { class: 'chat-stop' });
    const el = this.entry('assistant', heading, reasoning, answer, stopButton);
    let drawPending = false;
    let finished = false;
    const draw = () => {
      replace(answer);
      const code = finished ? this.code : null;
      drawMarkdown(answer, parseMarkdown(outcome.text), (b) => drawCodeBlock(b, finished && b.closed, code));
    };
    const deliver = (event: StreamEvent) => {
      switch (event.type) {
        case 'model':
          replace(heading, `${this.providerLabel()} · ${String(event.model)}`);
          break;
        case 'text':
          outcome.text += String(event.text ?? '');
          if (!drawPending) {
            drawPending = true;
            window.requestAnimationFrame(() => {
              drawPending = false;
              if (!finished) draw();
            });
          }
          break;
        case 'thinking':
          outcome.reasoning += String(event.text ?? '');
          reasoning.hidden = false;
          reasoningText.textContent = outcome.reasoning;
          break;
        case 'tool_calls':
          outcome.calls = Array.isArray(event.calls) ? event.calls.map(toolCall) : [];
          if (typeof event.reasoning === 'string' && event.reasoning.length > 0) outcome.reasoning = event.reasoning;
          break;
        case 'error':
          outcome.failed = true;
          el.classList.add('failed');
          el.append(h('div', { class: 'chat-error' }, String(event.message ?? 'the answer failed')));
          break;
      }
    };
    const body = {
      provider: this.providerSelect.value,
      model: requestModel(this.modelSelect.value),
      messages,
      context: this.context(),
      tools: true,
    };
    try {
      const reply = await this.host.store.api.chat(body, controller.signal);
      if ((await readChatStream(reply, deliver, controller.signal)) === 'aborted') outcome.aborted = true;
    } catch (e) {
      if (controller.signal.aborted) outcome.aborted = true;
      else deliver({ type: 'error', message: errorText(e) });
    }
    if (this.controller === controller) this.controller = null;
    stopButton.remove();
    finished = true; // a frame still queued draws nothing over the final answer
    draw();
    if (outcome.text.trim().length === 0) el.classList.add('quiet');
    return outcome;
  }

  private context(): Record<string, unknown> {
    const store = this.host.store;
    return editorContext({
      file: this.host.activeFile(),
      dawTitle: this.host.dawTitle(),
      pointer: store.pointer,
      session: store.session,
      example: store.examples.find((x) => x.slug === store.selectedExample) ?? null,
      region: store.region,
      tagsOf: (id) => this.entityTags(id),
    });
  }

  // ---- tools

  private async runCall(call: ToolCall): Promise<string> {
    const args = parseArguments(call.arguments) ?? {};
    const mark = h('span', { class: 'chat-tool-mark spinning' }, '⟳');
    const result = h('pre', { class: 'chat-tool-result' });
    const summary = h('summary', null, mark, ' ', toolLabel(call.name, args));
    const line = h('details', { class: `chat-tool${CHANGING_TOOLS.has(call.name) ? ' change' : ''}` }, summary, result);
    this.log.append(line);
    const tools: ToolHost = {
      ...this.tools,
      markSaved: (path, digest) =>
        this.host.fileWritten(path, typeof args.content === 'string' ? args.content : '', digest),
    };
    const value = await runTool(call.name, call.arguments, tools);
    const text = resultText(value);
    const failed = hasError(value);
    mark.classList.remove('spinning');
    replace(mark, failed ? '✕' : '✓');
    line.classList.add(failed ? 'failed' : 'done');
    result.textContent = forLog(text);
    return text;
  }

  private readonly approve = approver(
    () => this.allowBox.checked,
    (title, content) => this.ask(title, content),
  );

  private ask(title: string, content: string): Promise<boolean> {
    const card = approvalCard(title, content);
    this.waiting.add(card);
    this.log.append(card.el);
    this.log.scrollTop = this.log.scrollHeight;
    return card.answer.finally(() => this.waiting.delete(card));
  }
}
