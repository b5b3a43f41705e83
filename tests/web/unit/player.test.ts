import type { RenderReport, Session } from '../../../web/src/api/types';
import { Player, type MediaElement } from '../../../web/src/daw/player';
import { Store } from '../../../web/src/store/store';
import { FakeContext, fakeOutput, fakeStudio } from './fakes';

// An audio element that loads at once when told to, and plays from where
// it was set.
class FakeMedia implements MediaElement {
  src = '';
  currentTime = 0;
  paused = true;
  preload = '';
  private handlers = new Map<string, (() => void)[]>();
  addEventListener(type: string, fn: () => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), fn]);
  }
  fire(type: string): void {
    for (const fn of this.handlers.get(type) ?? []) fn();
  }
  async play(): Promise<void> {
    this.paused = false;
    this.fire('play');
  }
  pause(): void {
    this.paused = true;
    this.fire('pause');
  }
  removeAttribute(): void {
    this.src = '';
  }
  load(): void {}
  // The new file's metadata arrives: the element starts it at 0.
  loaded(): void {
    this.currentTime = 0;
    this.fire('loadedmetadata');
  }
}

const strip = { gain_db: 0, pan: 0, mute: false, solo: false, inserts: [] };

function playerFixture(reference: Session['reference'] | undefined, renders: string[]) {
  const store = new Store(fakeStudio().api);
  store.session = { name: 's', sample_rate: 48000, tempo: 120, tail_seconds: 4, tracks: [], buses: [], master: { ...strip }, reference };
  store.renders = renders.map((revision) => ({ revision }) as RenderReport);
  const media = new FakeMedia();
  const player = new Player({ store, media, out: fakeOutput(new FakeContext()).out, frame: () => undefined });
  return { store, media, player };
}

const reference = { name: 'record', file: '/x/record.wav', offset: 96000, frames: 480000, channels: 2, sample_rate: 48000 };

describe('file player', () => {
  it('keeps the song position across A/B, the reference shifted by its offset', () => {
    const { media, player, store } = playerFixture(reference, ['r0002', 'r0001']);
    player.play();
    expect(media.src).toBe('/media/bounce/r0002/master.wav?t=sv_test');
    media.loaded();
    expect(media.paused).toBe(false);
    media.currentTime = 10;

    player.switchAB();
    expect(media.src).toBe('/media/reference?t=sv_test');
    expect(player.abLabel()).toBe('reference');
    media.loaded();
    // Song second 10 is second 8 of a reference that starts 2 s in.
    expect(media.currentTime).toBe(8);
    expect(media.paused).toBe(false);
    expect(store.playhead).toBe(10);

    media.currentTime = 13;
    player.switchAB();
    expect(media.src).toBe('/media/bounce/r0002/master.wav?t=sv_test');
    media.loaded();
    expect(media.currentTime).toBe(15);
    expect(player.abLabel()).toBe('render r0002');
  });

  it.each([
    ['a render', reference, ['r0001'], '/media/bounce/r0001/master.wav?t=sv_test', null],
    ['the reference when nothing is rendered', reference, [], '/media/reference?t=sv_test', null],
    ['nothing at all', undefined, [], '', 'nothing to play yet: render first (F5)'],
  ])('play with nothing loaded takes %s', (_what, ref, renders, src, said) => {
    const { media, player, store } = playerFixture(ref, renders);
    player.play();
    expect(media.src).toBe(src);
    expect(store.log.map((l) => l.text)).toEqual(said ? [said] : []);
  });

  it.each([
    ['without a reference', undefined, ['r0001'], 'this project has no reference master'],
    ['back from the reference with nothing rendered', reference, [], 'nothing rendered yet: render first (F5)'],
  ])('A/B says so %s', (_what, ref, renders, said) => {
    const { player, store, media } = playerFixture(ref, renders);
    if (ref) {
      player.loadReference(false);
      media.loaded();
    }
    player.switchAB();
    expect(store.log.map((l) => l.text)).toEqual([said]);
  });

  it('names the render Play would take while nothing is loaded', () => {
    const { media, player, store } = playerFixture(reference, ['r0003', 'r0002']);
    store.projectOpened('one');
    expect(player.abLabel()).toBe('render r0003');
    player.play();
    expect(media.src).toBe('/media/bounce/r0003/master.wav?project=one&t=sv_test');
    player.switchAB();
    expect(player.abLabel()).toBe('reference');
    // Another project: nothing loaded, then its renders, then none.
    store.projectOpened('two');
    expect(player.abLabel()).toBe('render');
    store.renders = [{ revision: 'r0007' } as RenderReport];
    expect(player.abLabel()).toBe('render r0007');
    store.renders = [];
    expect(player.abLabel()).toBe('render');
  });

  it('loading the render it already plays does nothing', () => {
    const { media, player } = playerFixture(reference, ['r0001']);
    player.loadRender('r0001', true);
    media.loaded();
    media.currentTime = 5;
    player.loadRender('r0001', true);
    expect(media.currentTime).toBe(5);
  });

  it("drops the last project's render when another project opens", () => {
    const { media, player, store } = playerFixture(reference, ['r0001']);
    store.projectOpened('one');
    player.loadRender('r0001', true);
    expect(media.src).toBe('/media/bounce/r0001/master.wav?project=one&t=sv_test');
    media.loaded();
    media.currentTime = 5;
    store.projectOpened('two');
    expect(media.src).toBe('');
    expect(player.abLabel()).toBe('render');
    expect(player.playing()).toBe(false);
    expect(store.playhead).toBe(0);
    // This project's r0001 is loaded afresh, from its start, at an
    // address of its own (the browser keeps media by address).
    player.loadRender('r0001', true);
    expect(media.src).toBe('/media/bounce/r0001/master.wav?project=two&t=sv_test');
    media.loaded();
    expect(media.currentTime).toBe(0);
  });
});

describe('file player while a file loads', () => {
  it('a pause before the file has loaded keeps it from starting', () => {
    const { media, player, store } = playerFixture(reference, ['r0001']);
    player.play();
    expect(player.playing()).toBe(true);
    player.togglePlay();
    expect(player.playing()).toBe(false);
    media.loaded();
    expect(media.paused).toBe(true);
    expect(store.playhead).toBe(0);
  });
});
