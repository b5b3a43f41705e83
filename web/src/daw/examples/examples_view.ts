// The Examples tab: the project's sound examples, one at a time on a
// canvas where the producer marks regions and drum hits, asks the studio
// to suggest hits and matches a part of the mix against a region.
//
// The view edits its own copy of the open example. The copy is saved
// shortly after each change and is never replaced by the studio's copy
// behind the producer's back: a failed save leaves the edit showing, with
// the error, until a later save goes through.

import { errorText } from '../../api/client';
import type { ExampleEntry, Hit, PlanReport, Region } from '../../api/types';
import { button, h, replace } from '../../shell/dom';
import type { AudioOut, Sounder } from '../audio_out';
import type { Tab } from '../../shell/tabs';
import type { Store } from '../../store/store';
import { ExampleCanvas, type CanvasPicture } from './example_canvas';
import { addExampleFiles } from './example_files';
import {
  ACCEPT,
  HELP_LINE,
  HIT_KEYS,
  HIT_LABELS,
  NO_EXAMPLE,
  NO_EXAMPLES,
  NO_REGION,
  NOTE_PLACEHOLDER,
  REGION_LABELS,
  type Peaks,
  addHit,
  chooserText,
  dropSuggestions,
  findHitsLine,
  fitZoom,
  infoText,
  keepSuggestions,
  markedCounts,
  mergeFoundHits,
  newRegion,
  panBy,
  readHits,
  readPeaks,
  relabelRegion,
  removeHit,
  removeQuestion,
  removeRegion,
  sortHits,
  spanText,
  suggestedCount,
  updateRegion,
  zoomAround,
  type View,
} from './example_marks';
import { MatchPanel } from './match_view';
import { NotesSaver, savedEntry } from './notes_saver';

export interface ExamplesHost {
  store: Store;
  // The page's audio output: an example playing stops every other player,
  // and any other player (or the title bar's Stop) stops the example.
  out: AudioOut;
  // The plan player plays the match's audition.
  planPlayer: { play(report: PlanReport): Promise<void> };
  confirm?: (question: string) => boolean;
}

interface Playing {
  source: AudioBufferSourceNode;
  startedAt: number;
  from: number;
  loop: { start: number; end: number } | null;
}

export class ExamplesView implements Tab {
  readonly id = 'examples';
  readonly title = 'Examples';
  readonly body = h('div', { class: 'examples-view' });
  private readonly store: Store;
  private readonly fileInput = h('input', { class: 'example-files', attrs: { type: 'file', multiple: '', accept: ACCEPT } });
  private readonly chooser = h('select', { class: 'example-chooser', title: 'Example' });
  private readonly info = h('span', { class: 'example-info' });
  private readonly removeButton: HTMLButtonElement;
  private readonly canvas: ExampleCanvas;
  private readonly canvasWrap = h('div', { class: 'example-canvas-wrap' });
  private readonly details = h('div', { class: 'example-details' });
  private readonly saveError = h('div', { class: 'example-save-error error-text' });
  private readonly match: MatchPanel;
  private readonly saver: NotesSaver;

  private example: ExampleEntry | null = null;
  private peaks: Peaks | null = null;
  private audio: AudioBuffer | null = null;
  private selectedRegion: string | null = null;
  private selectedHit = -1;
  private cursor = 0;
  private playing: Playing | null = null;
  private readonly sounder: Sounder = { stop: () => this.stopPlaying() };
  // The selected region's "Play loop", which turns into its stop.
  private loopButton: HTMLButtonElement | null = null;
  private opening = 0;
  private fitted = false;
  // The example whose last save found it removed.
  private gone: string | null = null;

  constructor(private readonly host: ExamplesHost) {
    this.store = host.store;
    this.saver = new NotesSaver({
      timers: { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (t) => window.clearTimeout(t as number) },
      send: (slug, regions, hits) => this.store.api.saveExampleNotes(slug, regions, hits),
      saved: (slug, reply) => this.saved(slug, reply),
      failed: (slug, message, gone) => this.saveFailed(slug, message, gone),
    });
    this.canvas = new ExampleCanvas({
      picture: () => this.picture(),
      markRegion: (a, b) => this.markRegion(a, b),
      selectHit: (i) => this.selectHit(i),
      selectRegion: (r) => this.selectRegion(r),
      playFrom: (t) => this.playFrom(t),
      zoomBy: (f, at) => this.zoomBy(f, at),
      panBy: (px) => this.panBy(px),
    });
    this.canvas.el.addEventListener('keydown', (e) => this.key(e));
    this.match = new MatchPanel({
      store: this.store,
      planPlayer: host.planPlayer,
      stopExample: () => this.stopPlaying(),
      saveFirst: () => this.saver.flush(),
      confirm: (q) => (host.confirm ?? ((text: string) => window.confirm(text)))(q),
    });
    this.fileInput.hidden = true;
    this.fileInput.addEventListener('change', () => {
      const files = [...(this.fileInput.files ?? [])];
      this.fileInput.value = '';
      if (files.length > 0) void addExampleFiles(this.store, files);
    });
    this.chooser.addEventListener('change', () => {
      const next = this.store.examples.find((x) => x.slug === this.chooser.value);
      if (next) void this.open(next);
    });
    this.removeButton = button('Remove', () => void this.removeExample(), { class: 'example-remove', title: 'Remove this example and its marks' });
    const toolbar = h(
      'div',
      { class: 'example-toolbar' },
      button('Add files…', () => this.fileInput.click(), { class: 'example-add' }),
      this.fileInput,
      this.chooser,
      this.info,
      button('−', () => this.zoomBy(1 / 1.5, this.centre()), { class: 'example-zoom-out', title: 'Zoom out' }),
      button('+', () => this.zoomBy(1.5, this.centre()), { class: 'example-zoom-in', title: 'Zoom in' }),
      button('Whole file', () => this.fit(), { class: 'example-fit' }),
      this.removeButton,
    );
    this.canvasWrap.appendChild(this.canvas.el);
    this.body.append(toolbar, h('div', { class: 'example-help' }, HELP_LINE), this.canvasWrap, this.saveError, this.details, this.match.el);
    this.store.on('project', () => this.projectChanged());
    this.store.on('examples', () => this.examplesChanged());
    this.store.on('session', () => this.match.sessionChanged());
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.resized()).observe(this.canvasWrap);
    this.examplesChanged();
  }

  shown(): void {
    this.store.want('examples');
    this.resized();
  }

  dirty(): boolean {
    return this.saver.dirty();
  }

  save(): Promise<boolean> {
    return this.saver.flush();
  }

  // An example is heard only while its tab is on screen.
  hidden(): void {
    this.stopPlaying();
  }

  closed(): void {
    this.stopPlaying();
    void this.saver.flush();
  }

  // ---- the list and the open example

  // Another project: its examples may have the same slugs as the last
  // one's, so nothing of the open example is kept, and marks not yet saved
  // are not sent to the new project's example of that slug.
  private projectChanged(): void {
    this.saver.discard();
    this.stopPlaying();
    this.opening++;
    this.example = null;
    this.peaks = null;
    this.audio = null;
    this.selectedRegion = null;
    this.selectedHit = -1;
    this.canvasWrap.dataset.audio = 'none';
    this.saveError.textContent = '';
    this.match.close();
    this.drawChooser();
    this.drawAll();
  }

  private examplesChanged(): void {
    this.drawChooser();
    const list = this.store.examples;
    const wanted = this.store.selectedExample;
    const target = list.find((x) => x.slug === wanted) ?? null;
    if (target && target.slug !== this.example?.slug) {
      void this.open(target);
      return;
    }
    if (!this.example && list.length > 0) {
      void this.open(list[0]);
      return;
    }
    // The open example's details stay as they are: a save's reply must not
    // take the focus from a label being typed.
    if (!this.example) this.drawAll();
  }

  private drawChooser(): void {
    const list = this.store.examples;
    const open = this.example;
    const options = list.map((x) => {
      // The open example reads from the copy being edited.
      const shown = open && x.slug === open.slug ? open : x;
      return h('option', { attrs: { value: x.slug } }, chooserText(shown));
    });
    if (options.length === 0) options.push(h('option', { attrs: { value: '' } }, NO_EXAMPLES));
    replace(this.chooser, ...options);
    this.chooser.value = open?.slug ?? '';
    this.info.textContent = open ? infoText(open) : '';
    this.removeButton.disabled = !open;
  }

  private async open(entry: ExampleEntry): Promise<void> {
    // Marks the studio has not taken yet are not dropped by opening
    // another example: the open one stays, showing why. Marks of an
    // example removed meanwhile have nowhere to go.
    const current = this.example;
    if (current && current.slug !== entry.slug && this.saver.dirty() && !(await this.saver.flush())) {
      if (this.gone !== current.slug) {
        this.store.selectedExample = current.slug;
        this.drawChooser();
        return;
      }
      this.saver.discard();
    }
    this.stopPlaying();
    const opening = ++this.opening;
    this.example = { ...entry, regions: [...entry.regions], hits: sortHits([...entry.hits]) };
    this.selectedRegion = null;
    this.selectedHit = -1;
    this.store.region = null;
    this.cursor = 0;
    this.peaks = null;
    this.audio = null;
    this.canvasWrap.dataset.audio = 'loading';
    this.saveError.textContent = '';
    this.store.selectedExample = entry.slug;
    this.match.close();
    this.fitted = false;
    this.fit();
    this.drawChooser();
    this.drawAll();
    const slug = entry.slug;
    try {
      const peaks = readPeaks(await this.store.api.examplePeaks(slug));
      if (opening !== this.opening) return;
      this.peaks = peaks;
      this.canvas.draw();
    } catch (e) {
      if (opening === this.opening) this.store.logLine('warn', `example peaks: ${errorText(e)}`);
    }
    try {
      const buffer = await this.fetchAudio(slug);
      if (opening !== this.opening) return;
      this.audio = buffer;
      this.canvasWrap.dataset.audio = 'ready';
    } catch (e) {
      if (opening !== this.opening) return;
      this.canvasWrap.dataset.audio = 'failed';
      this.store.logLine('warn', `example audio: ${errorText(e)}`);
    }
  }

  // The decoded audio, fetched with the token in a header so that no
  // address carrying it is ever shown.
  private async fetchAudio(slug: string): Promise<AudioBuffer> {
    const reply = await fetch(`/media/example/${encodeURIComponent(slug)}`, { headers: this.store.api.authorized() });
    if (!reply.ok) {
      let message = `${reply.status} ${reply.statusText}`.trim();
      try {
        const body = (await reply.json()) as { error?: unknown };
        if (typeof body.error === 'string') message = body.error;
      } catch {
        // the status says enough
      }
      throw new Error(message);
    }
    return this.host.out.context().decodeAudioData(await reply.arrayBuffer());
  }

  private async removeExample(): Promise<void> {
    const example = this.example;
    if (!example) return;
    const ask = this.host.confirm ?? ((q: string) => window.confirm(q));
    if (!ask(removeQuestion(example))) return;
    try {
      await this.store.api.deleteExample(example.slug);
    } catch (e) {
      this.store.logLine('error', `remove ${example.name}: ${errorText(e)}`);
      return;
    }
    this.saver.discard();
    this.stopPlaying();
    this.example = null;
    this.store.selectedExample = null;
    this.store.region = null;
    this.match.close();
    this.store.logLine('info', `removed example ${example.name}`);
    await this.store.loadExamples();
  }

  // ---- edits

  private changed(redrawDetails = true): void {
    const example = this.example;
    if (!example) return;
    this.canvas.draw();
    this.drawChooser();
    if (redrawDetails) this.drawDetails();
    this.saver.changed(example.slug, example.regions, example.hits);
  }

  private setHits(hits: Hit[]): void {
    if (!this.example) return;
    this.example = { ...this.example, hits };
  }

  private setRegions(regions: Region[]): void {
    if (!this.example) return;
    this.example = { ...this.example, regions };
  }

  private saved(slug: string, reply: unknown): void {
    const entry = savedEntry(reply, slug);
    if (this.example?.slug === slug) this.saveError.textContent = '';
    if (!entry) return;
    const index = this.store.examples.findIndex((x) => x.slug === slug);
    if (index >= 0) {
      this.store.examples = this.store.examples.map((x, i) => (i === index ? entry : x));
      this.store.emit('examples');
    }
  }

  private saveFailed(slug: string, message: string, gone: boolean): void {
    this.gone = gone ? slug : null;
    this.store.logLine('error', `example marks not saved: ${message}`);
    if (this.example?.slug === slug) this.saveError.textContent = `marks not saved: ${message}`;
  }

  private markRegion(a: number, b: number): void {
    if (!this.example) return;
    const region = newRegion(a, b, Date.now());
    this.setRegions([...this.example.regions, region]);
    this.selectedRegion = region.id;
    this.selectedHit = -1;
    this.store.region = region;
    this.changed();
  }

  private selectHit(index: number): void {
    this.selectedHit = index;
    if (index >= 0) this.selectedRegion = null;
    this.canvas.draw();
    this.drawDetails();
  }

  private selectRegion(region: Region | null): void {
    this.selectedRegion = region?.id ?? null;
    this.selectedHit = -1;
    this.store.region = region;
    this.canvas.draw();
    this.drawDetails();
  }

  private region(): Region | null {
    return this.example?.regions.find((r) => r.id === this.selectedRegion) ?? null;
  }

  private tapHit(label: string): void {
    if (!this.example) return;
    const t = this.position() ?? this.cursor;
    this.setHits(addHit(this.example.hits, t, label));
    this.changed();
  }

  private deleteSelected(): void {
    const example = this.example;
    if (!example) return;
    if (this.selectedHit >= 0) {
      this.setHits(removeHit(example.hits, this.selectedHit));
      this.selectedHit = -1;
    } else if (this.selectedRegion) {
      this.setRegions(removeRegion(example.regions, this.selectedRegion));
      this.selectedRegion = null;
      this.store.region = null;
      this.match.close();
    } else {
      return;
    }
    this.changed();
  }

  private key(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const label = HIT_KEYS[e.key.toLowerCase()];
    let handled = true;
    if (e.key === ' ') this.togglePlay();
    else if (label) this.tapHit(label);
    else if (e.key === 'Delete' || e.key === 'Backspace') this.deleteSelected();
    else if (e.key === 'Escape') this.selectRegion(null);
    else handled = false;
    if (handled) {
      // The workbench's own keys (Space for the song) stay out of it.
      e.preventDefault();
      e.stopPropagation();
    }
  }

  // ---- zoom

  private centre(): number {
    return this.canvas.timeAt(this.canvas.width() / 2);
  }

  private fit(): void {
    const seconds = this.example?.seconds ?? 0;
    this.canvas.zoom = fitZoom(this.canvas.width(), seconds);
    this.canvas.left = 0;
    this.fitted = this.canvas.width() > 1;
    this.canvas.draw();
  }

  private resized(): void {
    if (!this.fitted) this.fit();
    else this.canvas.draw();
  }

  private zoomBy(factor: number, at: number): void {
    this.setView(zoomAround(this.canvas, factor, at, this.canvas.width(), this.example?.seconds ?? 0));
  }

  private panBy(px: number): void {
    this.setView(panBy(this.canvas, px, this.canvas.width(), this.example?.seconds ?? 0));
  }

  private setView(view: View): void {
    this.canvas.zoom = view.zoom;
    this.canvas.left = view.left;
    this.canvas.draw();
  }

  // ---- playback

  private position(): number | null {
    const p = this.playing;
    if (!p) return null;
    const elapsed = this.host.out.context().currentTime - p.startedAt;
    if (!p.loop) return p.from + elapsed;
    const length = p.loop.end - p.loop.start;
    const into = p.from - p.loop.start + elapsed;
    return p.loop.start + (length > 0 ? into % length : 0);
  }

  private togglePlay(): void {
    if (this.playing) this.stopPlaying();
    else this.playFrom(this.cursor);
  }

  private playFrom(t: number, loop: { start: number; end: number } | null = null): void {
    this.cursor = t;
    this.stopPlaying();
    const buffer = this.audio;
    if (!buffer) {
      this.canvas.draw();
      return;
    }
    this.host.out.claim(this.sounder);
    const context = this.host.out.context();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    if (loop) {
      source.loop = true;
      source.loopStart = loop.start;
      source.loopEnd = loop.end;
    }
    const playing: Playing = { source, startedAt: context.currentTime, from: t, loop };
    source.onended = () => {
      if (this.playing === playing) {
        this.playing = null;
        this.playChanged();
      }
    };
    source.start(0, Math.max(0, Math.min(t, buffer.duration)));
    this.playing = playing;
    this.playChanged();
    this.tick();
  }

  private playChanged(): void {
    const p = this.playing;
    this.canvasWrap.dataset.playing = p ? 'true' : 'false';
    if (!p) this.host.out.release(this.sounder);
    if (this.loopButton) this.loopButton.textContent = this.loopingRegion() ? 'Stop loop' : 'Play loop';
    this.canvas.draw();
  }

  // Whether the selected region is what loops now.
  private loopingRegion(): boolean {
    const loop = this.playing?.loop;
    const region = this.region();
    return Boolean(loop && region && loop.start === region.start && loop.end === region.end);
  }

  private tick(): void {
    this.canvas.draw();
    if (this.playing) window.requestAnimationFrame(() => this.tick());
  }

  private stopPlaying(): void {
    const p = this.playing;
    if (!p) return;
    this.playing = null;
    try {
      p.source.stop();
    } catch {
      // already ended
    }
    this.playChanged();
  }

  private picture(): CanvasPicture | null {
    const example = this.example;
    if (!example) return null;
    return {
      seconds: example.seconds,
      sampleRate: example.sample_rate,
      regions: example.regions,
      hits: example.hits,
      peaks: this.peaks,
      selectedRegion: this.selectedRegion,
      selectedHit: this.selectedHit,
      cursor: this.cursor,
      playhead: this.position(),
    };
  }

  // ---- details

  private drawAll(): void {
    this.canvas.draw();
    this.drawDetails();
  }

  private drawDetails(): void {
    this.loopButton = null;
    const example = this.example;
    if (!example) {
      replace(this.details, h('div', { class: 'empty-state' }, NO_EXAMPLE));
      return;
    }
    replace(this.details, this.hitsBlock(example), this.selectionBlock(example));
  }

  private hitsBlock(example: ExampleEntry): HTMLElement {
    const suggested = suggestedCount(example.hits);
    return h(
      'div',
      { class: 'example-hit-counts' },
      h('span', { class: 'marked-counts' }, markedCounts(example.hits)),
      suggested > 0 &&
        h(
          'span',
          { class: 'suggested' },
          ` · ${suggested} suggested `,
          button('Keep suggestions', () => {
            this.setHits(keepSuggestions(example.hits));
            this.changed();
          }),
          button('Drop suggestions', () => {
            this.setHits(dropSuggestions(example.hits));
            this.selectedHit = -1;
            this.changed();
          }),
        ),
    );
  }

  private selectionBlock(example: ExampleEntry): HTMLElement {
    const hit = this.selectedHit >= 0 ? example.hits[this.selectedHit] : undefined;
    if (hit) return this.hitBlock(example, hit);
    const region = this.region();
    if (region) return this.regionBlock(region);
    return h('div', { class: 'example-hint' }, NO_REGION);
  }

  private hitBlock(example: ExampleEntry, hit: Hit): HTMLElement {
    const labels = h('select', { class: 'hit-label' }, ...[...new Set([...HIT_LABELS, hit.label])].map((l) => h('option', { attrs: { value: l } }, l)));
    labels.value = hit.label;
    labels.addEventListener('change', () => {
      const index = this.selectedHit;
      this.setHits(example.hits.map((x, i) => (i === index ? { ...x, label: labels.value } : x)));
      this.changed();
    });
    return h(
      'div',
      { class: 'example-hit' },
      h('span', { class: 'hit-time' }, `hit at ${hit.t.toFixed(3)} s`),
      labels,
      button('Remove', () => this.deleteSelected(), { class: 'hit-remove' }),
    );
  }

  private regionBlock(region: Region): HTMLElement {
    const id = region.id;
    const listId = 'example-region-labels';
    const label = h('input', { class: 'region-label', attrs: { type: 'text', list: listId, value: region.label } });
    const alone = h('input', { class: 'region-alone', attrs: { type: 'checkbox' } });
    alone.checked = region.alone;
    label.addEventListener('input', () => {
      const current = this.region();
      if (!current || !this.example) return;
      const next = relabelRegion(current, label.value);
      alone.checked = next.alone;
      this.setRegions(updateRegion(this.example.regions, id, next));
      this.changed(false);
    });
    alone.addEventListener('change', () => {
      if (!this.example) return;
      this.setRegions(updateRegion(this.example.regions, id, { alone: alone.checked }));
      this.changed(false);
    });
    const note = h('input', { class: 'region-note', attrs: { type: 'text', placeholder: NOTE_PLACEHOLDER, value: region.note } });
    note.addEventListener('input', () => {
      if (!this.example) return;
      this.setRegions(updateRegion(this.example.regions, id, { note: note.value }));
      this.changed(false);
    });
    return h(
      'div',
      { class: 'example-region' },
      h('span', { class: 'region-span' }, spanText(region)),
      label,
      h('datalist', { id: listId }, ...REGION_LABELS.map((l) => h('option', { attrs: { value: l } }))),
      h('label', { class: 'region-alone-switch' }, alone, ' plays alone here'),
      note,
      h(
        'div',
        { class: 'region-actions' },
        (this.loopButton = button(this.loopingRegion() ? 'Stop loop' : 'Play loop', () => this.playLoop(), { class: 'region-loop' })),
        button('Find hits', () => void this.findHits(), { class: 'region-find' }),
        button('Match my mix to this…', () => this.openMatch(), { class: 'region-match' }),
        button('Delete region', () => this.deleteSelected(), { class: 'region-delete' }),
      ),
    );
  }

  // The button toggles: the region that loops stops, another one loops.
  private playLoop(): void {
    const region = this.region();
    if (!region) return;
    if (this.loopingRegion()) this.stopPlaying();
    else this.playFrom(region.start, { start: region.start, end: region.end });
  }

  private async findHits(): Promise<void> {
    const example = this.example;
    const region = this.region();
    if (!example || !region) return;
    if (!(await this.saver.flush())) return;
    let found: Hit[];
    try {
      found = readHits(await this.store.api.exampleHits(example.slug, region.start, region.end));
    } catch (e) {
      this.store.logLine('error', `find hits: ${errorText(e)}`);
      return;
    }
    if (this.example?.slug !== example.slug) return;
    this.setHits(mergeFoundHits(this.example.hits, region, found));
    this.selectedHit = -1;
    this.store.logLine('info', findHitsLine(region.label, found));
    this.changed();
  }

  private openMatch(): void {
    const example = this.example;
    const region = this.region();
    if (!example || !region) return;
    this.match.open(example, region);
  }
}
