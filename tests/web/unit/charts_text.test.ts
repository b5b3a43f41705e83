import { drawFailureLines, playStart, svgFileName } from '../../../web/src/charts/charts_text';

// The fixed texts themselves are in cases/charts; here, how the tab reads
// what it is given.
describe('the Charts tab texts', () => {
  it.each([
    ['a load failure', new Error('column "t" has 3 rows, others have 2'), ['vistaro could not draw this: column "t" has 3 rows, others have 2']],
    [
      'an invalid specification with its problems',
      Object.assign(new Error('invalid spec:\n  /views/2/bins: an integer in 1..10000'), {
        problems: [
          { path: '/views/2/bins', message: 'an integer in 1..10000' },
          { path: '/', message: 'unknown property "verison"; did you mean "version"?' },
        ],
      }),
      ['vistaro could not draw this: invalid spec:', '/views/2/bins: an integer in 1..10000', '/: unknown property "verison"; did you mean "version"?'],
    ],
    ['a thrown text', 'WebGL2 is not available', ['vistaro could not draw this: WebGL2 is not available']],
    ['problems that are not problems', Object.assign(new Error('broken'), { problems: [null, { path: 3 }] }), ['vistaro could not draw this: broken']],
  ])('says %s', (_, error, lines) => {
    expect(drawFailureLines(error)).toEqual(lines);
  });

  it.each([
    ['the earliest selected row less 0.1 s, by time, not by index', [1, 3], [0, 9, 2.5, 4.25], 4.15],
    ['never before the song starts', [0, 3], [0.05, 1, 2, 3], 0],
    ['a row without a time skipped', [0, 1], [NaN, 7], 6.9],
    ['nothing selected', [], [1, 2], null],
    ['no selected row with a time', [0], [NaN], null],
  ])('plays the selection from %s', (_, rows, times, start) => {
    const from = playStart(Uint32Array.from(rows), times);
    if (start === null) expect(from).toBeNull();
    else expect(from).toBeCloseTo(start, 10);
  });

  it.each([
    ['r0012', 'r0012.svg'],
    [null, 'history.svg'],
    ['a/b:c', 'a_b_c.svg'],
    ['', 'history.svg'],
  ])('exports %s as %s', (revision, name) => {
    expect(svgFileName(revision)).toBe(name);
  });
});
