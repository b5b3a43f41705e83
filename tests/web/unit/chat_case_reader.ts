// Reads the case files of tests/web/cases (imported with "?raw") (the format of
// tests/support/case_file.h): "=== name" starts a case, "--- section"
// (optionally "(no eol)") a section; a section holds every line up to the
// next marker, its last line feed dropped only with "(no eol)"; one
// backslash is taken off a line that would otherwise read as a marker.

export type Case = { name: string; sections: Record<string, string> };

const MARKER = /^(===|---) (.*?)[ \t]*\r?$/;
const ESCAPED = /^\\+(=== |--- )/;

export function parseCases(text: string): Case[] {
  const cases: Case[] = [];
  let current: Case | null = null;
  let section: { name: string; lines: string[]; noEol: boolean } | null = null;
  const close = () => {
    if (section && current) {
      const body = section.lines.join('\n');
      current.sections[section.name] = section.noEol ? body : `${body}\n`;
    }
    section = null;
  };
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  for (const line of lines) {
    const m = MARKER.exec(line);
    if (m && m[1] === '===') {
      close();
      current = { name: m[2], sections: {} };
      cases.push(current);
    } else if (m) {
      close();
      if (!current) {
        current = { name: '', sections: {} };
        cases.push(current);
      }
      const noEol = m[2].endsWith(' (no eol)');
      section = { name: noEol ? m[2].slice(0, -9) : m[2], lines: [], noEol };
    } else if (section) {
      section.lines.push(ESCAPED.test(line) ? line.slice(1) : line);
    }
  }
  close();
  return cases;
}
