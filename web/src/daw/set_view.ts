// The Set tab: whole tracks on decks, mixed by the set's mix program. The
// producer chooses or starts a set, adds tracks by their paths, edits
// set.mix (checked as they type), sees the decks on a canvas and renders
// and plays the set. A studio without the set routes shows that here, not
// a bare "not found".

import { ApiError, errorText, isMissingRoute } from '../api/client';
import type { CheckReport, Diagnostic } from '../api/types';
import { markerData } from '../editor/check_status';
import { loadEditor } from '../editor/editor_loader';
import { button, h, replace } from '../shell/dom';
import type { Tab } from '../shell/tabs';
import type { Store } from '../store/store';
import type { AudioOut, Sounder } from './audio_out';
import type * as Monaco from 'monaco-editor';
import { MidiPanel } from './midi_panel';
import { LivePanel } from './live_panel';
import { proposedTail } from './live_text';
import {
  CURVE_COLOURS,
  barNumberStep,
  controlValue,
  dbY,
  deckColour,
  deckTop,
  filterY,
  markerColour,
  markerSeconds,
  segmentFramesAt,
  setBars,
  setCanvasHeight,
  setX,
  CURVE_POINTS,
  DECK_ROW,
  RULER,
  type SetTimeline,
} from './set_canvas';
import {
  NO_SET,
  NO_TIMELINE,
  addedText,
  deckName,
  checksText,
  decksOf,
  fileName,
  markerPrompt,
  proposalErrors,
  proposalHeading,
  readMarkerEdit,
  withProposal,
  type PromptReply,
  renderedText,
  renderingText,
  savedText,
  trackFacts,
  trackPath,
  type OpenSet,
  type SetRenderReply,
  type SetTrack,
} from './set_text';
import { counted } from '../store/format';

const CHECK_DELAY_MS = 350;
const START_AHEAD = 0.05;
const LIVE_CLOCK_COLOUR = '#ff3b30';
const NEW_SET_QUESTION = 'Name of the new set (letters, digits, - and _):';

interface SetsReply {
  sets: string[];
  open: string | null;
}

export class SetView implements Tab {
  readonly id = 'set';
  readonly title = 'Set';
  readonly body: HTMLElement;
  private readonly chooser = h('select', { class: 'input set-chooser' });
  private readonly pathField = h('input', {
    class: 'input set-path',
    attrs: { type: 'text', placeholder: 'path of a track (wav, mp3, flac…) to add' },
  });
  private readonly fromBar = h('input', { class: 'input set-bar', attrs: { type: 'number', min: '1', value: '1', title: 'first bar' } });
  private readonly toBar = h('input', { class: 'input set-bar', attrs: { type: 'number', min: '2', value: '17', title: 'end bar' } });
  private readonly statusLine = h('div', { class: 'set-status' });
  private readonly livePanel = h('div', { class: 'set-panel live-panel' });
  private readonly midiPanel = h('div', { class: 'set-panel midi-panel' });
  private readonly midi: MidiPanel;
  private readonly library = h('div', { class: 'set-library' });
  private readonly canvas = h('canvas', { class: 'set-canvas' });
  private readonly editorHost = h('div', { class: 'set-editor' });
  private readonly problems = h('div', { class: 'set-problems' });
  private readonly anchorLabel = h('span', { class: 'set-anchor' });
  private readonly request = h('textarea', { class: 'input set-request', attrs: { rows: '2', placeholder: 'what should the set do here?' } });
  private readonly proposal = h('div', { class: 'set-proposal' });
  private anchor = 'bar 1';
  // The timeline of a proposal that checks, drawn while it is shown.
  private proposed: SetTimeline | null = null;
  // Where the canvas drew each marker, for clicks.
  private markerSpots: { x: number; top: number; at: string }[] = [];
  private readonly controls: (HTMLButtonElement | HTMLInputElement | HTMLSelectElement)[] = [];
  private set: OpenSet | null = null;
  private saved = '';
  private checked: { check: CheckReport; timeline: SetTimeline | null } | null = null;
  private loaded = false;
  private missing = false;
  private editor: Monaco.editor.IStandaloneCodeEditor | null = null;
  private model: Monaco.editor.ITextModel | null = null;
  private monaco: typeof Monaco | null = null;
  private checkTimer: number | null = null;
  private checkSerial = 0;
  private readonly sounder: Sounder = { stop: () => this.stop() };
  private playing: { source: AudioBufferSourceNode; startedAt: number; fromFrame: number } | null = null;
  // Each track's peaks, read once per track and file.
  private readonly peaks = new Map<string, { peaks: (number | null)[]; seconds: number } | null>();
  private readonly live: LivePanel;

  constructor(
    private readonly store: Store,
    private readonly out: AudioOut,
  ) {
    this.midi = new MidiPanel(this.midiPanel, store.api, {
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
    });
    const act = (label: string, run: () => void, title?: string) => {
      const b = button(label, run, title ? { title } : undefined);
      this.controls.push(b);
      return b;
    };
    this.chooser.addEventListener('change', () => void this.open(this.chooser.value));
    this.controls.push(this.chooser, this.pathField, this.fromBar, this.toBar);
    this.body = h(
      'div',
      { class: 'set-view' },
      h(
        'div',
        { class: 'set-top' },
        this.chooser,
        act('New set', () => void this.newSet()),
        this.pathField,
        act('Add track', () => void this.addTrack()),
        act('Render set', () => void this.render(null)),
        this.fromBar,
        this.toBar,
        act('Render bars', () => void this.render({ from: Number(this.fromBar.value), to: Number(this.toBar.value) })),
        act('Stop', () => this.stop()),
        act('Save', () => void this.save(), 'Save set.mix (Ctrl+S)'),
      ),
      this.statusLine,
      this.livePanel,
      this.midiPanel,
      h('div', { class: 'set-heading' }, 'Tracks'),
      this.library,
      h('div', { class: 'set-heading' }, 'Arrangement'),
      h('div', { class: 'set-canvas-host' }, this.canvas),
      this.editorHost,
      this.problems,
      h('div', { class: 'set-prompt' }, this.anchorLabel, this.request, act('Ask', () => void this.ask())),
      this.proposal,
    );
    this.setAnchor('bar 1');
    this.live = new LivePanel(store, out, this.livePanel, {
      say: (text, error) => this.say(text, error),
      draw: () => this.draw(),
      reload: (force) => this.reload(force),
      relist: () => this.list(),
      roleChanged: () => this.drawLibrary(),
    });
    this.canvas.addEventListener('click', (e) => this.canvasClick(e));
    // Moving to another project stops every player, the set's bounce too.
    store.on('project', () => this.stop());
    store.on('set', () => {
      if (store.setActivity) this.say(store.setActivity);
      else if (this.loaded && !this.missing) void this.reload(false);
    });
    new ResizeObserver(() => this.draw()).observe(this.canvas.parentElement!);
    // The editor shows once there is a set to edit.
    this.editorHost.hidden = true;
  }

  shown = (): void => {
    if (!this.loaded) void this.list();
    else this.draw();
  };

  dirty = (): boolean => this.model !== null && this.model.getValue() !== this.saved;

  closed = (): void => {
    this.midi.control.dispose();
  };

  save = async (): Promise<void> => {
    await this.saveSource();
  };

  private say(text: string, error = false): void {
    replace(this.statusLine, text);
    this.statusLine.classList.toggle('error', error);
  }

  // A route this studio does not have: the view says so and waits.
  private failed(what: string, e: unknown): void {
    if (isMissingRoute(e)) {
      this.missing = true;
      for (const c of this.controls) c.disabled = true;
      this.say('Set: not in this build yet.');
      this.draw();
      return;
    }
    this.say(`${what}: ${errorText(e)}`, true);
  }

  // ---- sets

  // Each panel reads its own status and says it is not in this build yet
  // when the studio answers that it has no such routes.
  private async probePanels(): Promise<void> {
    await Promise.all([this.live.load(), this.midi.control.load()]);
  }

  private async list(): Promise<void> {
    if (!this.loaded) void this.probePanels();
    this.loaded = true;
    let reply: SetsReply;
    try {
      reply = await this.store.api.get<SetsReply>('/api/app/sets');
    } catch (e) {
      this.failed('sets', e);
      return;
    }
    const sets = Array.isArray(reply?.sets) ? reply.sets : [];
    replace(
      this.chooser,
      h('option', { attrs: { value: '' } }, sets.length > 0 ? '— set —' : 'no sets yet'),
      ...sets.map((s) => h('option', { attrs: { value: s } }, s)),
    );
    this.chooser.value = reply.open ?? '';
    if (reply.open) await this.reload(true);
    else this.say(sets.length > 0 ? 'open a set, or start a new one' : 'start a set: New set, then add tracks');
    this.draw();
  }

  private async open(name: string): Promise<void> {
    if (!name) return;
    try {
      await this.store.api.post('/api/app/set/open', { name });
      this.say(`opened ${name}`);
      await this.reload(true);
    } catch (e) {
      this.failed('open', e);
    }
  }

  private async newSet(): Promise<void> {
    const name = window.prompt(NEW_SET_QUESTION, 'friday');
    if (!name) return;
    try {
      await this.store.api.post('/api/app/sets', { name });
      this.say(`started set ${name}; add tracks with their paths`);
      await this.list();
    } catch (e) {
      this.failed('new set', e);
    }
  }

  // The editor takes the studio's source when the set changed, when told
  // to, or when it holds no unsaved edits; otherwise the edits stay.
  private async reload(force: boolean): Promise<void> {
    let set: OpenSet;
    try {
      set = await this.store.api.get<OpenSet>('/api/app/set');
    } catch (e) {
      // No set open.
      if (e instanceof ApiError && e.status === 409) {
        this.set = null;
        this.draw();
        return;
      }
      this.failed('set', e);
      return;
    }
    const changed = this.set?.name !== set.name;
    const keepEdits = !force && !changed && this.dirty();
    this.set = set;
    this.saved = set.source ?? '';
    if (!keepEdits) await this.showSource(this.saved);
    this.drawLibrary();
    this.showCheck(set.check, set.timeline);
  }

  // ---- tracks

  private async addTrack(): Promise<void> {
    const path = trackPath(this.pathField.value);
    if (!path) {
      this.say('write the path of a track to add');
      return;
    }
    this.say(`reading ${fileName(path)}: tempo, grid, key, markers…`);
    try {
      // The reply is the set: the track added is the one of this path.
      const reply = await this.store.api.post<{ tracks?: SetTrack[] }>('/api/app/set/tracks', { path });
      const tracks = Array.isArray(reply?.tracks) ? reply.tracks : [];
      const track = tracks.find((t) => t.file === path) ?? tracks[tracks.length - 1];
      this.pathField.value = '';
      await this.reload(false);
      this.say(track ? addedText(track) : `added ${fileName(path)}`);
    } catch (e) {
      this.failed('add track', e);
    }
  }

  private async removeTrack(track: SetTrack): Promise<void> {
    if (!window.confirm(`Take ${track.name} out of the set? The file stays where it is.`)) return;
    try {
      await this.store.api.post(`/api/app/set/tracks/${encodeURIComponent(track.id)}/remove`, {});
      await this.reload(false);
    } catch (e) {
      this.failed('remove', e);
    }
  }

  private async editMarkers(track: SetTrack): Promise<void> {
    const a = track.analysis;
    if (!a) return;
    const text = window.prompt(`Grid and markers of ${track.name}:`, markerPrompt(a));
    if (text === null) return;
    const edit = readMarkerEdit(text, a);
    if ('error' in edit) {
      this.say(`${track.name}: ${edit.error}`, true);
      return;
    }
    try {
      await this.store.api.put(`/api/app/set/tracks/${encodeURIComponent(track.id)}`, edit);
      await this.reload(false);
      this.say(`${track.name}: markers saved (marked as edited by hand)`);
    } catch (e) {
      this.failed('markers', e);
    }
  }

  private drawLibrary(): void {
    const tracks = this.set?.tracks ?? [];
    const timeline = this.timeline();
    const guest = this.live?.role === 'guest';
    replace(
      this.library,
      ...tracks.map((t) =>
        h(
          'div',
          { class: 'set-track', dataset: { track: t.id } },
          // The text wraps in its place; the buttons keep theirs at the row's end.
          h(
            'span',
            { class: 'set-track-text' },
            h('span', { class: 'set-track-name', title: t.file }, deckName(t)),
            h('span', { class: 'dim' }, ` ${decksOf(timeline, t.id)} · ${trackFacts(t)}`),
          ),
          // A guest's tracks are the master's.
          t.analysis && !guest ? button('Markers…', () => void this.editMarkers(t), { class: 'set-markers' }) : null,
          guest ? null : button('Remove', () => void this.removeTrack(t), { class: 'set-remove' }),
        ),
      ).flatMap((row, i) => [row, this.waveform(tracks[i])]),
    );
  }

  // The track's peaks with its markers tinted by kind.
  private waveform(track: SetTrack): HTMLCanvasElement {
    const canvas = h('canvas', { class: 'set-wave' });
    const width = Math.max(200, this.library.clientWidth || 600);
    const height = 28;
    canvas.width = width;
    canvas.height = height;
    const key = `${track.id}:${track.file}`;
    const paint = () => {
      const g = canvas.getContext('2d');
      const p = this.peaks.get(key);
      if (!g || !p || !(p.seconds > 0)) return;
      g.clearRect(0, 0, width, height);
      const a = track.analysis;
      const markers = a?.markers ?? [];
      const xOf = (bar: number) => (markerSeconds(a!.first_beat, a!.tempo, bar) / p.seconds) * width;
      markers.forEach((m, i) => {
        const x = xOf(m.start_bar);
        const next = i + 1 < markers.length ? xOf(markers[i + 1].start_bar) : xOf(m.end_bar);
        g.fillStyle = markerColour(m.kind);
        g.globalAlpha = 0.35;
        g.fillRect(x, 0, Math.max(1, next - x), height);
      });
      g.globalAlpha = 1;
      g.fillStyle = '#9aa4b0';
      const buckets = Math.floor(p.peaks.length / 2);
      for (let i = 0; i < buckets; i++) {
        const lo = p.peaks[2 * i] ?? 0;
        const hi = p.peaks[2 * i + 1] ?? 0;
        const x = (i / buckets) * width;
        g.fillRect(x, height / 2 - hi * (height / 2), Math.max(1, width / buckets), Math.max(1, (hi - lo) * (height / 2)));
      }
    };
    if (this.peaks.has(key)) paint();
    else {
      this.peaks.set(key, null);
      this.store.api
        .get<{ peaks: (number | null)[]; seconds: number }>(`/api/app/set/peaks?track=${encodeURIComponent(track.id)}&n=1000`)
        .then((reply) => {
          this.peaks.set(key, Array.isArray(reply?.peaks) ? reply : null);
          this.drawLibrary();
        })
        .catch(() => undefined);
    }
    return canvas;
  }

  // ---- the mix program

  private async showSource(source: string): Promise<void> {
    this.editorHost.hidden = false;
    if (!this.editor) {
      const m = await loadEditor();
      this.monaco = m.monaco;
      if (this.editor) return this.showSource(source);
      const uri = this.monaco.Uri.parse('file:///set/set.mix');
      this.monaco.editor.getModel(uri)?.dispose();
      this.model = this.monaco.editor.createModel(source, 'mix', uri);
      this.editor = this.monaco.editor.create(this.editorHost, {
        model: this.model,
        theme: 'sorvani',
        automaticLayout: true,
        fontSize: 13,
        minimap: { enabled: false },
        scrollBeyondLastLine: false,
        tabSize: 2,
      });
      this.model.onDidChangeContent(() => this.scheduleCheck());
      return;
    }
    if (this.model && this.model.getValue() !== source) this.model.setValue(source);
  }

  private scheduleCheck(): void {
    if (this.checkTimer !== null) window.clearTimeout(this.checkTimer);
    this.checkTimer = window.setTimeout(() => void this.check(), CHECK_DELAY_MS);
  }

  private async check(): Promise<void> {
    const source = this.model?.getValue() ?? '';
    const serial = ++this.checkSerial;
    try {
      const reply = await this.store.api.post<{ check: CheckReport; timeline: SetTimeline | null }>('/api/app/set/check', { source });
      // An answer to an older text is of no use once a newer check is out.
      if (serial !== this.checkSerial) return;
      this.showCheck(reply.check, reply.timeline);
    } catch (e) {
      if (serial === this.checkSerial) this.failed('check', e);
    }
  }

  private showCheck(check: CheckReport | null, timeline: SetTimeline | null): void {
    this.checked = check ? { check, timeline } : null;
    const diagnostics: Diagnostic[] = Array.isArray(check?.diagnostics) ? check!.diagnostics : [];
    if (this.monaco && this.model) {
      const lines = this.model.getLineCount();
      const monaco = this.monaco;
      const model = this.model;
      monaco.editor.setModelMarkers(
        model,
        'sorvani',
        markerData(diagnostics, 'mix').map((m) => {
          const line = Math.min(Math.max(1, m.line), lines);
          return {
            severity: m.severity === 'error' ? monaco.MarkerSeverity.Error : monaco.MarkerSeverity.Warning,
            startLineNumber: line,
            startColumn: 1,
            endLineNumber: line,
            endColumn: model.getLineMaxColumn(line),
            message: m.message,
            source: m.source,
          };
        }),
      );
    }
    if (diagnostics.length === 0) {
      replace(this.problems, check ? h('div', { class: 'dim' }, checksText(check)) : '');
    } else {
      replace(
        this.problems,
        ...diagnostics.map((d) => {
          const row = h('div', { class: `set-problem ${d.severity}` }, `${d.line}: ${d.message}`, h('div', { class: 'dim' }, `→ ${d.remedy}`));
          row.addEventListener('click', () => {
            this.editor?.revealLineInCenter(d.line);
            this.editor?.setPosition({ lineNumber: d.line, column: 1 });
            this.editor?.focus();
          });
          return row;
        }),
      );
    }
    this.drawLibrary();
    this.draw();
  }

  // The server's timeline while the editor holds what it saved; else the
  // last check's.
  private timeline(): SetTimeline | null {
    if (this.proposed) return this.proposed;
    if (this.checked && this.dirty()) return this.checked.timeline;
    return this.set?.timeline ?? this.checked?.timeline ?? null;
  }

  // A failed save keeps the edit on screen and says why. In a live set the
  // saved text is the record: what was added at its end is proposed.
  private async saveSource(): Promise<boolean> {
    if (!this.model) return true;
    const source = this.model.getValue();
    if (this.live.role) {
      const added = proposedTail(this.saved, source);
      if ('refusal' in added) {
        this.say(added.refusal, true);
        return false;
      }
      return this.live.propose(added.tail);
    }
    try {
      // The reply is the set as saved, with its check and timeline.
      const reply = await this.store.api.put<OpenSet | null>('/api/app/set/source', { source });
      this.saved = source;
      if (reply && typeof reply === 'object' && Array.isArray(reply.tracks)) {
        this.set = { ...reply, source };
        this.showCheck(reply.check, reply.timeline);
      }
      this.say(savedText(reply?.check ?? this.checked?.check ?? null));
      return true;
    } catch (e) {
      this.failed('save', e);
      return false;
    }
  }

  // ---- render and play

  private async render(range: { from: number; to: number } | null): Promise<void> {
    if (this.dirty() && !(await this.saveSource())) return;
    this.stop();
    // The set's bounce is what sounds next: the other players stop now,
    // while the click that asked for it lets the audio start.
    this.out.claim(this.sounder);
    const body = range ? { from_bar: range.from, to_bar: range.to } : {};
    this.say(renderingText(range));
    try {
      const reply = await this.store.api.post<SetRenderReply>('/api/app/set/render', body);
      this.say(renderedText(reply));
      await this.play(reply);
    } catch (e) {
      this.out.release(this.sounder);
      this.failed('render', e);
    }
  }

  private async play(reply: SetRenderReply): Promise<void> {
    const url = `/api/app/set/bounce?file=${encodeURIComponent(reply.file)}`;
    const fetched = await fetch(url, { headers: this.store.api.authorized() });
    if (!fetched.ok) throw new Error(`the bounce: ${fetched.status}`);
    const audio = this.out.context();
    const buffer = await audio.decodeAudioData(await fetched.arrayBuffer());
    // Another player may have started while the bounce was on its way.
    if (this.out.sounding() !== this.sounder) return;
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    const at = audio.currentTime + START_AHEAD;
    source.start(at);
    const bar = this.timeline()?.bar_frames ?? 0;
    this.playing = { source, startedAt: at, fromFrame: Math.max(0, ((reply.from_bar ?? 1) - 1) * bar) };
    // The MIDI output plays along from the bounce's first bar, as it sounds.
    const atMs = Math.round(Date.now() + (at - audio.currentTime) * 1000);
    void this.midi.control.transport({ playing: true, bar: reply.from_bar ?? 1, at_ms: atMs });
    source.onended = () => {
      if (this.playing?.source !== source) return;
      this.playing = null;
      this.out.release(this.sounder);
      void this.midi.control.transport({ playing: false });
      this.draw();
    };
    const tick = () => {
      if (this.playing?.source !== source) return;
      this.draw();
      window.requestAnimationFrame(tick);
    };
    window.requestAnimationFrame(tick);
  }

  private stop(): void {
    const p = this.playing;
    this.playing = null;
    this.out.release(this.sounder);
    if (p) void this.midi.control.transport({ playing: false });
    try {
      p?.source.stop();
    } catch {
      // Never started.
    }
    this.draw();
  }

  // ---- the canvas

  private setAnchor(anchor: string): void {
    this.anchor = anchor;
    replace(this.anchorLabel, `Prompt at ${anchor}`);
  }

  // A bar number anchors the prompt there and sets the bar range from it;
  // a marker anchors the prompt at the deck's marker.
  private canvasClick(e: MouseEvent): void {
    const t = this.timeline();
    if (!t) return;
    if (e.offsetY < RULER) {
      const width = this.canvas.clientWidth;
      const bar = Math.max(1, Math.round(((e.offsetX - 40) / (width - 50)) * setBars(t)) + 1);
      this.setAnchor(`bar ${bar}`);
      this.fromBar.value = String(bar);
      this.toBar.value = String(bar + 16);
      return;
    }
    const spot = this.markerSpots.find((m) => Math.abs(m.x - e.offsetX) <= 4 && e.offsetY >= m.top && e.offsetY < m.top + DECK_ROW);
    if (spot) this.setAnchor(spot.at);
  }

  // ---- asking the assistant for mix lines

  private async ask(): Promise<void> {
    const request = this.request.value.trim();
    if (!request) return;
    if (this.dirty() && !(await this.saveSource())) return;
    this.say('asking…');
    let reply: PromptReply;
    try {
      reply = await this.store.api.post<PromptReply>('/api/app/set/prompt', { request, at: this.anchor });
    } catch (e) {
      this.failed('ask', e);
      return;
    }
    this.say('');
    const accepted = Boolean(reply.check?.accepted);
    const accept = button('Accept', () => void this.accept(reply.text), { class: 'primary' });
    accept.disabled = !accepted;
    replace(
      this.proposal,
      h('div', { class: 'set-proposal-heading' }, proposalHeading(reply)),
      ...proposalErrors(reply).map((line) => h('div', { class: 'set-problem error' }, line)),
      h('pre', { class: 'set-proposal-text' }, reply.text),
      h('div', { class: 'set-proposal-buttons' }, accept, button('Discard', () => this.dropProposal())),
    );
    // A proposal that checks is drawn at once.
    this.proposed = accepted ? reply.timeline : null;
    this.draw();
  }

  private dropProposal(): void {
    replace(this.proposal);
    this.proposed = null;
    this.draw();
  }

  private async accept(lines: string): Promise<void> {
    if (!this.model) return;
    // A live set takes new lines only as proposals.
    if (this.live.role) {
      if (await this.live.propose(lines.trim())) this.dropProposal();
      return;
    }
    this.model.setValue(withProposal(this.model.getValue(), lines));
    this.dropProposal();
    await this.saveSource();
  }

  draw(): void {
    const t = this.missing ? null : this.timeline();
    const decks = t?.decks ?? [];
    const width = Math.max(200, this.canvas.parentElement?.clientWidth ?? 600);
    const height = setCanvasHeight(decks.length);
    const ratio = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    const g = this.canvas.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#1e1e1e';
    g.fillRect(0, 0, width, height);
    g.font = '11px system-ui, sans-serif';
    if (!t || decks.length === 0) {
      g.fillStyle = '#8b8b8b';
      g.fillText(this.missing ? 'Set: not in this build yet.' : this.set ? NO_TIMELINE : NO_SET, 8, 18, width - 16);
      return;
    }
    g.fillStyle = '#252526';
    g.fillRect(0, 0, width, RULER);
    const bars = setBars(t);
    const step = barNumberStep(bars);
    for (let b = 0; b <= bars; b += step) {
      const x = Math.round(setX(b * t.bar_frames, t, width)) + 0.5;
      g.fillStyle = '#3c3c3c';
      g.fillRect(x, RULER, 1, height - RULER);
      g.fillStyle = '#8b8b8b';
      g.fillText(String(b + 1), x + 3, 15);
    }
    this.markerSpots = [];
    decks.forEach((deck, i) => this.drawDeck(g, t, deck, i, width));
    if (this.playing) {
      const frame = this.playing.fromFrame + Math.max(0, this.out.context().currentTime - this.playing.startedAt) * t.sample_rate;
      g.fillStyle = '#ffffff';
      g.fillRect(Math.round(setX(frame, t, width)), 0, 1, height);
    }
    const bar = this.live.barNow();
    if (bar !== null && bar >= 1) {
      g.fillStyle = LIVE_CLOCK_COLOUR;
      g.fillRect(Math.round(setX((bar - 1) * t.bar_frames, t, width)), 0, 1, height);
    }
  }

  private drawDeck(g: CanvasRenderingContext2D, t: SetTimeline, deck: SetTimeline['decks'][number], index: number, width: number): void {
    const top = deckTop(index);
    const colour = deckColour(index);
    const end = t.length;
    g.fillStyle = index % 2 ? '#1e1e1e' : '#212121';
    g.fillRect(0, top, width, DECK_ROW);
    g.fillStyle = colour;
    g.fillText(deck.id, 6, top + 14);
    const track = this.set?.tracks.find((x) => x.id === deck.track_id) ?? this.set?.tracks[deck.track];
    for (const seg of deck.segments) {
      const x0 = setX(seg.from, t, width);
      const x1 = setX(seg.to ?? end, t, width);
      g.globalAlpha = seg.looped ? 0.55 : 0.3;
      g.fillStyle = colour;
      g.fillRect(x0, top + 4, Math.max(1, x1 - x0), 22);
      g.globalAlpha = 1;
      if (seg.looped) {
        g.setLineDash([4, 3]);
        g.strokeStyle = colour;
        g.strokeRect(x0 + 0.5, top + 4.5, Math.max(1, x1 - x0 - 1), 21);
        g.setLineDash([]);
        const loopBars = track?.analysis?.tempo ? (seg.looped[1] * track.analysis.tempo) / 240 : 0;
        g.fillStyle = '#e7e7e7';
        g.fillText(`hold ${counted(Math.round(loopBars), 'bar')}`, x0 + 4, top + 19, Math.max(1, x1 - x0 - 8));
      }
      for (const m of track?.analysis?.markers ?? []) {
        const seconds = markerSeconds(track!.analysis!.first_beat, track!.analysis!.tempo, m.start_bar);
        for (const f of segmentFramesAt(seg, seconds, t.sample_rate)) {
          const x = setX(f, t, width);
          g.fillStyle = markerColour(m.kind);
          g.fillRect(x, top + 4, 2, 22);
          g.fillText(m.id, x + 3, top + 36);
          this.markerSpots.push({ x, top, at: `${deck.id}.${m.id}` });
        }
      }
    }
    for (const fx of deck.effects) {
      const x0 = setX(fx.from, t, width);
      const x1 = setX(fx.to ?? end, t, width);
      g.fillStyle = 'rgba(229, 192, 123, 0.25)';
      g.fillRect(x0, top + 27, Math.max(1, x1 - x0), 8);
      g.fillStyle = '#e5c07b';
      g.fillText(fx.label, x0 + 2, top + 35, Math.max(1, x1 - x0 - 4));
    }
    const curveTop = top + DECK_ROW - 20;
    for (const control of Object.keys(CURVE_COLOURS)) {
      const ramps = deck.controls.filter((c) => c.control === control);
      if (ramps.length === 0) continue;
      g.strokeStyle = CURVE_COLOURS[control];
      g.beginPath();
      for (let i = 0; i < CURVE_POINTS; i++) {
        const frame = (end * i) / (CURVE_POINTS - 1);
        const v = controlValue(ramps, frame, 0);
        const y = control === 'filter' ? filterY(v, curveTop) : dbY(v, curveTop);
        const x = setX(frame, t, width);
        if (i === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      }
      g.stroke();
    }
  }
}
