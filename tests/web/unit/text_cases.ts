// The case file, read and written as the C++ tests do (format in
// tests/support/case_file.h): fixed texts kept as data beside the tests.
//
//   === <case name>      starts a case (a file without one holds one case)
//   --- <section name>   starts a section; "(no eol)" after the name drops
//                        the content's final line feed
//
// A marker-looking content line is stored with one more leading backslash.
// `runTextCases` makes each case of a folder one vitest test; with
// UPDATE_GOLDEN=1 differing or missing outputs are written into the file.

import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';

export interface CaseSection {
  name: string;
  content: string;
}

export interface CaseEntry {
  name: string; // "" for the one case of a file without "===" lines
  sections: CaseSection[];
  line: number;
}

export interface CaseFile {
  comment: string;
  named: boolean;
  cases: CaseEntry[];
}

const MARKER = /^(===|---) (.*)$/;
const ESCAPED = /^(\\+)(=== |--- )/;
const NO_EOL = ' (no eol)';

function markerOf(line: string): { kind: '===' | '---'; name: string } | null {
  const m = MARKER.exec(line.replace(/\r$/, ''));
  if (!m) return null;
  return { kind: m[1] as '===' | '---', name: m[2].replace(/[ \t]+$/, '') };
}

function unescape(line: string): string {
  return ESCAPED.test(line) ? line.slice(1) : line;
}

function escape(line: string): string {
  return /^\\*(=== |--- )/.test(line) ? '\\' + line : line;
}

// Splits into lines that keep their line feed, so content is byte exact.
function linesOf(text: string): string[] {
  const out: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\n') {
      out.push(text.slice(start, i + 1));
      start = i + 1;
    }
  }
  if (start < text.length) out.push(text.slice(start));
  return out;
}

export function parseCaseFile(text: string): CaseFile {
  const file: CaseFile = { comment: '', named: false, cases: [] };
  let current: CaseEntry | null = null;
  let section: (CaseSection & { noEol: boolean }) | null = null;
  const finish = () => {
    if (section && section.noEol) {
      if (!section.content.endsWith('\n')) throw new Error(`section "${section.name}" is marked (no eol) but ends without a line feed`);
      section.content = section.content.slice(0, -1);
    }
    section = null;
  };
  linesOf(text).forEach((raw, index) => {
    const lineNo = index + 1;
    const body = raw.endsWith('\n') ? raw.slice(0, -1) : raw;
    const marker = markerOf(body);
    if (marker?.kind === '===') {
      finish();
      if (!file.named && file.cases.length > 0) throw new Error(`line ${lineNo}: a case after sections outside any case`);
      if (marker.name === '') throw new Error(`line ${lineNo}: a case needs a name`);
      if (file.cases.some((c) => c.name === marker.name)) throw new Error(`line ${lineNo}: case "${marker.name}" repeated`);
      file.named = true;
      current = { name: marker.name, sections: [], line: lineNo };
      file.cases.push(current);
      return;
    }
    if (marker?.kind === '---') {
      finish();
      let name = marker.name;
      const noEol = name.endsWith(NO_EOL);
      if (noEol) name = name.slice(0, -NO_EOL.length).replace(/[ \t]+$/, '');
      if (name === '') throw new Error(`line ${lineNo}: a section needs a name`);
      if (!current) {
        current = { name: '', sections: [], line: lineNo };
        file.cases.push(current);
      }
      if (current.sections.some((s) => s.name === name)) throw new Error(`line ${lineNo}: section "${name}" repeated`);
      section = { name, content: '', noEol };
      current.sections.push(section);
      return;
    }
    const content = unescape(body) + (raw.endsWith('\n') ? '\n' : '');
    if (section) section.content += content;
    else if (!current) file.comment += content;
    else throw new Error(`line ${lineNo}: text outside any section`);
  });
  finish();
  if (file.cases.length === 0 || file.cases.every((c) => c.sections.length === 0)) throw new Error('the file has no section');
  for (const c of file.cases) {
    if (c.sections.length === 0) throw new Error(`case "${c.name}" has no section`);
    // the sections were built with a flag the record does not keep
    c.sections = c.sections.map((s) => ({ name: s.name, content: s.content }));
  }
  return file;
}

function escapeBlock(text: string): string {
  return linesOf(text)
    .map((l) => (l.endsWith('\n') ? escape(l.slice(0, -1)) + '\n' : escape(l)))
    .join('');
}

export function writeCaseFile(file: CaseFile): string {
  let out = escapeBlock(file.comment);
  for (const c of file.cases) {
    if (file.named) out += `=== ${c.name}\n`;
    for (const s of c.sections) {
      const noEol = s.content !== '' && !s.content.endsWith('\n');
      out += `--- ${s.name}${noEol ? NO_EOL : ''}\n`;
      out += escapeBlock(s.content) + (noEol ? '\n' : '');
    }
  }
  return out;
}

// ----------------------------------------------------------------- running

export interface TextCase {
  file: string;
  name: string;
  text(section: string): string; // throws when the case lacks it
  find(section: string): string | undefined;
}

export type Outputs = Array<[string, string]>;

function caseFilesBelow(folder: string, prefix = ''): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(folder).sort()) {
    const path = `${folder}/${entry}`;
    if (statSync(path).isDirectory()) out.push(...caseFilesBelow(path, `${prefix}${entry}/`));
    else if (entry.endsWith('.case')) out.push(`${prefix}${entry}`);
  }
  return out;
}

export function updatingGolden(): boolean {
  const v = process.env.UPDATE_GOLDEN;
  return v !== undefined && v !== '' && v !== '0';
}

// One vitest test per case of every "*.case" file below `folder` (a path
// from the repository's root). The function reads input sections and
// returns output sections; each is compared with the case's section of that
// name, and a section neither read nor returned fails as unused. The
// function may answer with a promise.
export function runTextCases(folder: string, run: (c: TextCase) => Outputs | Promise<Outputs>): void {
  const root = new URL('../../../', import.meta.url).pathname;
  const dir = `${root}${folder}`;
  for (const file of caseFilesBelow(dir)) {
    const path = `${dir}/${file}`;
    const parsed = parseCaseFile(readFileSync(path, 'utf8'));
    for (const entry of parsed.cases) {
      it(`${file}${entry.name ? ` ${entry.name}` : ''}`, async () => {
        const read = new Set<string>();
        const find = (name: string) => {
          read.add(name);
          return entry.sections.find((s) => s.name === name)?.content;
        };
        const seen: TextCase = {
          file,
          name: entry.name,
          find,
          text(name) {
            const content = find(name);
            if (content === undefined) throw new Error(`${file}:${entry.line}: missing section "${name}"`);
            return content;
          },
        };
        const outputs = await run(seen);
        judge(path, parsed, entry, outputs, read);
      });
    }
  }
}

function judge(path: string, file: CaseFile, entry: CaseEntry, outputs: Outputs, read: Set<string>) {
  const returned = new Set(outputs.map(([name]) => name));
  const unused = entry.sections.filter((s) => !read.has(s.name) && !returned.has(s.name)).map((s) => s.name);
  expect(unused, `sections neither read nor produced in ${path}`).toEqual([]);
  if (updatingGolden()) {
    let changed = false;
    for (const [name, content] of outputs) {
      const have = entry.sections.find((s) => s.name === name);
      if (!have) entry.sections.push({ name, content });
      else if (have.content !== content) have.content = content;
      else continue;
      changed = true;
    }
    if (changed) writeFileSync(path, writeCaseFile(file));
    return;
  }
  for (const [name, content] of outputs) {
    const have = entry.sections.find((s) => s.name === name);
    expect(have, `missing expected section "${name}"`).toBeDefined();
    expect(content, `section "${name}" of ${path}`).toBe(have?.content);
  }
}
