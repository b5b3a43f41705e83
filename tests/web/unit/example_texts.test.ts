// The Examples tab's fixed texts, checked against the case file beside
// the tests.

import * as marks from '../../../web/src/daw/examples/example_marks';
import * as match from '../../../web/src/daw/examples/match_logic';
import { runTextCases } from './text_cases';

type Writer = (input: any) => string;
const WRITERS: Record<string, Writer> = {
  chooser: (x) => marks.chooserText(x),
  info: (x) => marks.infoText(x),
  'remove question': (x) => marks.removeQuestion(x),
  adding: ([name]) => marks.addingLine(name),
  added: ([name, seconds]) => marks.addedLine(name, seconds),
  'add failed': ([name, message]) => marks.addFailedLine(name, message),
  'found hits': ([label, hits]) => marks.findHitsLine(label, hits),
  marked: (hits) => marks.markedCounts(hits),
  span: (x) => marks.spanText(x),
  insert: (effect) => match.insertText(effect),
  heading: (x) => match.headingText(match.readMatchReply(x)),
  distance: (x) => match.distanceText(match.readMatchReply(x)),
  'apply question': (x) => match.applyQuestion(match.readMatchReply(x)),
  applied: (x) => match.appliedLine(match.readMatchReply(x)),
  figures: (x) => match.figureRows(match.readMatchReply(x)).map((r) => `${r.name} ${r.crest} ${r.width} ${r.centroid}\n`).join(''),
  help: () => marks.HELP_LINE,
  'no region': () => marks.NO_REGION,
  'no example': () => marks.NO_EXAMPLE,
  'no examples': () => marks.NO_EXAMPLES,
  'bad span': () => match.BAD_SPAN,
  'hear it': () => match.HEAR_IT,
};

describe('examples texts', () => {
  runTextCases('tests/web/unit/cases/examples', (c) => {
    const writer = WRITERS[c.name.split(':')[0]];
    if (!writer) throw new Error(`no writer for "${c.name}"`);
    const input = c.find('input');
    return [['text', writer(input === undefined ? undefined : JSON.parse(input))]];
  });
});
