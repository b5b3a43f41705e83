// The title bar and the status bar.

import logoUrl from '../assets/sorvani.svg';
import { errorText } from '../api/client';
import type { BounceKeep } from '../api/types';
import { loudnessLine, masterMeasurements } from '../store/measures';
import { clockText, counted, minutesSeconds, songSeconds } from '../store/format';
import type { Store } from '../store/store';
import { unheardChanges, unheardChipText, unheardTooltip } from '../store/unheard';
import { button, h, icon, replace } from './dom';
import { KEEP_CHOICES, type RenderFlow } from './render_flow';
import type { Transport } from './transport';

export function projectLine(store: Store): string {
  const project = store.info?.project;
  if (!project) return 'no project';
  const s = store.session;
  if (!s) return project;
  const stems = `${counted(s.tracks.length, 'stem')}${s.reference ? ' + reference' : ''}`;
  return `${project}  ·  ${stems} · ${s.tempo} BPM · ${minutesSeconds(songSeconds(s))}`;
}

export interface TitleBarHost {
  store: Store;
  flow: RenderFlow;
  transport: Transport;
  openSettings(): void;
  quit(): void;
}

export class TitleBar {
  readonly el: HTMLElement;
  private readonly projectEl = h('span', { class: 'project-line' });
  private readonly clockEl = h('span', { class: 'clock' }, clockText(0));
  private readonly abButton: HTMLButtonElement;
  private readonly chip: HTMLButtonElement;
  private readonly loopChip = h('span', { class: 'chip loop' });
  private readonly planText = h('span', { class: 'plan-text' });
  private readonly planChip: HTMLElement;
  private readonly keep: HTMLSelectElement;
  private readonly renderButton: HTMLButtonElement;
  private readonly bar = h('div', { class: 'progress-fill' });
  private readonly progressEl = h('div', { class: 'progress' }, this.bar);
  private readonly transportButtons: HTMLButtonElement[];
  private chipSerial = 0;

  constructor(private readonly host: TitleBarHost) {
    const { store, transport } = host;
    this.keep = h(
      'select',
      { class: 'input keep', title: 'What a render keeps on disk; everything is measured either way' },
      ...KEEP_CHOICES.map(([value, label]) => h('option', { attrs: { value } }, label)),
    );
    this.renderButton = button([icon('play-circle'), ' Render'], () => this.render(), {
      class: 'primary render-button',
      title: 'Render and measure the mix (F5)',
    });
    this.abButton = button(transport.abLabel(), () => transport.switchAB(), { class: 'ab', title: 'A/B' });
    this.chip = button('', () => this.render(), { class: 'chip unheard' });
    this.chip.hidden = true;
    this.loopChip.hidden = true;
    this.planChip = h(
      'span',
      { class: 'chip plan' },
      this.planText,
      button(icon('debug-stop'), () => transport.stopPlan(), { title: 'Stop the plan', class: 'icon-button plan-stop' }),
    );
    this.planChip.hidden = true;
    this.transportButtons = [
      button(icon('debug-stop'), () => transport.stop(), { title: 'Stop', class: 'icon-button' }),
      button(icon('play'), () => transport.togglePlay(), { title: 'Play / pause (Space)', class: 'icon-button' }),
      button(icon('sync'), () => transport.toggleLoop(), { title: 'Loop', class: 'icon-button' }),
    ];
    for (const b of [...this.transportButtons, this.abButton]) b.disabled = !transport.available;
    this.el = h(
      'header',
      { class: 'titlebar' },
      h('span', { class: 'logo' }, h('img', { class: 'logo-mark', attrs: { src: logoUrl, alt: '' } }), 'SORVANI'),
      this.projectEl,
      h('span', { class: 'transport' }, ...this.transportButtons, this.clockEl),
      this.loopChip,
      this.planChip,
      this.abButton,
      this.chip,
      h('span', { class: 'spacer' }),
      this.keep,
      this.renderButton,
      this.progressEl,
      button(icon('settings-gear'), () => host.openSettings(), { title: 'Settings: assistant keys', class: 'icon-button' }),
      button(icon('close'), () => host.quit(), { title: 'Quit the studio', class: 'icon-button quit' }),
    );
    store.on('info', () => this.drawProject());
    store.on('session', () => {
      this.drawProject();
      void this.drawChip();
    });
    store.on('render-progress', () => this.drawProgress());
    // With nothing in the player, A/B names the render Play would take.
    store.on('renders', () => replace(this.abButton, transport.abLabel()));
    store.on('playhead', () => replace(this.clockEl, clockText(store.playhead)));
    transport.onChange(() => {
      replace(this.abButton, transport.abLabel());
      this.drawLoopChip();
      this.drawPlanChip();
      void this.drawChip();
    });
    this.drawProject();
    this.drawProgress();
  }

  render(): void {
    // The select holds only the values of KEEP_CHOICES.
    void this.host.flow.start(this.keep.value as BounceKeep);
  }

  private drawProject(): void {
    const line = projectLine(this.host.store);
    replace(this.projectEl, line);
    this.projectEl.title = line;
  }

  private drawProgress(): void {
    const p = this.host.store.progress;
    this.renderButton.disabled = p !== null;
    this.progressEl.classList.toggle('running', p !== null);
    this.bar.style.width = `${Math.round(Math.min(1, Math.max(0, p?.fraction ?? 0)) * 100)}%`;
  }

  private drawLoopChip(): void {
    const text = this.host.transport.loopChip();
    this.loopChip.hidden = text === null;
    replace(this.loopChip, text ?? '');
  }

  private drawPlanChip(): void {
    const chip = this.host.transport.planChip();
    this.planChip.hidden = chip === null;
    replace(this.planText, chip?.text ?? '');
    this.planChip.title = chip?.tooltip ?? '';
    // The text itself, which a narrow window cuts, then the pass's summary.
    this.planText.title = chip ? [chip.text, chip.tooltip].filter((t) => t !== '').join('\n') : '';
  }

  // The chip of changes the render being heard does not have.
  private async drawChip(): Promise<void> {
    const serial = ++this.chipSerial;
    const { store, transport } = this.host;
    const revision = transport.playerRevision();
    if (!revision || transport.looperPlaying() || !store.session) {
      this.chip.hidden = true;
      return;
    }
    const heard = await store.heardSession(revision);
    if (serial !== this.chipSerial) return;
    const changes = heard && store.session ? unheardChanges(heard, store.session) : [];
    this.chip.hidden = changes.length === 0;
    replace(this.chip, unheardChipText(changes.length, revision));
    this.chip.title = unheardTooltip(changes);
  }
}

export interface StatusBarHost {
  store: Store;
  openSettings(): void;
  openChat(): void;
}

export class StatusBar {
  readonly el: HTMLElement;
  private readonly connection = h('span', { class: 'status-item connection' });
  private readonly progress = h('span', { class: 'status-item render-progress' });
  private readonly loudness = h('span', { class: 'status-item loudness' });
  private readonly record = h('span', { class: 'status-item record' });
  private readonly providers: HTMLButtonElement;

  constructor(private readonly host: StatusBarHost) {
    const { store } = host;
    this.providers = button('', () => this.providersClicked(), { class: 'status-item providers' });
    this.el = h(
      'footer',
      { class: 'statusbar' },
      this.connection,
      this.progress,
      this.loudness,
      h('span', { class: 'spacer' }),
      this.record,
      this.providers,
    );
    store.on('connection', () => this.drawConnection());
    store.on('render-progress', () => this.drawProgress());
    store.on('renders', () => this.drawLoudness());
    store.on('reference', () => this.drawLoudness());
    store.on('record', () => replace(this.record, `record ${store.record}`));
    store.on('info', () => this.drawProviders());
    this.drawConnection();
    this.drawProgress();
    this.drawLoudness();
    this.drawProviders();
    replace(this.record, `record ${store.record}`);
  }

  private drawConnection(): void {
    const on = this.host.store.connected;
    this.connection.classList.toggle('warning', !on);
    replace(this.connection, on ? '● kernel' : '○ reconnecting…');
  }

  private drawProgress(): void {
    const p = this.host.store.progress;
    replace(this.progress, p ? `rendering ${p.revision} ${Math.round((p.fraction ?? 0) * 100)}%` : '');
  }

  private drawLoudness(): void {
    const { store } = this.host;
    const parts: string[] = [];
    const latest = store.renders[0];
    if (latest) parts.push(`${latest.revision} ${loudnessLine(masterMeasurements(latest))}`);
    if (store.reference && store.referenceMeasurements.length > 0) {
      parts.push(`reference ${loudnessLine(store.referenceMeasurements)}`);
    }
    replace(this.loudness, parts.join('   |   '));
  }

  private keyed(): string[] {
    return (this.host.store.info?.providers ?? []).filter((p) => p.available).map((p) => p.label);
  }

  private drawProviders(): void {
    const labels = this.keyed();
    replace(this.providers, labels.length > 0 ? `✦ ${labels.join(' · ')}` : '✦ no assistant keys');
  }

  private providersClicked(): void {
    if (this.keyed().length === 0) this.host.openSettings();
    else this.host.openChat();
  }
}

// What the page does around a quit: while the quit is on its way nothing
// calls the studio again (`leaving`, undone by `stayed` when the studio
// refuses); once it has quit, the page stops for good (`stopped`).
export interface QuitHooks {
  leaving(): void;
  stayed(): void;
  stopped(): void;
}

export async function quitStudio(store: Store, transport: Transport, page: QuitHooks): Promise<void> {
  if (!window.confirm('Quit Sorvani Studio?')) return;
  transport.stopAll();
  page.leaving();
  try {
    await store.api.quit();
  } catch (e) {
    page.stayed();
    store.logLine('warn', `quit: ${errorText(e)}`);
    return;
  }
  page.stopped();
}
