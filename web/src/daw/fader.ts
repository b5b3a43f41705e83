// The mixer's fader: upright, -60 to +12 dB on a console taper, so the range a mix
// is made in (around 0 dB) gets most of the travel and the bottom, where
// a track is nearly gone, little. It is dragged from where it is (a click
// alone moves nothing), Shift drags it ten times finer, and the keys step
// it by 0.1 dB as a range input does: the value lives in a range input in
// dB, which keeps the focus and the keyboard, and the box around it takes
// the pointer.

export const FADER_MIN = -60;
export const FADER_MAX = 12;
export const FADER_STEP = 0.1;
export const FINE = 0.1;

// Where each dB value sits along the fader (0 bottom, 1 top); straight
// between the marks. From +12 to -10 dB a dB takes 2.1 to 2.5 % of the
// travel; from -40 dB down 0.5 %.
const TAPER: [number, number][] = [
  [-60, 0],
  [-40, 0.1],
  [-20, 0.3],
  [-10, 0.5],
  [0, 0.75],
  [12, 1],
];

function clamp(x: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, x));
}

// Between the marks, what `from` is at `to` (both columns of TAPER).
function along(value: number, from: 0 | 1, to: 0 | 1): number {
  for (let i = 1; i < TAPER.length; i++) {
    const [a, b] = [TAPER[i - 1], TAPER[i]];
    if (value <= b[from] || i === TAPER.length - 1) {
      const t = b[from] === a[from] ? 0 : (value - a[from]) / (b[from] - a[from]);
      return a[to] + clamp(t, 0, 1) * (b[to] - a[to]);
    }
  }
  return TAPER[0][to];
}

export function faderPosition(db: number): number {
  return along(clamp(db, FADER_MIN, FADER_MAX), 0, 1);
}

// The dB value at a place on the fader, on the 0.1 dB grid.
export function faderValue(position: number): number {
  const db = along(clamp(position, 0, 1), 1, 0);
  return clamp(Math.round(db / FADER_STEP) * FADER_STEP, FADER_MIN, FADER_MAX);
}

// A drag from `start` (the value when the drag began or last changed
// speed) moved `up` pixels up a fader `length` pixels long.
export function draggedValue(start: number, up: number, length: number, fine: boolean): number {
  const moved = length > 0 ? (up / length) * (fine ? FINE : 1) : 0;
  return faderValue(faderPosition(start) + moved);
}

// Wires the box around INPUT (a range input in dB): the cap shows the
// value at its tapered place; a drag sets the input and tells it as the
// input's own "input" events, and its end as "change".
export function taperedFader(box: HTMLElement, input: HTMLInputElement, cap: HTMLElement): (db: number) => void {
  const draw = (db: number) => {
    box.style.setProperty('--fader-at', String(faderPosition(db)));
  };
  let drag: { id: number; y: number; from: number; fine: boolean; moved: boolean } | null = null;
  const value = () => Number(input.value);
  const tell = (type: 'input' | 'change') => input.dispatchEvent(new Event(type, { bubbles: true }));
  box.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    input.focus();
    box.setPointerCapture?.(e.pointerId);
    drag = { id: e.pointerId, y: e.clientY, from: value(), fine: e.shiftKey, moved: false };
  });
  box.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    // Shift pressed or let go during the drag: the speed changes from here.
    if (e.shiftKey !== drag.fine) drag = { ...drag, y: e.clientY, from: value(), fine: e.shiftKey };
    const length = box.clientHeight - cap.offsetHeight;
    const next = draggedValue(drag.from, drag.y - e.clientY, length, drag.fine);
    if (next === value()) return;
    input.value = String(next);
    drag.moved = true;
    draw(next);
    tell('input');
  });
  const end = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.id) return;
    const moved = drag.moved;
    drag = null;
    if (moved) tell('change');
  };
  box.addEventListener('pointerup', end);
  box.addEventListener('pointercancel', end);
  input.addEventListener('input', () => draw(value()));
  return draw;
}
