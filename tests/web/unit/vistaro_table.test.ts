import { loadTable, formatOf, shownUrl } from '../../../web/src/vistaro/table';
import type { ChartSpec, Table } from '../../../web/src/vistaro/types';
import { runTextCases } from './text_cases';

// A table as one line per column: name, kind, then its values (labels by
// code for a nominal column, "NaN" for a missing number) and the extent.
function describe_(table: Table): string {
  const lines = [`rows ${table.rows}`];
  for (const column of table.columns.values()) {
    if (column.kind === 'nominal') {
      lines.push(`${column.name} nominal codes ${Array.from(column.codes).join(',')} labels ${JSON.stringify(column.labels)}`);
    } else {
      lines.push(`${column.name} quantitative ${Array.from(column.values).join(',')} extent ${column.extent.join('..')}`);
    }
  }
  return lines.join('\n') + '\n';
}

// A fetch that answers every URL with the case's "response" section: a
// status line ("200 OK") and the body after it; "throw <message>" fails.
function fakeFetch(response: string | undefined): typeof fetch {
  return (async () => {
    if (response === undefined) throw new Error('no response in this case');
    const [status, ...body] = response.split('\n');
    if (status.startsWith('throw ')) throw new TypeError(status.slice(6));
    const [code, ...text] = status.split(' ');
    return new Response(body.join('\n'), { status: Number(code), statusText: text.join(' ') });
  }) as typeof fetch;
}

// Each case: "spec" (JSON), optionally "columns" (JSON, with {"f64": [...]}
// for a Float64Array) and "response"; "table" is the loaded table or
// "error: <message>".
describe('chart data loading', () => {
  runTextCases('tests/web/unit/cases/vistaro_load', (c) => {
    const spec = JSON.parse(c.text('spec')) as ChartSpec;
    const columnsText = c.find('columns');
    const columns = columnsText === undefined ? undefined : JSON.parse(columnsText, (_, v) => (v && typeof v === 'object' && 'f64' in v ? Float64Array.from(v.f64) : v));
    const response = c.find('response');
    return loadTable(spec, { columns, fetch: fakeFetch(response) }).then(
      (table): Array<[string, string]> => [['table', describe_(table)]],
      (e: Error): Array<[string, string]> => [['table', `error: ${e.message}\n`]],
    );
  });
});

describe('fetched data', () => {
  it.each([
    ['rows.json', undefined, 'json'],
    ['rows.JSONL?x=1', undefined, 'json'],
    ['/a/b.tsv#top', undefined, 'tsv'],
    ['rows.txt', undefined, 'csv'],
    ['rows', undefined, 'csv'],
    ['rows.json', 'csv', 'csv'],
  ])('%s with format %s reads as %s', (url, given, format) => expect(formatOf(url, given)).toBe(format));

  it('never shows a pairing token of a URL', () => {
    expect(shownUrl('/api/x?t=secret&rev=3')).toBe('/api/x?t=…&rev=3');
    expect(shownUrl('/api/x?rev=3&t=secret')).toBe('/api/x?rev=3&t=…');
    expect(shownUrl('/api/x?at=kept')).toBe('/api/x?at=kept');
  });
});

describe('external number columns', () => {
  const spec = { data: { columns: 'external' }, views: [{ id: 'h', type: 'histogram', field: 'a' }] } as unknown as ChartSpec;
  const loaded = async (a: Float64Array) => {
    const column = (await loadTable(spec, { columns: { a } })).columns.get('a');
    if (column?.kind !== 'quantitative') throw new Error('not a number column');
    return column;
  };

  it('are taken as given when they hold only finite numbers and gaps', async () => {
    const given = Float64Array.from([1, NaN, 3]);
    expect((await loaded(given)).values).toBe(given);
  });

  it('are copied when an infinity must become a gap, leaving the caller\'s array alone', async () => {
    const given = Float64Array.from([1, Infinity, -Infinity]);
    const column = await loaded(given);
    expect(Array.from(column.values)).toEqual([1, NaN, NaN]);
    expect(Array.from(given)).toEqual([1, Infinity, -Infinity]);
  });
});
