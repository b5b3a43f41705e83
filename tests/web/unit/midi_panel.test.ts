import { MidiControl, midiInfoLine, midiPortChoices, type MidiStatus } from '../../../web/src/daw/midi_panel';
import { fakeStudio, ManualTimers, settle, type Handler } from './fakes';

function midiStatus(over: Partial<MidiStatus> = {}): MidiStatus {
  return {
    port: null, ports: [], ports_error: null, open: null, playing: false, sent: 0, error: null,
    map: { clock: false, controls: true, notes: false, first_channel: 1, gain: 7, section_notes: [36, 37, 38, 39, 40] },
    ...over,
  };
}

describe('MIDI panel', () => {
  it.each([
    ['no sound system', { ports_error: 'ALSA: no /dev/snd' }, 'no MIDI here: ALSA: no /dev/snd · not open · 0 sent'],
    ['no ports', {}, 'no MIDI outputs on this machine · not open · 0 sent'],
    ['a port playing', { ports: ['Synth'], port: 'Synth', open: 'Synth', playing: true, sent: 412 }, 'open · playing · 412 sent'],
    ['a port that failed', { ports: ['Synth'], port: 'Synth', sent: 3, error: 'the port went away' }, 'not open · 3 sent · the port went away'],
  ] as [string, Partial<MidiStatus>, string][])('the info line with %s', (_what, over, line) => {
    expect(midiInfoLine(midiStatus(over))).toBe(line);
  });

  it.each([
    ['the ports', { ports: ['A', 'B'], port: 'B' }, ['A', 'B']],
    ['the configured port when it is missing', { ports: ['A'], port: 'Gone' }, ['A', 'Gone']],
    ['nothing but off', { ports: [] }, []],
  ] as [string, Partial<MidiStatus>, string[]][])('offers %s', (_what, over, ports) => {
    expect(midiPortChoices(midiStatus(over))).toEqual(ports);
  });

  function midiFixture(routes: Record<string, Handler>) {
    const studio = fakeStudio(routes);
    const timers = new ManualTimers();
    const control = new MidiControl(studio.api, timers);
    return { studio, timers, control };
  }

  it('a change puts the port and the whole map, and shows the reply', async () => {
    let put: unknown = null;
    const f = midiFixture({
      'GET /api/app/midi': () => ({ body: midiStatus({ ports: ['Synth'] }) }),
      'PUT /api/app/midi': (body) => {
        put = body;
        return { body: midiStatus({ ports: ['Synth'], port: 'Synth', open: 'Synth', map: { ...midiStatus().map, clock: true } }) };
      },
    });
    await f.control.load();
    await f.control.change('Synth', { controls: true, notes: false, clock: true });
    expect(put).toEqual({ port: 'Synth', map: { ...midiStatus().map, clock: true } });
    expect(f.control.status?.open).toBe('Synth');
    await f.control.change(null, { controls: true, notes: false, clock: true });
    expect((put as { port: unknown }).port).toBeNull();
  });

  it('a refused change is told and the panel reloads', async () => {
    let gets = 0;
    const f = midiFixture({
      'GET /api/app/midi': () => (gets++, { body: midiStatus() }),
      'PUT /api/app/midi': () => ({ status: 422, body: { error: 'there is no MIDI output Gone; outputs here: none' } }),
    });
    await f.control.change('Gone', { controls: true, notes: false, clock: false });
    expect(f.control.failure).toBe('MIDI: there is no MIDI output Gone; outputs here: none');
    expect(gets).toBe(1);
    expect(f.control.status?.port).toBeNull();
  });

  it.each([
    ['plays', { playing: true }, [2000]],
    ['is open', { open: 'Synth', port: 'Synth' }, [2000]],
    ['is idle', {}, []],
  ] as [string, Partial<MidiStatus>, number[]][])('reloads every 2 s only while the output %s', async (_what, over, delays) => {
    const f = midiFixture({ 'GET /api/app/midi': () => ({ body: midiStatus(over) }) });
    await f.control.load();
    await f.control.load();
    expect(f.timers.delays()).toEqual(delays);
  });

  it('a closed Set tab stops reading, even with a read under way', async () => {
    const f = midiFixture({ 'GET /api/app/midi': () => ({ body: midiStatus({ open: 'Synth', port: 'Synth' }) }) });
    await f.control.load();
    expect(f.timers.delays()).toEqual([2000]);
    const reading = f.control.load();
    f.control.dispose();
    await reading;
    await f.control.load();
    expect(f.timers.delays()).toEqual([]);
  });

  it('a studio without the route shows that, not an error', async () => {
    const f = midiFixture({});
    await f.control.load();
    expect(f.control.missing).toBe(true);
    expect(f.control.failure).toBeNull();
  });

  it('the bounce is told to the transport only while a port is chosen, and its reply is the status', async () => {
    const told: unknown[] = [];
    let status = midiStatus();
    const f = midiFixture({
      'GET /api/app/midi': () => ({ body: status }),
      'POST /api/app/midi/transport': (body) => (told.push(body), { body: { ...status, playing: (body as { playing: boolean }).playing } }),
    });
    await f.control.load();
    await f.control.transport({ playing: true, bar: 5, at_ms: 1_800_000_000_000 });
    expect(told).toEqual([]);
    status = midiStatus({ port: 'Synth', ports: ['Synth'] });
    await f.control.load();
    await f.control.transport({ playing: true, bar: 5, at_ms: 1_800_000_000_000 });
    expect(f.control.status?.playing).toBe(true);
    await f.control.transport({ playing: false });
    await settle();
    expect(told).toEqual([{ playing: true, bar: 5, at_ms: 1_800_000_000_000 }, { playing: false }]);
    expect(f.control.status?.playing).toBe(false);
  });
});
